// protocol.h: the codes and payloads spoken with the companion, in both directions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vlqx7310.h"

/// The companion's image name, compared without regard to letter case.
#define VLQX_COMPANION_IMAGE VLQX_TEXT("Velsig_WPF_Wrapper.exe")

/// The registered message that carries commands and notices.
#define VLQX_COMPANION_MESSAGE_NAME VLQX_TEXT("VL_Velsig_WPF_Wrapper")

/// Registered message, library to companion (wParam; lParam 0), always posted.
enum WrapperCommand : std::uint32_t {
    CMD_GET_VERSION = 0,
    CMD_GET_SERIAL = 1,
    CMD_ABORT = 4,
    CMD_UNINITIAL = 5,
};

/// Registered message, companion to library (wParam).
enum WrapperNotice : std::uint32_t {
    NTF_EXE_HANDLE = 0,   ///< lParam: the companion's window
    NTF_EXE_RETURN = 1,   ///< lParam: a result code, signed 32-bit
    NTF_EXE_CLOSING = 3,  ///< the companion is going away
};

/// Kinds of WM_COPYDATA payloads (dwData).
enum CopyDataKind : std::uint32_t {
    CD_VERSION_TEXT = 0,  ///< companion to library: UTF-16 text
    CD_SERIAL_TEXT = 1,   ///< companion to library: UTF-16 text
    CD_SIGN_RESULT = 2,   ///< companion to library: UTF-16 JSON text; library to companion:
    CD_START_SIGN = 2,    ///< the SignParamBlock (the two directions share the value)
    CD_LOGO_IMAGE = 3,    ///< library to companion: LogoPathBlock
    CD_START_SIGN_EX = 4, ///< library to companion: block and options (sign_options.h); the
                          ///< companion's window procedure returns 1 for a kind it takes
};

/// Longest logo path or reply text that is passed on, in characters.
constexpr std::size_t kMaxPathChars = 129;

/// The logo path payload: at most 129 characters, a NUL, zeros up to 260 bytes.
struct LogoPathBlock {
    VlqxChar path[130];
};
static_assert(sizeof(LogoPathBlock) == 260, "the logo path block is 260 bytes");

/// Builds the block from a path (null is sent as an empty path).
LogoPathBlock MakeLogoPathBlock(const VlqxChar* path);

/// The length in units of a copy-data payload's text: up to its first NUL, never past its size.
/// The payload need not be aligned.
std::size_t PayloadUnits(const void* data, std::uint32_t bytes);

/// The text of a copy-data payload, PayloadUnits long.
VlqxString PayloadText(const void* data, std::uint32_t bytes);

/// Whether two image names are the same, ASCII letters compared without case.
bool SameImageName(const VlqxChar* a, const VlqxChar* b);
