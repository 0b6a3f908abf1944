// trace_capture.h: the library's trace lines as a test sees them, taken through the library's
// own trace handler.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "vlqx7310.h"

namespace support {

/// Takes the trace lines from construction until Take (or the end of the scope), then gives
/// them back to standard output, the default. The lines of every thread count, in the order
/// they were written.
class TraceCapture {
  public:
    TraceCapture() {
        if (VLQX7310_SetTrace(VLQX_TRACE_HANDLER, Collect, this) != 1)
            ADD_FAILURE() << "the trace handler was refused";
    }
    ~TraceCapture() {
        if (active_) Take();
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    /// The lines so far, each with its end of line, as standard output would have shown them.
    std::string Take() {
        if (active_) VLQX7310_SetTrace(VLQX_TRACE_STDOUT, nullptr, nullptr);
        active_ = false;
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const std::string& line : lines_) text += line + "\n";
        return text;
    }

    /// The lines so far, each without its end; the capture goes on.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    /// Forgets the lines so far; the capture goes on.
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

  private:
    static void VLQX7310_CALL Collect(void* context, const char* line) {
        auto* self = static_cast<TraceCapture*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back(line);
    }

    bool active_ = true;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace support
