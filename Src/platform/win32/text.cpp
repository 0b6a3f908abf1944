// text.cpp: ANSI text widened by the thread's code page, GUIDs from their text, and what the
// user or a debugger is shown.
#include "platform/win32/ops.h"

namespace win32 {

void ShowMessageBox(const VlqxChar* text) { MessageBoxW(nullptr, text, L"", MB_OK); }

void DebugOutput(const VlqxChar* text) { OutputDebugStringW(text); }

int WidenAnsi(const char* in, int inBytes, VlqxChar* out, int outChars, std::uint32_t* lastError) {
    const int written = MultiByteToWideChar(CP_THREAD_ACP, 0, in, inBytes, out, outChars);
    if (written == 0) *lastError = GetLastError();
    return written;
}

// An identifier that is not a GUID's text gives the all-zero GUID, as on every platform.
VlqxGuid GuidFromString(const VlqxChar* braced) {
    GUID guid{};
    if (FAILED(CLSIDFromString(const_cast<LPOLESTR>(braced), &guid))) guid = GUID{};
    return guid;
}

}  // namespace win32
