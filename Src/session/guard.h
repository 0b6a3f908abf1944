// guard.h: the one catch of the exported calls. Nothing thrown inside the library may reach a
// host: a C, Python or .NET host cannot catch it, and a C++ host of another runtime is ended.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>

/// Writes the line "CALL ended by WHY" where it can: it allocates, so it may be lost itself.
void TraceGuarded(const char* call, const char* why) noexcept;

/// Returns call()'s result; an exception that would leave it is traced and becomes noMemory
/// (std::bad_alloc, or std::length_error: a size that cannot be had at all) or badInput
/// (everything else: a text the converter refuses, above all).
template <typename Result, typename Call>
Result Guarded(const char* name, Result badInput, Result noMemory, Call&& call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        TraceGuarded(name, "not enough memory");
        return noMemory;
    } catch (const std::length_error& e) {
        TraceGuarded(name, e.what());
        return noMemory;
    } catch (const std::exception& e) {
        TraceGuarded(name, e.what());
        return badInput;
    } catch (...) {
        TraceGuarded(name, "an exception of no standard type");
        return badInput;
    }
}
