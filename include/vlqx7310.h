// vlqx7310.h: the interface a host compiles against to capture signatures through the library.
// The library starts its companion signing process, talks to it, and hands each signing result
// to the host's callback or handler. All text at this interface is UTF-16.
//
// The header compiles as C (C11 or later) and as C++. The C interface is the one for hosts
// that are not built with the library's own C++ runtime (C, MSVC-built C++, C#, Python, VB6,
// Delphi): open a session with VLQX7310_Open and its result handler, then use the functions
// marked "C and C++" below. The parts marked "C++ only" pass standard library types across the
// boundary and need a host built with the library's standard library.
//
// On Windows every function is exported under its plain name. The eight original functions use
// the C calling convention (__cdecl), the C interface's own functions and the host functions
// they call the Windows API convention (__stdcall); those alone make a whole session (see
// VLQX7310_IsReady below for their VB6/VBA declarations). Link with libVLQX7310.dll.a (MinGW) or
// VLQX7310.lib (MSVC-style linkers, SAFESEH on), both made from the DLL's .def.
#ifndef VLQX7310_H
#define VLQX7310_H

#include <stdint.h>

#if defined(__cplusplus)
#include <cstdint>
#include <string>
#include <vector>
#else
#include <stdbool.h>
#endif

#if defined(_WIN32)
#include <guiddef.h>
#include <stddef.h>
/// One UTF-16 code unit: the platform's 16-bit wide character.
typedef wchar_t VlqxChar;
/// A UTF-16 text literal of the interface's character type.
#define VLQX_TEXT(s) L##s
/// The session identifier in the platform's GUID layout.
typedef GUID VlqxGuid;
#if defined(VLQX7310_BUILD)
#define VLQX7310_API __declspec(dllexport)
#else
#define VLQX7310_API __declspec(dllimport)
#endif
/// The calling convention of the eight original functions (the C default).
#define VLQX7310_CDECL __cdecl
/// The calling convention of the C interface's own functions and of the host functions it
/// calls: the Windows API convention (WINAPI), as VB6, C# and ctypes.WinDLL expect.
#define VLQX7310_CALL __stdcall
#else
#if defined(__cplusplus)
typedef char16_t VlqxChar;
#else
#include <uchar.h>
typedef char16_t VlqxChar;
#endif
#define VLQX_TEXT(s) u##s
/// The session identifier: a 32-bit field, two 16-bit fields, eight bytes (the Windows GUID
/// layout).
typedef struct VlqxGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} VlqxGuid;
#define VLQX7310_API __attribute__((visibility("default")))
#define VLQX7310_CDECL
#define VLQX7310_CALL
#endif

#if defined(__cplusplus)
#define VLQX7310_STATIC_ASSERT static_assert
#else
#define VLQX7310_STATIC_ASSERT _Static_assert
#endif

VLQX7310_STATIC_ASSERT(sizeof(VlqxChar) == 2, "text at the interface is UTF-16");
VLQX7310_STATIC_ASSERT(sizeof(VlqxGuid) == 16, "a GUID is 16 bytes");

/// Result of the exported functions: the library's own codes below, any other value is the
/// companion's code, passed on unchanged. VLQX7310_ResultText describes each.
///
/// RC_IN_CALLBACK: a function that would talk to the companion was called on the library's
/// message thread, that is from inside a result handler, the C++ callback or a trace handler
/// that the message thread called. It returns at once and does nothing (VLQX7310_Initial has still
/// replaced the callback, as on every call); the text functions return null. Only that thread could
/// record the answer.
///
/// No exception leaves a function of this header (TestJson included): a failed allocation
/// returns RC_NO_MEMORY (VLQX_PEN_NO_MEMORY and VLQX_PDF_NO_MEMORY, the same value, for the pen
/// record calls and VLQX7310_PdfSign; null for the text functions), a text the library cannot
/// convert (a lone UTF-16 surrogate) the call's refusal of its input (RC_BAD_OPTIONS for
/// VLQX7310_StartSignWith, VLQX_PDF_BAD_REQUEST for VLQX7310_PdfSign, RC_BAD_ARGUMENT for the
/// others), each with a trace line naming the call.
///
/// In a child made by fork() (POSIX) without exec, the library has no window and no session:
/// VLQX7310_Ready is false, an opening returns RC_BUSY at once and the other calls
/// RC_NOT_INITIALIZED (or null). The parent's session goes on untouched.
typedef int32_t ResultCode;

#if defined(__cplusplus)
constexpr ResultCode RC_OK = 0;                    ///< the companion's success, passed on
constexpr ResultCode RC_NOT_INITIALIZED = 13;      ///< no session is open
constexpr ResultCode RC_ALREADY_INITIALIZED = 20;  ///< a session is already open
constexpr ResultCode RC_WRAPPER_STATE = 21;  ///< companion running (open) / not running (else)
constexpr ResultCode RC_BUSY = 22;           ///< another call is talking to the companion
constexpr ResultCode RC_NO_REPLY = 23;       ///< the companion went away without a code
constexpr ResultCode RC_IN_CALLBACK = 24;    ///< called on the library's message thread
constexpr ResultCode RC_BAD_ARGUMENT = 25;   ///< a null pointer or a size the call cannot use
constexpr ResultCode RC_TRUNCATED = 26;      ///< the text did not fit: its start is in the buffer
constexpr ResultCode RC_NO_MEMORY = 34;  ///< the library could not get the memory the call needs
/// A signing outcome, never a call's code: the result's "ErrorCode" lay outside what 32 bits
/// hold (below -2^31 or above 2^32 - 1), so the companion's outcome is unknown; it is a failure.
constexpr ResultCode RC_OUTCOME_OUT_OF_RANGE = 35;
#else
enum {
    RC_OK = 0,
    RC_NOT_INITIALIZED = 13,
    RC_ALREADY_INITIALIZED = 20,
    RC_WRAPPER_STATE = 21,
    RC_BUSY = 22,
    RC_NO_REPLY = 23,
    RC_IN_CALLBACK = 24,
    RC_BAD_ARGUMENT = 25,
    RC_TRUNCATED = 26,
    RC_NO_MEMORY = 34,
    RC_OUTCOME_OUT_OF_RANGE = 35
};
#endif

