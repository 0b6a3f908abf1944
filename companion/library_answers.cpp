// library_answers.cpp: what the companion tells the library: notices, texts, results.
#include <string>

#include "companion_process.h"
#include "text/utf.h"

namespace companion::process {

Companion g_companion;

void Notify(std::uint32_t notice, PlatLParam value) {
    if (notice == NTF_EXE_RETURN) ++g_companion.answers;
    g_platWindows.Send(g_companion.library, g_companion.message, notice, value);
}

void SendText(std::uint32_t kind, VlqxString text) {
    if (kind != CD_SIGN_RESULT) ++g_companion.answers;
    text.push_back(0);
    PlatCopyData record{kind, static_cast<std::uint32_t>(text.size() * sizeof(VlqxChar)), &text[0]};
    g_platWindows.Send(g_companion.library, PLAT_WM_COPYDATA,
                       reinterpret_cast<PlatWParam>(g_companion.self),
                       reinterpret_cast<PlatLParam>(&record));
}

void SendResult(const std::string& guid, const companion::SignOutcome& outcome) {
    SendText(CD_SIGN_RESULT, Utf8ToUtf16(companion::FittedResultJson(guid, outcome)));
}

}  // namespace companion::process
