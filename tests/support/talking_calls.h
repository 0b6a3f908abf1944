// talking_calls.h: the exported functions that talk to the companion, as one table of rows.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "vlqx7310.h"

namespace support {

/// A reply text taken and released: its characters (ASCII), or "(null)" for no text.
inline std::string Take(VlqxChar* text) {
    if (text == nullptr) return "(null)";
    std::string out;
    for (const VlqxChar* p = text; *p != 0; ++p) out.push_back(static_cast<char>(*p));
    VLQX7310_FreeText(text);
    return out;
}

struct TalkingCall {
    const char* name;       // the request's word in the companion double's scripts
    bool text;              // answers with a text; else with a result code
    std::string (*call)();  // the text as Take gives it, or the code in decimal

    /// What the call gives when it is refused with code before anything is sent.
    std::string Refused(ResultCode code) const { return text ? "(null)" : std::to_string(code); }
    /// What the call gives when its wait ended without an answer.
    std::string Unanswered() const { return text ? "" : std::to_string(RC_NO_REPLY); }
};

inline void PrintTo(const TalkingCall& call, std::ostream* out) { *out << call.name; }

/// Every exported function that talks to the companion once a session is open.
inline const std::vector<TalkingCall>& TalkingCalls() {
    static const std::vector<TalkingCall> calls = {
        {"serial", true, [] { return Take(VLQX7310_GetSerial()); }},
        {"version", true, [] { return Take(VLQX7310_GetVersion()); }},
        {"sign", false, [] { return std::to_string(VLQX7310_StartSign(SignParamBlock{})); }},
        {"logo", false,
         [] { return std::to_string(VLQX7310_SetLogoImage(VLQX_TEXT("logo.png"))); }},
        {"abort", false, [] { return std::to_string(VLQX7310_Abort()); }},
        {"uninitial", false, [] { return std::to_string(VLQX7310_UnInitial()); }},
    };
    return calls;
}

/// The table without the named rows.
inline std::vector<TalkingCall> TalkingCallsExcept(const std::string& name) {
    std::vector<TalkingCall> out;
    for (const TalkingCall& call : TalkingCalls())
        if (name != call.name) out.push_back(call);
    return out;
}

/// A test name for a row of the table (INSTANTIATE_TEST_SUITE_P's name generator).
template <typename Info>
std::string TalkingCallName(const Info& info) {
    return info.param.name;
}

}  // namespace support