/// The signing parameters, handed to the companion byte for byte. Each text field ends at its
/// first NUL; one without a NUL is read up to the field's end.
typedef struct SignParamBlock {
    VlqxChar outputFolder[260];    ///< an existing folder that receives the files
    VlqxChar prompt[128];          ///< shown to the signer
    int32_t width;                 ///< image width in pixels
    int32_t height;                ///< image height in pixels
    uint32_t inkColor;             ///< 0xAARRGGBB
    int32_t inkWidth;              ///< stroke width in pixels at full pressure
    VlqxChar penSamplesFile[256];  ///< simulated pad: pen samples to sign with; empty: built in
} SignParamBlock;
VLQX7310_STATIC_ASSERT(sizeof(SignParamBlock) == 1304, "the signing parameter block is 1304 bytes");

/// The host's result handler (C and C++), given to VLQX7310_Open.
///
/// It runs on the library's message thread, once per signing result. A function of the library
/// that talks to the companion, called from here, returns RC_IN_CALLBACK at once (the text
/// functions: null): only this thread could record its answer. context is the value given to VLQX7310_Open. code is the
/// companion's signing outcome ("ErrorCode"); session points to the session's GUID; files and
/// data hold fileCount and dataCount NUL-terminated UTF-16 texts ("ImageFile", "ImageData" in
/// their order), each array followed by a null pointer, so neither is ever null. Everything the
/// handler receives is valid for the call only: copy what it keeps.
///
/// Once VLQX7310_Open (when it replaced the handler) or VLQX7310_Initial has returned on
/// another thread, or VLQX7310_UnInitial has returned after passing its tests, the handler it
/// replaced or removed is not running and is not called again, so its context may be released; a handler that is
/// slow to return delays those calls. On 32-bit Windows it is __stdcall (VLQX7310_CALL).
typedef void(VLQX7310_CALL* VlqxResultHandler)(void* context, int32_t code, const VlqxGuid* session,
                                               const VlqxChar* const* files, uint32_t fileCount,
                                               const VlqxChar* const* data, uint32_t dataCount);

/// Where trace lines go (VLQX7310_SetTrace).
enum VlqxTraceMode {
    VLQX_TRACE_STDOUT = 0,  ///< the process's standard output, the default
    VLQX_TRACE_OFF = 1,     ///< nowhere
    VLQX_TRACE_HANDLER = 2  ///< to the host's trace handler
};

/// The host's trace handler: one call per trace line, on whichever thread writes the line (a
/// host thread inside a call of the library, or the message thread). line holds the line's
/// bytes as standard output would get them (texts as UTF-8), NUL-terminated, without the end of
/// line; it is valid for the call only. Calls are never concurrent. The handler must return
/// promptly and must not call the library, except VLQX7310_SetTrace and VLQX7310_ResultText.
typedef void(VLQX7310_CALL* VlqxTraceHandler)(void* context, const char* line);

#if defined(__cplusplus)
/// A UTF-16 string of the interface's character type (C++ only).
typedef std::basic_string<VlqxChar> VlqxString;

/// The host's result callback (C++ only). It runs on the library's message thread: a function
/// of the library that talks to the companion, called from here, returns RC_IN_CALLBACK at
/// once (the text functions: null). The lists are the callback's
/// own copies; host and library must be built against the same standard library.
typedef void (*SignResultCallback)(std::int32_t errorCode, VlqxGuid sessionId,
                                   std::vector<VlqxString> imageFile,
                                   std::vector<VlqxString> imageData);

