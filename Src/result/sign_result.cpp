// sign_result.cpp: the sign-result decoder and its delivery to the host's callback.
#include "result/sign_result.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "result/long_text.h"
#include "result/result_handler.h"
#include "session/session_state.h"
#include "session/trace.h"
#include "text/utf.h"
#include "wire/protocol.h"

using nlohmann::json;

WideningError::WideningError(std::uint32_t hresult)
    : std::runtime_error("the session identifier cannot be widened"), hr(hresult) {}

namespace {

// nlohmann's own integer read accepts booleans and is undefined for floats beyond the target
// range, so the code is read here. A value a 32-bit field holds, signed or unsigned, keeps its
// low 32 bits (4294967295 is -1); one beyond would lose bits, and 2^32 would become a success.
std::int32_t ReadErrorCode(const json& value) {
    constexpr double kLowest = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    constexpr double kHighest = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    switch (value.type()) {
        case json::value_t::number_integer: {
            const json::number_integer_t n = value.get<json::number_integer_t>();
            if (n < std::numeric_limits<std::int32_t>::min() ||
                n > static_cast<json::number_integer_t>(std::numeric_limits<std::uint32_t>::max()))
                return RC_OUTCOME_OUT_OF_RANGE;
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
        }
        case json::value_t::number_unsigned: {
            const json::number_unsigned_t n = value.get<json::number_unsigned_t>();
            if (n > std::numeric_limits<std::uint32_t>::max()) return RC_OUTCOME_OUT_OF_RANGE;
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
        }
        case json::value_t::number_float: {
            const double truncated = std::trunc(value.get<json::number_float_t>());
            // NaN fails both tests: it cannot come from the parser, but it is no code either.
            if (!(truncated >= kLowest && truncated <= kHighest)) return RC_OUTCOME_OUT_OF_RANGE;
            return static_cast<std::int32_t>(
                static_cast<std::uint32_t>(static_cast<std::int64_t>(truncated)));
        }
        default:
            throw json::type_error::create(
                302, std::string("type must be number, but is ") + value.type_name(), &value);
    }
}

// Widens "{id}" in the thread's ANSI code page: a fixed buffer of 128 units for short texts,
// the heap for longer ones, and a second try with the size asked for when the first is short.
VlqxString WidenBraced(const std::string& braced) {
    const char* text = braced.c_str();
    const int bytes = static_cast<int>(std::strlen(text)) + 1;
    VlqxChar fixed[128];
    std::unique_ptr<VlqxChar[]> heap;
    VlqxChar* buffer = fixed;
    if (bytes > 128) {
        heap.reset(new (std::nothrow) VlqxChar[bytes]);
        if (!heap) throw WideningError(kEOutOfMemory);
        buffer = heap.get();
    }
    std::uint32_t error = 0;
    int written = g_platText.WidenAnsi(text, -1, buffer, bytes, &error);
    if (written == 0) {
        if (error != kErrorInsufficientBuffer) throw WideningError(0x80070000u | (error & 0xFFFF));
        const int needed = g_platText.WidenAnsi(text, -1, nullptr, 0, &error);
        if (needed > 0) {
            heap.reset(new (std::nothrow) VlqxChar[needed]);
            if (!heap) throw WideningError(kEOutOfMemory);
            buffer = heap.get();
            written = g_platText.WidenAnsi(text, -1, buffer, needed, &error);
        }
        if (written == 0) throw WideningError(0x80070000u | (error & 0xFFFF));
    }
    return VlqxString(buffer);
}

// A text nested deeper than the limit is rejected when its container opens, so that it never
// becomes a deep tree.
void CheckNesting(int depth, json::parse_event_t event) {
    if (depth >= kMaxResultNesting &&
        (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start))
        throw json::parse_error::create(101, 0,
                                        "syntax error while parsing value - nested deeper than " +
                                            std::to_string(kMaxResultNesting) + " levels",
                                        nullptr);
}

// A long text where the decoder does not read it as a list's text: it is parsed in full.
struct NotShortened {};

struct ParsedText {
    json doc;
    std::vector<LongText> longTexts;  // a binary value with subtype k stands for the k-th
};

// The document of the text, as ParseResultText gives it for the text in UTF-8, but with each long
// text of a list's element as a binary placeholder. Whatever fails, the whole text is parsed
// the plain way, so that every failure is the plain parse's own.
ParsedText ParseUnits(const VlqxChar* s, std::size_t n) {
    ParsedText parsed;
    try {
        const std::string shortened = ShortenedText(s, n, &parsed.longTexts);
        std::size_t ordinal = 0, next = 0;
        const std::vector<LongText>& longTexts = parsed.longTexts;
        const json::parser_callback_t bound = [&](int depth, json::parse_event_t event,
                                                  json& value) {
            CheckNesting(depth, event);
            const bool isKey = event == json::parse_event_t::key;
            if (!isKey && !(event == json::parse_event_t::value && value.is_string())) return true;
            if (next < longTexts.size() && longTexts[next].ordinal == ordinal++) {
                // Below the document's own members nothing but a list's elements is read.
                if (isKey || depth < 2) throw NotShortened{};
                value = json::binary(json::binary_t::container_type(), next++);
            }
            return true;
        };
        parsed.doc = json::parse(shortened, bound, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
        return parsed;
    } catch (...) {
    }
    parsed.longTexts.clear();
    parsed.doc = ParseResultText(Utf16ToUtf8(s, n));
    return parsed;
}

// An array member becomes a list; any other value, or no member, an empty list.
std::vector<VlqxString> ReadTextList(const json& doc, const char* key, const VlqxChar* text,
                                     const std::vector<LongText>& longTexts) {
    std::vector<VlqxString> list;
    const auto member = doc.find(key);
    if (member == doc.end() || !member->is_array()) return list;
    list.reserve(member->size());
    for (const json& item : *member) {
        if (item.is_binary()) {
            list.push_back(LongTextUnits(text, longTexts[item.get_binary().subtype()]));
            continue;
        }
        // The library's own read raises its type error for an element that is no string.
        if (!item.is_string()) (void)item.get<std::string>();
        list.push_back(Utf8ToUtf16(item.get_ref<const std::string&>()));
    }
    return list;
}

}  // namespace

json ParseResultText(const std::string& utf8) {
    const json::parser_callback_t bound = [](int depth, json::parse_event_t event, json&) {
        CheckNesting(depth, event);
        return true;
    };
    return json::parse(utf8, bound, /*allow_exceptions=*/true, /*ignore_comments=*/false);
}

SignResult DecodeSignResult(const VlqxChar* text, std::size_t length) {
    ParsedText parsed = ParseUnits(text, length);
    json& doc = parsed.doc;
    SignResult result;
    result.ErrorCode = ReadErrorCode(doc["ErrorCode"]);
    TraceLine("ErrorCode=", static_cast<std::int64_t>(result.ErrorCode));
    const std::string id = doc["SessionId"].get<std::string>();
    const VlqxString braced = WidenBraced("{" + id + "}");
    result.SessionId = g_platText.GuidFromString(braced.c_str());
    result.ImageFile = ReadTextList(doc, "ImageFile", text, parsed.longTexts);
    result.ImageData = ReadTextList(doc, "ImageData", text, parsed.longTexts);
    return result;
}

SignResult DecodeSignResult(const VlqxString& text) {
    return DecodeSignResult(text.data(), text.size());
}

void HandleSignResult(const VlqxChar* text, std::size_t length) {
    const ResultDestination to = CurrentResultDestination();
    if (to.None()) {
        // UnInitial removes the handler while a signing may still end (its result: aborted).
        TraceLine("HandleSignResult() sign result dropped: no handler.");
        SignResultArrived();
        return;
    }
    SignResult result = DecodeSignResult(text, length);
    SignResultArrived();
    // What the host's own code raises is not a decoding failure, and must not end the thread.
    try {
        DeliverSignResult(to, result);
    } catch (const std::exception& e) {
        TraceLine("HandleSignResult() the host's handler raised: ", std::string(e.what()));
    } catch (...) {
        TraceLine("HandleSignResult() the host's handler raised.");
    }
}

void HandleSignResult(const VlqxString& text) { HandleSignResult(text.data(), text.size()); }

// Read where it lies: a copy of a large result would be one more whole copy of it. A payload the
// system delivers is aligned; any other is copied.
void HandleSignResultPayload(const void* data, std::uint32_t bytes) {
    if (data == nullptr || reinterpret_cast<std::uintptr_t>(data) % alignof(VlqxChar) != 0) {
        HandleSignResult(PayloadText(data, bytes));
        return;
    }
    HandleSignResult(static_cast<const VlqxChar*>(data), PayloadUnits(data, bytes));
}
