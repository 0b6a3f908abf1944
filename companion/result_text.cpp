// result_text.cpp: the sign result's JSON text, fitted to what one message may carry.
#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "signing.h"

namespace companion {

std::string ResultJson(const std::string& guid, const SignOutcome& outcome) {
    nlohmann::json result = {{"ErrorCode", outcome.code},
                             {"SessionId", guid},
                             {"ImageFile", outcome.imageFile},
                             {"ImageData", outcome.imageData}};
    return result.dump();
}

namespace {

// UTF-16 units of UTF-8 text: four-byte sequences take two, every other lead byte one.
std::size_t Utf16Bytes(const std::string& utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++units;
        if (c >= 0xF0) ++units;
    }
    return units * 2 + 2;  // and the NUL
}

}  // namespace

std::string FittedResultJson(const std::string& guid, SignOutcome outcome, std::size_t maxBytes) {
    std::string text = ResultJson(guid, outcome);
    while (Utf16Bytes(text) > maxBytes && !outcome.imageData.empty()) {
        const auto largest = std::max_element(
            outcome.imageData.begin(), outcome.imageData.end(),
            [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        outcome.imageData.erase(largest);
        text = ResultJson(guid, outcome);
    }
    if (Utf16Bytes(text) > maxBytes) text = ResultJson(guid, OutcomeOf(SIGN_OUTPUT_FAILURE));
    return text;
}

}  // namespace companion