extern "C" {
#endif

/// True when the library's message window exists and is active (C and C++).
VLQX7310_API bool VLQX7310_CDECL VLQX7310_Ready(void);

#if defined(__cplusplus)
/// Opens a session with a C++ callback (C++ only): starts the companion and returns its start
/// code. The first two arguments are not read. The callback replaces the stored one on every
/// call, also on a refused call, and removes a handler given to VLQX7310_Open.
VLQX7310_API ResultCode VLQX7310_Initial(std::int32_t reserved1, std::int32_t reserved2,
                                         std::int32_t type, const VlqxChar* logoPath,
                                         SignResultCallback callback);
#endif

/// The pad's serial text (at most 129 characters) in a new array of 260 characters, or null
/// when the call was refused (C and C++). Release it with VLQX7310_FreeText.
VLQX7310_API VlqxChar* VLQX7310_CDECL VLQX7310_GetSerial(void);

/// The pad's version text, as VLQX7310_GetSerial (C and C++).
VLQX7310_API VlqxChar* VLQX7310_CDECL VLQX7310_GetVersion(void);

/// Starts a signing session; the result arrives later through the callback or handler (C and
/// C++).
VLQX7310_API ResultCode VLQX7310_CDECL VLQX7310_StartSign(SignParamBlock params);

/// Sends a logo path (at most its first 129 characters) to the companion (C and C++).
VLQX7310_API ResultCode VLQX7310_CDECL VLQX7310_SetLogoImage(const VlqxChar* logoPath);

/// Asks the companion to abort the signing session (C and C++).
VLQX7310_API ResultCode VLQX7310_CDECL VLQX7310_Abort(void);

/// Closes the session (C and C++); removes the callback and the handler before it asks the
/// companion, so no result reaches the host afterwards.
VLQX7310_API ResultCode VLQX7310_CDECL VLQX7310_UnInitial(void);

/// Releases a text returned by VLQX7310_GetSerial or VLQX7310_GetVersion; null is allowed (C
/// and C++).
VLQX7310_API void VLQX7310_CDECL VLQX7310_FreeText(VlqxChar* text);

/// Opens a session with a C result handler (C and C++; VLQX7310_CALL). Starts the companion
/// with the pad type (1: on-screen pad, 2: simulated pad) and the logo path (null or empty: none)
/// and returns its start code: RC_OK, or a code that leaves the session closed. The companion is
/// Velsig_WPF_Wrapper.exe in the folder named by VLQX7310_SetCompanionFolder, else in the folder
/// Wrapper beside the library's own file (VLQX7310.dll, libvlqx7310.so.1), whatever the current
/// directory is; the trace shows its path ("VLQX7310_Open companion=").
///
/// Right after the library was loaded it waits up to 30 seconds for the library's window (its
/// thread may start slowly on a loaded machine, and under Wine a window can take 10 s), then
/// RC_BUSY. A refused call (RC_ALREADY_INITIALIZED: the session stays open and keeps going;
/// RC_BUSY; RC_IN_CALLBACK) changes nothing: the live session keeps its handler and context.
/// Otherwise, before the start, handler and context replace the stored ones and the C++
/// callback is removed; a null handler receives nothing.
VLQX7310_API ResultCode VLQX7310_CALL VLQX7310_Open(int32_t type, const VlqxChar* logoPath,
                                                    VlqxResultHandler handler, void* context);

/// Names the folder that holds the companion (Velsig_WPF_Wrapper.exe) for the next
/// VLQX7310_Open (C and C++; VLQX7310_CALL); null or empty: Wrapper beside the library's file
/// again. Give a full path: a relative one is taken from the current directory at each open.
/// The text is copied. RC_OK, or RC_BAD_ARGUMENT for a folder of 32,000 units or more (the
/// setting is then unchanged). VLQX7310_Initial keeps its own rule (Wrapper below the current
/// directory).
VLQX7310_API ResultCode VLQX7310_CALL VLQX7310_SetCompanionFolder(const VlqxChar* folder);

/// A whole session in the Windows API calling convention with plain pointers and 32-bit
/// values only, for hosts whose declarations know nothing else (VB6/VBA, Delphi; C and C++):
/// VLQX7310_Open, VLQX7310_IsReady, VLQX7310_ReadVersion, VLQX7310_ReadSerial, VLQX7310_Sign,
/// VLQX7310_SetLogo, VLQX7310_AbortSign, VLQX7310_Close, and VLQX7310_ResultText,
/// VLQX7310_OutcomeText, VLQX7310_SetTrace, VLQX7310_SetCompanionFolder. Each behaves as the
/// function it is named after in its comment. VB6/VBA (32-bit; text as StrPtr of a String,
/// the handler a Public Sub of a standard module given with AddressOf, the block a Type of
/// Integer arrays and Longs laid out as SignParamBlock):
///
///   Declare Function VLQX7310_Open Lib "VLQX7310.dll" (ByVal padType As Long, _
///       ByVal logoPath As Long, ByVal handler As Long, ByVal context As Long) As Long
///   Declare Function VLQX7310_SetCompanionFolder Lib "VLQX7310.dll" (ByVal folder As Long) As Long
///   Declare Function VLQX7310_IsReady Lib "VLQX7310.dll" () As Long
///   Declare Function VLQX7310_ReadVersion Lib "VLQX7310.dll" (ByVal buffer As Long, _
///       ByVal capacity As Long) As Long
///   Declare Function VLQX7310_ReadSerial Lib "VLQX7310.dll" (ByVal buffer As Long, _
///       ByVal capacity As Long) As Long
///   Declare Function VLQX7310_Sign Lib "VLQX7310.dll" (params As SignParamBlock) As Long
///   Declare Function VLQX7310_SetLogo Lib "VLQX7310.dll" (ByVal logoPath As Long) As Long
///   Declare Function VLQX7310_AbortSign Lib "VLQX7310.dll" () As Long
///   Declare Function VLQX7310_Close Lib "VLQX7310.dll" () As Long
///   Declare Function VLQX7310_ResultText Lib "VLQX7310.dll" (ByVal code As Long) As Long
///   Declare Function VLQX7310_OutcomeText Lib "VLQX7310.dll" (ByVal outcome As Long) As Long
///
/// In 64-bit VBA add PtrSafe and make the pointers LongPtr. Delphi:
///   function VLQX7310_Sign(params: PSignParamBlock): Integer; stdcall; external 'VLQX7310.dll';

/// 1 when the library's message window exists and is active, else 0 (VLQX7310_Ready).
VLQX7310_API int32_t VLQX7310_CALL VLQX7310_IsReady(void);

/// The pad's version text into buffer, which holds capacity UTF-16 units (130 hold every
/// text), NUL-terminated (VLQX7310_GetVersion). RC_OK; RC_TRUNCATED with the text's start when
/// it did not fit; RC_NO_REPLY with an empty text when the companion did not answer with one;
/// RC_BAD_ARGUMENT for a null buffer or a capacity below 1 (nothing asked); a refusal's code
/// otherwise, the buffer then holding an empty text.
VLQX7310_API ResultCode VLQX7310_CALL VLQX7310_ReadVersion(VlqxChar* buffer, int32_t capacity);

/// The pad's serial text, as VLQX7310_ReadVersion (VLQX7310_GetSerial).
VLQX7310_API ResultCode VLQX7310_CALL VLQX7310_ReadSerial(VlqxChar* buffer, int32_t capacity);

/// Starts a signing session with the block params points to (VLQX7310_StartSign); the block is
/// read before the call returns. RC_BAD_ARGUMENT for null.
VLQX7310_API ResultCode VLQX7310_CALL VLQX7310_Sign(const SignParamBlock* params);

/// VLQX7310_SetLogoImage.
VLQX7310_API ResultCode VLQX7310_CALL VLQX7310_SetLogo(const VlqxChar* logoPath);

/// VLQX7310_Abort.
VLQX7310_API ResultCode VLQX7310_CALL VLQX7310_AbortSign(void);

/// VLQX7310_UnInitial.
VLQX7310_API ResultCode VLQX7310_CALL VLQX7310_Close(void);

/// A short English description of a code that a call returned (C and C++; VLQX7310_CALL): the
/// library's own codes, the codes the product's companion answers requests with (101 pad not
/// available, 102 logo not found, 103 signing already running), and a general text for any
/// other code. Never null; the text is static and lives as long as the library is loaded. The
/// code a result handler or callback receives is a signing outcome: see VLQX7310_OutcomeText.
VLQX7310_API const VlqxChar* VLQX7310_CALL VLQX7310_ResultText(int32_t code);

/// A short English description of a signing outcome, the code a result handler or callback
/// receives (C and C++; VLQX7310_CALL): 0 signed, 1 cancelled by the signer, 2 aborted by the
/// host, 3 nothing signed, 4 pad failure, 5 output failure, 6 invalid parameters, the library's
/// RC_OUTCOME_OUT_OF_RANGE (35: the companion's code did not fit 32 bits), and a general text
/// for any other outcome. Never null; static, as VLQX7310_ResultText.
VLQX7310_API const VlqxChar* VLQX7310_CALL VLQX7310_OutcomeText(int32_t outcome);

/// Sends the trace lines to standard output, nowhere, or the host's handler (C and C++;
/// VLQX7310_CALL). mode is a VlqxTraceMode; handler and context are used only with
/// VLQX_TRACE_HANDLER, which needs a handler. Returns 1 when the setting took effect, 0 for an
/// unknown mode or a missing handler (the setting is then unchanged). Once it has returned, the
/// handler it replaced is not running and is not called again.
VLQX7310_API int32_t VLQX7310_CALL VLQX7310_SetTrace(int32_t mode, VlqxTraceHandler handler,
                                                     void* context);

#if defined(__cplusplus)
}  // extern "C"

