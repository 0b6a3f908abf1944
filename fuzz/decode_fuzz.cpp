// decode_fuzz.cpp: feeds arbitrary UTF-16 texts to the sign-result decoder and to TestJson.
// Only the decoder's own exceptions may come out of the decoder and none out of TestJson, which
// answers 1 or RC_BAD_ARGUMENT; sanitizers catch everything else. A text the UTF-8 conversion
// accepts must convert back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/platform.h"
#include "result/sign_result.h"
#include "text/utf.h"
#include "vlqx7310.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        g_platText.ShowMessageBox = [](const VlqxChar*) {};
        g_platText.DebugOutput = [](const VlqxChar*) {};
        std::cout.setstate(std::ios::failbit);  // trace lines would only slow the run
        return true;
    }();
    (void)quiet;
    VlqxString text(size / sizeof(VlqxChar), VlqxChar(0));
    if (!text.empty()) std::memcpy(&text[0], data, text.size() * sizeof(VlqxChar));
    try {
        if (Utf8ToUtf16(Utf16ToUtf8(text)) != text) {
            std::fprintf(stderr, "UTF-16 -> UTF-8 -> UTF-16 changed the text\n");
            std::abort();
        }
    } catch (const std::range_error&) {
    }
    text = text.c_str();  // a payload ends at its first NUL
    try {
        DecodeSignResult(text);
    } catch (const nlohmann::json::exception&) {
    } catch (const std::range_error&) {
    } catch (const WideningError&) {
    }
    // Anything thrown here ends the run: the exported call must not let it out.
    const std::int32_t code = TestJson(text.c_str());
    if (code != 1 && code != RC_BAD_ARGUMENT) {
        std::fprintf(stderr, "TestJson answered %d\n", static_cast<int>(code));
        std::abort();
    }
    return 0;
}
