// vlqx7310.h: the interface a host compiles against to capture signatures through the library.
// The library starts its companion signing process, talks to it, and hands each signing result
// to the host's callback. All text at this interface is UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <guiddef.h>
/// One UTF-16 code unit: the platform's 16-bit wide character.
typedef wchar_t VlqxChar;
/// A UTF-16 text literal of the interface's character type.
#define VLQX_TEXT(s) L##s
/// The session identifier in the platform's GUID layout.
typedef GUID VlqxGuid;
#if defined(VLQX7310_BUILD)
#define VLQX7310_API __declspec(dllexport)
#elif defined(VLQX7310_STATIC)
#define VLQX7310_API
#else
#define VLQX7310_API __declspec(dllimport)
#endif
#else
typedef char16_t VlqxChar;
#define VLQX_TEXT(s) u##s
/// The session identifier: a 32-bit field, two 16-bit fields, eight bytes (the Windows GUID
/// layout).
struct VlqxGuid {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
#define VLQX7310_API __attribute__((visibility("default")))
#endif

static_assert(sizeof(VlqxChar) == 2, "text at the interface is UTF-16");
static_assert(sizeof(VlqxGuid) == 16, "a GUID is 16 bytes");

/// A UTF-16 string of the interface's character type.
typedef std::basic_string<VlqxChar> VlqxString;

/// Result of the exported functions: the library's own codes below, any other value is the
/// companion's code, passed on unchanged.
typedef std::int32_t ResultCode;

constexpr ResultCode RC_OK = 0;                    ///< the companion's success, passed on
constexpr ResultCode RC_NOT_INITIALIZED = 13;      ///< no session is open
constexpr ResultCode RC_ALREADY_INITIALIZED = 20;  ///< a session is already open
constexpr ResultCode RC_WRAPPER_STATE = 21;  ///< companion running (open) / not running (else)
constexpr ResultCode RC_BUSY = 22;           ///< another call is talking to the companion
constexpr ResultCode RC_NO_REPLY = 23;       ///< the companion went away without a code

/// The host's result callback. It runs on the library's message thread: it must not call any
/// function of the library that talks to the companion. The lists are the callback's own copies;
/// host and library must be built against the same standard library.
typedef void (*SignResultCallback)(std::int32_t errorCode, VlqxGuid sessionId,
                                   std::vector<VlqxString> imageFile,
                                   std::vector<VlqxString> imageData);

/// The signing parameters, handed to the companion byte for byte. Each text field ends at its
/// first NUL; one without a NUL is read up to the field's end.
struct SignParamBlock {
    VlqxChar outputFolder[260];    ///< an existing folder that receives the files
    VlqxChar prompt[128];          ///< shown to the signer
    std::int32_t width;            ///< image width in pixels
    std::int32_t height;           ///< image height in pixels
    std::uint32_t inkColor;        ///< 0xAARRGGBB
    std::int32_t inkWidth;         ///< stroke width in pixels at full pressure
    VlqxChar penSamplesFile[256];  ///< simulated pad: pen samples to sign with; empty: built in
};
static_assert(sizeof(SignParamBlock) == 1304, "the signing parameter block is 1304 bytes");

extern "C" {

/// True when the library's message window exists and is active.
VLQX7310_API bool VLQX7310_Ready();

/// Opens a session: starts the companion and returns its start code. The first two arguments
/// are not read. The callback replaces the stored one on every call, also on a refused call.
VLQX7310_API ResultCode VLQX7310_Initial(std::int32_t reserved1, std::int32_t reserved2,
                                         std::int32_t type, const VlqxChar* logoPath,
                                         SignResultCallback callback);

/// The pad's serial text (at most 129 characters) in a new array of 260 characters, or null.
/// Release it with VLQX7310_FreeText.
VLQX7310_API VlqxChar* VLQX7310_GetSerial();

/// The pad's version text, as VLQX7310_GetSerial.
VLQX7310_API VlqxChar* VLQX7310_GetVersion();

/// Starts a signing session; the result arrives later through the callback.
VLQX7310_API ResultCode VLQX7310_StartSign(SignParamBlock params);

/// Sends a logo path (at most its first 129 characters) to the companion.
VLQX7310_API ResultCode VLQX7310_SetLogoImage(const VlqxChar* logoPath);

/// Asks the companion to abort the signing session.
VLQX7310_API ResultCode VLQX7310_Abort();

/// Closes the session; no result reaches the callback afterwards.
VLQX7310_API ResultCode VLQX7310_UnInitial();

/// Releases a text returned by VLQX7310_GetSerial or VLQX7310_GetVersion; null is allowed.
VLQX7310_API void VLQX7310_FreeText(VlqxChar* text);

}  // extern "C"

/// Decodes a sign-result text and shows what it finds (trace lines, message boxes, debugger
/// output). Returns 1; a text it cannot decode ends the call with the decoder's exception.
VLQX7310_API std::int32_t TestJson(const VlqxChar* text);