/// Decodes a sign-result text and shows what it finds (trace lines, message boxes, debugger
/// output). Returns 1; RC_BAD_ARGUMENT for a text it cannot decode, whose trace line names the
/// decoder's error; RC_NO_MEMORY (C++ only).
VLQX7310_API std::int32_t TestJson(const VlqxChar* text);
#endif

/* ---- Pen records: ISO/IEC 19794-7 (2007) signature time series, full format ------------- */
/* Reading and writing a record of pen samples needs no session and talks to no companion. */

/// The channels, in the order of the record's channel inclusion field.
enum VlqxPenChannel {
    VLQX_PEN_X = 0,   /* mm */
    VLQX_PEN_Y = 1,   /* mm */
    VLQX_PEN_Z = 2,   /* mm */
    VLQX_PEN_VX = 3,  /* mm/s */
    VLQX_PEN_VY = 4,  /* mm/s */
    VLQX_PEN_AX = 5,  /* mm/s^2 */
    VLQX_PEN_AY = 6,  /* mm/s^2 */
    VLQX_PEN_T = 7,   /* ms */
    VLQX_PEN_DT = 8,  /* ms */
    VLQX_PEN_F = 9,   /* pressure, 0..1 */
    VLQX_PEN_S = 10,  /* pen down: 1, up: 0 */
    VLQX_PEN_TX = 11, /* degrees */
    VLQX_PEN_TY = 12, /* degrees */
    VLQX_PEN_AZ = 13, /* degrees */
    VLQX_PEN_EL = 14, /* degrees */
    VLQX_PEN_R = 15,  /* degrees */
    VLQX_PEN_CHANNELS = 16
};
/// A channel's bit in a channel mask (the inclusion field's layout: X is 0x8000, R is 0x0001).
#define VLQX_PEN_BIT(channel) (0x8000u >> (channel))

/// Why a record was refused (VLQX7310_PenRecordErrorText describes each).
enum VlqxPenError {
    VLQX_PEN_OK = 0,
    VLQX_PEN_NO_BUFFER = 1,
    VLQX_PEN_TRUNCATED_IDENTIFIER = 2,
    VLQX_PEN_BAD_IDENTIFIER = 3,
    VLQX_PEN_TRUNCATED_VERSION = 4,
    VLQX_PEN_BAD_VERSION = 5,
    VLQX_PEN_TRUNCATED_CHANNEL_INCLUSION = 6,
    VLQX_PEN_MISSING_X_OR_Y = 7,
    VLQX_PEN_TRUNCATED_CHANNEL_DESCRIPTION = 8,
    VLQX_PEN_TRUNCATED_RESERVED = 9,
    VLQX_PEN_TRUNCATED_BODY_FLAGS = 10,
    VLQX_PEN_TRUNCATED_POINT_COUNT = 11,
    VLQX_PEN_POINTS_PAST_END = 12,
    VLQX_PEN_TRUNCATED_EXTENDED_DATA_LENGTH = 13,
    VLQX_PEN_EXTENDED_DATA_PAST_END = 14,
    VLQX_PEN_TRAILING_BYTES = 15,
    VLQX_PEN_VALUE_OUT_OF_RANGE = 16,
    VLQX_PEN_TOO_MANY_POINTS = 17,
    VLQX_PEN_EXTENDED_DATA_TOO_LONG = 18,
    VLQX_PEN_BAD_SCALING_VALUE = 19,
    VLQX_PEN_BAD_CONSTANT_CHANNEL = 20,
    VLQX_PEN_NO_MEMORY = 34 /* RC_NO_MEMORY: not enough memory for the record or its values */
};

