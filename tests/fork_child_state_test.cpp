// What the library forgets in a forked child: another thread of the parent may have held the
// heap's lock at the fork, so the forgetting neither allocates nor frees, however much the
// parent's session had gathered.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "result/result_handler.h"
#include "session/session_state.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_heapCalls{0};

void CountHeapCall() {
    if (g_counting.load()) g_heapCalls.fetch_add(1);
}

}  // namespace

void* operator new(std::size_t size) {
    CountHeapCall();
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    CountHeapCall();
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

TEST(ForkedChildState, IsForgottenWithoutTouchingTheHeap) {
    ResetSessionState();
    // Enough owed answers to fill more than one block of any node-based queue.
    for (int i = 0; i < 1000; ++i) OweCalledOffSigning();
    ASSERT_TRUE(TakeCalledOffResult());

    g_heapCalls.store(0);
    g_counting.store(true);
    ForgetSessionInForkedChild();
    ForgetResultHandlerInForkedChild();
    g_counting.store(false);

    EXPECT_EQ(g_heapCalls.load(), 0);
    EXPECT_FALSE(TakeCalledOffResult());
    EXPECT_EQ(WaitForOwedAnswers([] { return false; }), WAIT_ANSWERED);
    ResetSessionState();
}

}  // namespace
