// test_json.cpp: the diagnostic entry that shows how a sign-result text decodes.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "result/sign_result.h"
#include "session/guard.h"
#include "session/trace.h"
#include "text/utf.h"
#include "vlqx7310.h"

using nlohmann::json;

namespace {

std::int32_t ShowDecoded(const VlqxChar* text) {
    TraceLine("TestJson()...");
    // A null argument is read as an empty text.
    const VlqxString copy = text != nullptr ? VlqxString(text) : VlqxString();
    g_platText.ShowMessageBox(copy.c_str());
    // The converter rejects every unpaired surrogate, so its bytes are the very ones the parser's
    // own UTF-16 reading would make.
    json doc = ParseResultText(Utf16ToUtf8(copy));
    const std::string sessionId = doc["SessionId"].get<std::string>();
    TraceLine("strSessionId=", sessionId + "\n");
    if (doc.contains("ImageFile")) {
        TraceLine("Getting ImageFile...");
        const std::vector<std::string> files = doc["ImageFile"].get<std::vector<std::string>>();
        TraceLine("ImageFile size=", static_cast<std::uint64_t>(files.size()));
        for (std::size_t i = 0; i < files.size(); ++i) {
            TraceLine("ImageFile ", std::to_string(i) + "=" + files[i]);
            const VlqxString name = Utf8ToUtf16(files[i]);
            g_platText.ShowMessageBox(name.c_str());
            g_platText.DebugOutput(name.c_str());
        }
    }
    TraceLine("TestJson()... done.");
    return 1;
}

}  // namespace

// What the decoder could not take ends the call with a code and a trace line that names the
// decoder's error: a host of another runtime could not catch the exception.
std::int32_t TestJson(const VlqxChar* text) {
    return Guarded<std::int32_t>("TestJson", RC_BAD_ARGUMENT, RC_NO_MEMORY,
                                 [&] { return ShowDecoded(text); });
}