/// A record read by VLQX7310_PenRecordRead; the library owns it and every array it points to.
typedef struct VlqxPenRecord {
    /// The record's channels (VLQX_PEN_BIT of each): the channels the pen measured.
    uint32_t channels;
    uint32_t pointCount;
    /// Per channel (indexed by VlqxPenChannel) pointCount values in the channel's unit above, or
    /// null when the record does not include the channel.
    const double* values[VLQX_PEN_CHANNELS];
    /// The record's extended data as they are (null and 0 when it has none).
    const uint8_t* extendedData;
    uint32_t extendedDataSize;
} VlqxPenRecord;

#if defined(__cplusplus)
extern "C" {
#endif

/// Reads one record of exactly size bytes (C and C++; VLQX7310_CALL). Returns VLQX_PEN_OK and
/// stores a new record in *record, to be released with VLQX7310_PenRecordFree; otherwise the
/// reason, with *record null. Values are converted to the units above by the record's own
/// scaling values; a channel without one gives its raw values (F: a share of its maximum). A
/// channel the record marks constant gives its description's value at every point.
VLQX7310_API int32_t VLQX7310_CALL VLQX7310_PenRecordRead(const uint8_t* bytes, uint32_t size,
                                                          VlqxPenRecord** record);

/// Releases a record from VLQX7310_PenRecordRead; null is allowed (C and C++; VLQX7310_CALL).
VLQX7310_API void VLQX7310_CALL VLQX7310_PenRecordFree(VlqxPenRecord* record);

/// Writes a record of the channels in the mask (X and Y among them) from pointCount values per
/// channel in the units above: values[channel] for each channel in the mask, the others are not
/// read (C and C++; VLQX7310_CALL). Returns VLQX_PEN_OK and stores the new bytes and their
/// number in *bytes and *size, to be released with VLQX7310_PenRecordFreeBytes; otherwise the
/// reason, with *bytes null and *size 0.
VLQX7310_API int32_t VLQX7310_CALL VLQX7310_PenRecordWrite(uint32_t channels, uint32_t pointCount,
                                                           const double* const* values,
                                                           uint8_t** bytes, uint32_t* size);

/// Releases bytes from VLQX7310_PenRecordWrite; null is allowed (C and C++; VLQX7310_CALL).
VLQX7310_API void VLQX7310_CALL VLQX7310_PenRecordFreeBytes(uint8_t* bytes);

/// A short English text for a VlqxPenError code, or a general one for any other code (C and
/// C++; VLQX7310_CALL). Never null; static.
VLQX7310_API const char* VLQX7310_CALL VLQX7310_PenRecordErrorText(int32_t code);

#if defined(__cplusplus)
}  // extern "C"
#endif

/* ---- Signing with options: document binding, signed manifest, sealed pen data ------------ */

#if defined(__cplusplus)
constexpr ResultCode RC_OPTIONS_UNKNOWN = 27;   ///< the companion does not take signing options
constexpr ResultCode RC_BAD_OPTIONS = 28;       ///< the options record or a field of it is unusable
constexpr ResultCode RC_DOCUMENT_UNREADABLE = 29;  ///< the document file cannot be read
constexpr ResultCode RC_KEY_MISSING = 30;       ///< a key file does not exist or cannot be read
constexpr ResultCode RC_KEY_WRONG_TYPE = 31;    ///< a key file holds another kind of key
constexpr ResultCode RC_KEY_WRONG_LENGTH = 32;  ///< a key in the file has the wrong length
constexpr ResultCode RC_KEY_UNUSABLE = 33;      ///< badly encoded, checksum wrong, or encrypted
#else
enum {
    RC_OPTIONS_UNKNOWN = 27,
    RC_BAD_OPTIONS = 28,
    RC_DOCUMENT_UNREADABLE = 29,
    RC_KEY_MISSING = 30,
    RC_KEY_WRONG_TYPE = 31,
    RC_KEY_WRONG_LENGTH = 32,
    RC_KEY_UNUSABLE = 33
};
#endif

/// Pen-fidelity outputs asked for in VlqxSignOptions.outputs; a companion that cannot make one
/// leaves it out. A bit outside VLQX_OUTPUTS_KNOWN is refused (RC_BAD_OPTIONS), so that a
/// request this library cannot serve is never reported as done.
enum VlqxSignOutputs {
    VLQX_OUTPUT_SVG = 1,        /* the signature as SVG as well */
    VLQX_OUTPUT_ISO_RECORD = 2, /* the pen data as an ISO/IEC 19794-7 record as well */
    VLQX_OUTPUT_PEN2 = 4,       /* every channel of every sample (<SessionId>.pen2.txt) */
    VLQX_OUTPUTS_KNOWN = 7
};

