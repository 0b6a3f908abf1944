// c_api_results.cpp: the results a host takes on its own thread, through the C interface.
#include "result/result_queue.h"
#include "session/guard.h"
#include "session/session_state.h"
#include "vlqx7310.h"

extern "C" {

ResultCode VLQX7310_CALL VLQX7310_SetResultWindow(void* window, std::uint32_t message) {
    return Guarded("VLQX7310_SetResultWindow", RC_BAD_ARGUMENT, RC_NO_MEMORY, [&] {
        SetResultWindow(window, message);
        return RC_OK;
    });
}

ResultCode VLQX7310_CALL VLQX7310_QueueResults(std::int32_t on) {
    return Guarded("VLQX7310_QueueResults", RC_BAD_ARGUMENT, RC_NO_MEMORY, [&] {
        QueueResults(on != 0);
        return RC_OK;
    });
}

ResultCode VLQX7310_CALL VLQX7310_TakeResult(VlqxTakenResult* taken, VlqxChar* buffer,
                                             std::int32_t capacity) {
    return Guarded("VLQX7310_TakeResult", RC_BAD_ARGUMENT, RC_NO_MEMORY,
                   [&] { return TakeResult(0, taken, buffer, capacity); });
}

ResultCode VLQX7310_CALL VLQX7310_WaitResult(std::uint32_t timeoutMs, VlqxTakenResult* taken,
                                             VlqxChar* buffer, std::int32_t capacity) {
    return Guarded("VLQX7310_WaitResult", RC_BAD_ARGUMENT, RC_NO_MEMORY, [&] {
        if (OnMessageThread()) return RC_IN_CALLBACK;
        return TakeResult(timeoutMs, taken, buffer, capacity);
    });
}

}  // extern "C"
