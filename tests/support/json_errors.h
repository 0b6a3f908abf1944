// json_errors.h: which exception a decoding step raised, so tests can compare it with a row.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace support {

enum JsonErrorKind { NONE, PARSE, TYPE, OUT_OF_RANGE, RANGE, OTHER };

struct JsonError {
    JsonErrorKind kind = NONE;
    int id = 0;  // the JSON library's error id; 0 for the others
    std::string what;
};

/// Runs step and classifies what it threw. Nothing escapes: a wrong exception type shows up as
/// OTHER instead of ending the test run.
template <typename Step>
JsonError CatchJsonError(Step&& step) {
    JsonError r;
    try {
        step();
    } catch (const nlohmann::json::parse_error& e) {
        r.kind = PARSE, r.id = e.id, r.what = e.what();
    } catch (const nlohmann::json::type_error& e) {
        r.kind = TYPE, r.id = e.id, r.what = e.what();
    } catch (const nlohmann::json::out_of_range& e) {
        r.kind = OUT_OF_RANGE, r.id = e.id, r.what = e.what();
    } catch (const std::range_error& e) {
        r.kind = RANGE, r.what = e.what();
    } catch (const std::exception& e) {
        r.kind = OTHER, r.what = e.what();
    }
    return r;
}

}  // namespace support