/// What a signing binds to and how its result is protected (VLQX7310_StartSignWith).
///
/// size comes first and is sizeof(VlqxSignOptions) as the host's header declares it: fields are
/// only ever appended, so a record from an older header (smaller size) has the later fields
/// absent (read as empty), and one from a newer header (larger size) has fields this library
/// does not know, which it ignores. Text fields are UTF-16 paths ending at their first NUL, as
/// in SignParamBlock; an empty one is not given. Key files are read by the library (checked
/// before anything is sent) and again by the companion, never traced, and wiped after use.
typedef struct VlqxSignOptions {
    uint32_t size;
    /// The document's digest: algorithm "sha256", "sha384" or "sha512" and digestSize bytes of
    /// digest (32, 48, 64). Empty algorithm and digestSize 0: none given.
    VlqxChar digestAlgorithm[16];
    uint32_t digestSize;
    uint8_t digest[64];
    /// A document file to hash instead (with digestAlgorithm, SHA-256 when empty); only read
    /// when no digest is given.
    VlqxChar documentFile[260];
    /// A minisign secret key file (unencrypted, `minisign -G -W`): the manifest is signed.
    VlqxChar signingKeyFile[260];
    /// An age recipients file ("age1..." lines): the pen data are sealed to them and no pen
    /// data is written or handed over in the clear.
    VlqxChar recipientsFile[260];
    /// VlqxSignOutputs bits.
    uint32_t outputs;
    /// The pad's resolution for the pen-fidelity outputs, dots per inch; 0: the pad's own.
    uint32_t resolutionDpi;
    /// A time-stamping authority, "http://host[:port]/path" (https is not taken): the companion
    /// asks it for an RFC 3161 token over the manifest's signature file and writes it as
    /// <SessionId>.manifest.json.tsr ("tsr:"). Needs a signing key.
    VlqxChar timestampUrl[260];
    /// Who signed, why and where, signed in the manifest ("signer"); each at most 127
    /// characters, no control characters, NUL-terminated within its field.
    VlqxChar signatory[128];
    VlqxChar reason[128];
    VlqxChar location[128];
    /// The on-screen pad's signature rule, taken with VLQX_RULE_GIVEN in ruleFlags: the least
    /// its OK accepts, in strokes, millimetres of inked path, millimetres of the ink's larger
    /// side and milliseconds with the pen down; 0 leaves that measure unbounded. Without the flag
    /// the pad's defaults hold (1 stroke, 20 mm, 10 mm, no duration). OK is never enabled on an
    /// empty pad.
    uint32_t ruleFlags;
    uint32_t minStrokes;
    uint32_t minPathMm;
    uint32_t minExtentMm;
    uint32_t minDurationMs;
    /// Seconds the signer has on the on-screen pad; it counts down the last ten and then ends as
    /// aborted (outcome 2) with no ink kept. 0: no limit of the pad's own.
    uint32_t timeoutSeconds;
    /// The language of the texts the signer sees, a BCP 47 tag ("de", "pt-BR"); empty: the
    /// system's user interface language. A language without a catalogue shows English.
    VlqxChar language[36];
    /// Shown scrollable above the signing area (what the signer agrees to): at most 4095
    /// characters, NUL-terminated within its field; line feeds break lines, no other control
    /// characters.
    VlqxChar documentText[4096];
} VlqxSignOptions;
VLQX7310_STATIC_ASSERT(sizeof(VlqxSignOptions) == 11248,
                       "the signing options record is 11248 bytes");
/// The record's size before timestampUrl and the signer fields: what an older host sends.
#define VLQX_SIGN_OPTIONS_SIZE_V1 1672u
/// The record's size before the pad's rule, timeout, language and text.
#define VLQX_SIGN_OPTIONS_SIZE_V2 2960u

/// VlqxSignOptions.ruleFlags bits; another bit is refused (RC_BAD_OPTIONS).
enum VlqxRuleFlags {
    VLQX_RULE_GIVEN = 1, /* the minimums in the record are the rule */
    VLQX_RULE_FLAGS_KNOWN = 1
};

