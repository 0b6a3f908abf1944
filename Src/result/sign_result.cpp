// sign_result.cpp: the sign-result decoder and its delivery to the host's callback.
#include "result/sign_result.h"

#include <cmath>
#include <exception>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/platform.h"
#include "result/result_handler.h"
#include "result/text_convert.h"
#include "session/session_state.h"
#include "session/trace.h"

using nlohmann::json;

WideningError::WideningError(std::uint32_t hresult)
    : std::runtime_error("the session identifier cannot be widened"), hr(hresult) {}

namespace {

// nlohmann's own integer read accepts booleans and is undefined for floats beyond the target
// range, so the code is read here.
std::int32_t ReadErrorCode(const json& value) {
    switch (value.type()) {
        case json::value_t::number_integer:
            return static_cast<std::int32_t>(
                static_cast<std::uint32_t>(value.get<json::number_integer_t>()));
        case json::value_t::number_unsigned:
            return static_cast<std::int32_t>(
                static_cast<std::uint32_t>(value.get<json::number_unsigned_t>()));
        case json::value_t::number_float: {
            const double truncated = std::trunc(value.get<json::number_float_t>());
            if (truncated <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
                return std::numeric_limits<std::int32_t>::min();
            if (truncated >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
                return std::numeric_limits<std::int32_t>::max();
            return static_cast<std::int32_t>(truncated);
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

// An array member becomes a list; any other value, or no member, an empty list.
std::vector<VlqxString> ReadTextList(const json& doc, const char* key) {
    std::vector<VlqxString> list;
    const auto member = doc.find(key);
    if (member == doc.end() || !member->is_array()) return list;
    list.reserve(member->size());
    for (const json& item : *member) {
        // The library's own read raises its type error for an element that is no string.
        if (!item.is_string()) (void)item.get<std::string>();
        list.push_back(Utf8ToUtf16(item.get_ref<const std::string&>()));
    }
    return list;
}

}  // namespace

json ParseResultText(const std::string& utf8) {
    // Rejected when its container opens, so that a deep text never becomes a deep tree.
    const json::parser_callback_t bound = [](int depth, json::parse_event_t event, json&) {
        if (depth >= kMaxResultNesting && (event == json::parse_event_t::object_start ||
                                           event == json::parse_event_t::array_start))
            throw json::parse_error::create(101, 0,
                                            "syntax error while parsing value - nested deeper "
                                            "than " +
                                                std::to_string(kMaxResultNesting) + " levels",
                                            nullptr);
        return true;
    };
    return json::parse(utf8, bound, /*allow_exceptions=*/true, /*ignore_comments=*/false);
}

SignResult DecodeSignResult(const VlqxString& text) {
    const std::string utf8 = Utf16ToUtf8(text);
    json doc = ParseResultText(utf8);
    SignResult result;
    result.ErrorCode = ReadErrorCode(doc["ErrorCode"]);
    TraceLine("ErrorCode=", static_cast<std::int64_t>(result.ErrorCode));
    const std::string id = doc["SessionId"].get<std::string>();
    const VlqxString braced = WidenBraced("{" + id + "}");
    result.SessionId = g_platText.GuidFromString(braced.c_str());
    result.ImageFile = ReadTextList(doc, "ImageFile");
    result.ImageData = ReadTextList(doc, "ImageData");
    return result;
}

void HandleSignResult(const VlqxString& text) {
    // Read once: a host thread may clear the callback while the text is decoded.
    const SignResultCallback callback = g_pfnSignResult.load(std::memory_order_acquire);
    if (callback == nullptr && !ResultHandlerStored()) {
        SignResultArrived();
        return;
    }
    SignResult result = DecodeSignResult(text);
    SignResultArrived();
    // What the host's own code raises is not a decoding failure, and must not end the thread.
    try {
        if (callback != nullptr)
            callback(result.ErrorCode, result.SessionId, std::move(result.ImageFile),
                     std::move(result.ImageData));
        else
            CallResultHandler(result);
    } catch (const std::exception& e) {
        TraceLine("HandleSignResult() the host's handler raised: ", std::string(e.what()));
    } catch (...) {
        TraceLine("HandleSignResult() the host's handler raised.");
    }
}