#if defined(__cplusplus)
extern "C" {
#endif

/// Starts a signing as VLQX7310_StartSign does, with options (C and C++; VLQX7310_CALL). With a
/// document (digest or file) the result holds a manifest (<SessionId>.manifest.json and an
/// ImageData entry "manifest:"); with a signing key also its minisign signature
/// (<SessionId>.manifest.json.minisig, "minisig:"); with recipients each pen datum is sealed
/// (<SessionId>.pen.txt.age with "pen.age:" and the envelope in base64, likewise svg, pen2, iso)
/// instead of written, and with a document the manifest is sealed to them too
/// (<SessionId>.manifest.json.age, "manifest.age:"). outputs and resolutionDpi ask for the SVG, the ISO record, the pHYs. Options
/// and key files are checked before anything is sent: RC_BAD_OPTIONS, RC_DOCUMENT_UNREADABLE,
/// RC_KEY_MISSING, RC_KEY_WRONG_TYPE, RC_KEY_WRONG_LENGTH, RC_KEY_UNUSABLE (a trace line names
/// the file and the reason). A companion that does not take options gives RC_OPTIONS_UNKNOWN at
/// once; 104 is the companion's own refusal of the options. A null options record starts a
/// plain signing, exactly as VLQX7310_StartSign; a null params block gives RC_BAD_ARGUMENT.
/// The options are checked before the session's own tests (RC_NOT_INITIALIZED, RC_BUSY...).
VLQX7310_API ResultCode VLQX7310_CALL VLQX7310_StartSignWith(const SignParamBlock* params,
                                                             const VlqxSignOptions* options);

/* ---- Checking a signed result and opening sealed pen data, as vlqx-evidence does --------- */

/// One check of VLQX7310_EvidenceVerify, in the order they run: its name ("public key",
/// "signature", "manifest", "document", "entry NAME", "sealed manifest"), whether it held (1) or
/// not (0), and what was found; UTF-8, valid for the call only. Without an identity the sealed
/// manifest is not opened: that check holds with a detail beginning "not checked: ".
typedef void(VLQX7310_CALL* VlqxEvidenceCheck)(void* context, const char* name, int32_t held,
                                               const char* detail);

/// Checks a signed result: the manifest's minisign signature with the public key file, the
/// document's digest, and every entry's SHA-256 against its file in filesFolder (null: beside the
/// manifest). Paths are UTF-16. Every check is handed to check (may be null) with context.
/// Returns 0 when all held, 1 when one failed, RC_BAD_ARGUMENT for a null or undecodable path.
VLQX7310_API int32_t VLQX7310_CALL VLQX7310_EvidenceVerify(
    const VlqxChar* document, const VlqxChar* manifest, const VlqxChar* signature,
    const VlqxChar* publicKeyFile, const VlqxChar* filesFolder, VlqxEvidenceCheck check,
    void* context);

/// Opens a sealed envelope (age) with an identity file ("AGE-SECRET-KEY-1..."): on 0 the content
/// is in *bytes and *size, to be released with VLQX7310_EvidenceFree, which wipes it; otherwise
/// nothing is stored and the code is the evidence module's (1 to 16: a missing or unusable file
/// or key, no identity that opens it, a damaged envelope), or RC_BAD_ARGUMENT.
VLQX7310_API int32_t VLQX7310_CALL VLQX7310_EvidenceOpen(const VlqxChar* identityFile,
                                                         const VlqxChar* envelope,
                                                         uint8_t** bytes, uint32_t* size);
/// Wipes and releases what VLQX7310_EvidenceOpen gave; null is allowed.
VLQX7310_API void VLQX7310_CALL VLQX7310_EvidenceFree(uint8_t* bytes, uint32_t size);

#if defined(__cplusplus)
}  // extern "C"
#endif

/* ---- Signing a PDF: the signing's ink drawn into a field, its evidence embedded ---------- */
/* Needs no session and talks to no companion. */

/// Why VLQX7310_PdfSign refused (VLQX7310_PdfErrorText describes each); nothing was written.
enum VlqxPdfError {
    VLQX_PDF_OK = 0,
    VLQX_PDF_TRUNCATED = 1,          /* the PDF file ends before its structure does */
    VLQX_PDF_BROKEN_XREF = 2,        /* its cross-reference data are broken */
    VLQX_PDF_ENCRYPTED = 3,          /* the PDF file is encrypted */
    VLQX_PDF_MALFORMED = 4,          /* an object of it cannot be read */
    VLQX_PDF_LIMIT_EXCEEDED = 5,     /* nesting, objects, revisions or a stream over a bound */
    VLQX_PDF_UNSUPPORTED = 6,        /* a filter or layout the reader does not take */
    VLQX_PDF_NO_SUCH_PAGE = 7,       /* the page number is not one of the document's */
    VLQX_PDF_NO_SUCH_FIELD = 8,      /* no empty signature field of that name */
    VLQX_PDF_FIELD_SIGNED = 9,       /* the field is already signed */
    VLQX_PDF_RECT_OFF_PAGE = 10,     /* the rectangle does not lie on the page */
    VLQX_PDF_BAD_REQUEST = 11,       /* a null or short record, a path missing, output = input */
    VLQX_PDF_FILE_ERROR = 12,        /* a file cannot be read or the output written */
    VLQX_PDF_KEY = 13,               /* certificate or key unusable, or they do not match */
    VLQX_PDF_SIGNATURE_FAILED = 14,  /* the CMS signature could not be made or did not fit */
    VLQX_PDF_PEN_DATA = 15,          /* the pen file is neither a pen text nor a record, or empty */
    VLQX_PDF_MANIFEST_MISMATCH = 16, /* the manifest is not one of the input PDF */
    VLQX_PDF_TIMESTAMP = 17,         /* the time-stamping authority gave no token */
    VLQX_PDF_NO_MEMORY = 34          /* RC_NO_MEMORY */
};

/// VlqxPdfSignRequest.flags bits.
enum VlqxPdfSignFlags {
    VLQX_PDF_TEXT_LINES = 1 /* the name, then the date (UTC) and reason, below the ink */
};

/// What VLQX7310_PdfSign signs and how. size comes first and is sizeof(VlqxPdfSignRequest) as
/// the host's header declares it: fields are only ever appended, so a record from an older
/// header has the later ones absent (read as zero), and one from a newer header has fields this
/// library ignores. Paths and texts are NUL-terminated UTF-16; null or empty is not given.
typedef struct VlqxPdfSignRequest {
    uint32_t size;
    /// A new field: its page (from 1) and rectangle in points from the page's lower left corner.
    uint32_t page;
    double x, y, width, height;
    /// The stroke width at full pressure, points; 0: 2.
    double inkWidth;
    /// The signing time, seconds since 1970 (UTC); 0: now.
    int64_t signingTime;
    /// AARRGGBB as SignParamBlock's (alpha ignored); 0: dark blue.
    uint32_t inkColor;
    /// VlqxPdfSignFlags bits.
    uint32_t flags;
    const VlqxChar* input;  /* the PDF, never written */
    const VlqxChar* output; /* the signed PDF: written beside itself, renamed into place */
    const VlqxChar* certificateFile; /* X.509, PEM or DER; in PEM its issuers may follow */
    const VlqxChar* keyFile;         /* its unencrypted PKCS#8 key: RSA >= 2048 or ECDSA P-256 */
    /// The signing's pen data: its pen text (<SessionId>.pen.txt or .pen2.txt) or ISO record
    /// (<SessionId>.iso19794-7).
    const VlqxChar* penFile;
    /// An empty signature field's full name; not given: a new field at page and rectangle.
    const VlqxChar* field;
    const VlqxChar* reason;
    const VlqxChar* location;
    const VlqxChar* name; /* the signer's */
    /// The signing's manifest, embedded; its document digest must be the input's SHA-256.
    const VlqxChar* manifestFile;
    /// More files to embed (the manifest's signature, envelopes, pen data), evidenceCount paths.
    const VlqxChar* const* evidenceFiles;
    uint32_t evidenceCount;
    /// A time-stamping authority, http://host[:port]/path: its RFC 3161 token over the signature
    /// value is carried as the signature's time stamp (PAdES B-T). Not given: none.
    const VlqxChar* timestampUrl;
} VlqxPdfSignRequest;
VLQX7310_STATIC_ASSERT(sizeof(VlqxPdfSignRequest) == (sizeof(void*) == 8 ? 168 : 120),
                       "the PDF signing request is 168 bytes (64-bit) or 120 (32-bit)");
/// The size of a request from a header without timestampUrl.
#define VLQX_PDF_SIGN_REQUEST_SIZE_V1 (sizeof(void*) == 8 ? 160u : 112u)

#if defined(__cplusplus)
extern "C" {
#endif

/// Signs a PDF in an incremental update (C and C++; VLQX7310_CALL): the input's bytes are kept
/// (earlier signatures stay valid) and one revision is appended that holds the signature field
/// with the pen data drawn as its appearance, the embedded files, and a CMS signature (PAdES,
/// SHA-256) over the whole file. Returns VLQX_PDF_OK or a VlqxPdfError; on a refusal nothing is
/// written and a trace line "VLQX7310_PdfSign refused: ..." says why.
VLQX7310_API int32_t VLQX7310_CALL VLQX7310_PdfSign(const VlqxPdfSignRequest* request);

/// A short English text for a VlqxPdfError code, or a general one for any other code; static.
VLQX7310_API const char* VLQX7310_CALL VLQX7310_PdfErrorText(int32_t code);

#if defined(__cplusplus)
}  // extern "C"
#endif

/// Results on the host's own thread (C and C++; VLQX7310_CALL), for hosts that cannot take a
/// call on the library's thread (VB6/VBA, Delphi VCL, most UI toolkits). While results are
/// queued, each sign result is kept in order, instead of going to the callback or handler, until
/// the host takes it; a result is taken once. At most 16 wait: VLQX7310_StartSign,
/// VLQX7310_Sign and VLQX7310_StartSignWith refuse with RC_BUSY while 16 are queued, so none is
/// dropped.
#if defined(__cplusplus)
constexpr ResultCode RC_NO_RESULT = 36;  ///< no result was queued (within the wait)
#else
enum { RC_NO_RESULT = 36 };
#endif

/// What VLQX7310_TakeResult copies out besides the texts: 32 bytes.
typedef struct VlqxTakenResult {
    int32_t outcome;     ///< the signing's outcome (VLQX7310_OutcomeText)
    VlqxGuid session;    ///< the signing session's identifier
    uint32_t fileCount;  ///< files in the buffer, first
    uint32_t dataCount;  ///< data texts in the buffer, after the files
    int32_t needed;      ///< the buffer's units the result takes, every NUL included
} VlqxTakenResult;
VLQX7310_STATIC_ASSERT(sizeof(VlqxTakenResult) == 32, "the taken result is 32 bytes");

#if defined(__cplusplus)
extern "C" {
#endif

/// Queues results from now on and, for a window that is not null (Windows: an HWND of the
/// host's), posts message to it (wParam and lParam 0) once per result queued: the host's
/// window procedure, on its own thread, then calls VLQX7310_TakeResult. A null window: results
/// are queued without notices, for VLQX7310_WaitResult. Give it before the signing starts.
/// RC_OK.
VLQX7310_API ResultCode VLQX7310_CALL VLQX7310_SetResultWindow(void* window, uint32_t message);

/// on 1: as VLQX7310_SetResultWindow with no window; 0: results go to the callback or handler
/// again and the window gets no more notices. Results already queued stay until taken. RC_OK.
VLQX7310_API ResultCode VLQX7310_CALL VLQX7310_QueueResults(int32_t on);

/// Copies the oldest queued result out: its fields into taken, its files then its data texts
/// into buffer (capacity UTF-16 units), each text ending in a NUL and one more NUL after the
/// last. RC_OK: taken and removed from the queue. RC_TRUNCATED: taken->needed is more than
/// capacity; the fields and the texts' start are there and the result stays first in the queue
/// (call again with a buffer of taken->needed units; a null buffer with capacity 0 asks the size
/// alone). RC_NO_RESULT: none is queued. RC_BAD_ARGUMENT: taken null, capacity below 0, or a
/// null buffer with a capacity above 0.
VLQX7310_API ResultCode VLQX7310_CALL VLQX7310_TakeResult(VlqxTakenResult* taken, VlqxChar* buffer,
                                                          int32_t capacity);

/// VLQX7310_TakeResult after waiting up to timeoutMs milliseconds for a result to be queued;
/// RC_NO_RESULT when none came. RC_IN_CALLBACK on the library's message thread, which delivers
/// the results it would wait for.
VLQX7310_API ResultCode VLQX7310_CALL VLQX7310_WaitResult(uint32_t timeoutMs,
                                                          VlqxTakenResult* taken,
                                                          VlqxChar* buffer, int32_t capacity);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // VLQX7310_H
