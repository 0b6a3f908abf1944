/* result_poll_host.c: a C host without a window that takes its sign results on its own thread
   with VLQX7310_WaitResult, against the product's companion with its simulated pad. It fills
   the queue (each signing into a folder of its own), checks that one more signing is refused
   until a result is taken, then takes every result and checks their order by folder, that none
   comes twice, and that the handler got none; with the queue off the handler gets the next.
   Run it in bin/product; exit code 0 only when every check held. */
#include <stdatomic.h>
#include <stdint.h>

#include "host_io.h"
#include "vlqx7310.h"

enum { kPath = 520, kQueued = 16, kBuffer = 1 << 20 };

static atomic_int g_handled;
static atomic_int g_queueFull;
static int g_failures;
static VlqxChar g_texts[kBuffer];

static void Check(int ok, const char* what) {
    if (!ok) ++g_failures;
    HostSay2(ok ? "poll host: ok   " : "poll host: FAIL ", what);
}

static void Code(ResultCode code, ResultCode expected, const char* call) {
    char narrow[200];
    const VlqxChar* text = VLQX7310_ResultText(code);
    size_t i = 0;
    for (; text[i] != 0 && i < 199; ++i) narrow[i] = text[i] < 0x80 ? (char)text[i] : '?';
    narrow[i] = 0;
    HostSay2(call, narrow);
    Check(code == expected, call);
}

static void VLQX7310_CALL OnResult(void* context, int32_t code, const VlqxGuid* session,
                                   const VlqxChar* const* files, uint32_t fileCount,
                                   const VlqxChar* const* data, uint32_t dataCount) {
    (void)context, (void)code, (void)session, (void)files, (void)fileCount, (void)data,
        (void)dataCount;
    atomic_fetch_add(&g_handled, 1);
}

static void VLQX7310_CALL OnTrace(void* context, const char* line) {
    const char* full = "QueueResult() results queued=16";
    const char* p = line;
    (void)context;
    while (*full != 0 && *p == *full) ++p, ++full;
    if (*full == 0 && *p == 0) atomic_store(&g_queueFull, 1);
}

/* folder/out-N, N below 100. */
static void OutFolder(VlqxChar* target, const VlqxChar* here, int n) {
    size_t i = 0;
    const char* name = "out-";
    for (; here[i] != 0 && i + 10 < kPath; ++i) target[i] = here[i];
    target[i++] = HostPathSeparator();
    while (*name != 0) target[i++] = (VlqxChar)*name++;
    if (n >= 10) target[i++] = (VlqxChar)('0' + n / 10);
    target[i++] = (VlqxChar)('0' + n % 10);
    target[i] = 0;
}

static int StartsWith(const VlqxChar* text, const VlqxChar* start) {
    for (; *start != 0; ++text, ++start)
        if (*text != *start) return 0;
    return 1;
}

/* Signs into folder n; a signing still pending is waited out (RC_BUSY until its result). */
static ResultCode SignInto(const VlqxChar* here, int n) {
    static SignParamBlock block;
    ResultCode code = RC_BUSY;
    int waited;
    OutFolder(block.outputFolder, here, n);
    HostMakeDir(block.outputFolder);
    block.width = 200;
    block.height = 100;
    block.inkColor = 0xFF000000u;
    block.inkWidth = 2;
    for (waited = 0; waited < 30000 && code == RC_BUSY; waited += 10) {
        code = VLQX7310_Sign(&block);
        if (code == RC_BUSY) HostSleepMs(10);
    }
    return code;
}

/* Takes the next result and checks it is the signing into folder n: signed, two files, two
   data texts, the first file in that folder, the texts laid out as the header says. */
static void TakeSigning(const VlqxChar* here, int n) {
    VlqxTakenResult taken;
    VlqxChar folder[kPath];
    const VlqxChar* text = g_texts;
    uint32_t i;
    int laidOut = 1;
    Code(VLQX7310_WaitResult(30000, &taken, g_texts, kBuffer), RC_OK, "WaitResult ");
    OutFolder(folder, here, n);
    Check(taken.outcome == 0 && taken.fileCount == 2 && taken.dataCount == 2,
          "signed, two files, two data texts");
    Check(StartsWith(g_texts, folder), "the result of the signing started next, in order");
    for (i = 0; i < taken.fileCount + taken.dataCount; ++i) {
        if (*text == 0) laidOut = 0;
        while (*text != 0) ++text;
        ++text;
    }
    Check(laidOut && *text == 0 && (text - g_texts) + 1 == taken.needed,
          "each text ends in a NUL, one more NUL after the last, needed counts them all");
}

int main(void) {
    static VlqxChar here[kPath];
    VlqxTakenResult taken;
    int n, waited;

    for (waited = 0; waited < 30000 && !VLQX7310_Ready(); waited += 10) HostSleepMs(10);
    Check(HostCurrentDir(here, kPath) > 0, "current directory");
    Check(VLQX7310_SetTrace(VLQX_TRACE_HANDLER, OnTrace, NULL) == 1, "trace lines to the host");
    Code(VLQX7310_QueueResults(1), RC_OK, "QueueResults ");
    Code(VLQX7310_Open(2, NULL, OnResult, NULL), RC_OK, "Open ");

    Code(VLQX7310_TakeResult(&taken, g_texts, kBuffer), RC_NO_RESULT, "TakeResult of none ");
    Code(VLQX7310_WaitResult(50, &taken, g_texts, kBuffer), RC_NO_RESULT, "WaitResult of none ");
    Code(VLQX7310_TakeResult(NULL, g_texts, kBuffer), RC_BAD_ARGUMENT, "TakeResult into nothing ");
    Code(VLQX7310_TakeResult(&taken, NULL, 8), RC_BAD_ARGUMENT, "TakeResult into no buffer ");

    for (n = 0; n < kQueued; ++n) Code(SignInto(here, n), RC_OK, "Sign ");
    for (waited = 0; waited < 30000 && !atomic_load(&g_queueFull); waited += 10) HostSleepMs(10);
    Check(atomic_load(&g_queueFull), "sixteen results queued");
    {
        static SignParamBlock more;
        more.width = 200;
        more.height = 100;
        Code(VLQX7310_Sign(&more), RC_BUSY, "Sign with the queue full ");
    }
    Code(VLQX7310_TakeResult(&taken, NULL, 0), RC_TRUNCATED, "TakeResult asking the size ");
    Check(taken.needed > 8 && taken.fileCount == 2, "the size and counts of the first result");
    TakeSigning(here, 0);
    Code(SignInto(here, kQueued), RC_OK, "Sign once a result was taken ");
    for (n = 1; n <= kQueued; ++n) TakeSigning(here, n);
    Code(VLQX7310_WaitResult(500, &taken, g_texts, kBuffer), RC_NO_RESULT,
         "WaitResult after the last ");
    Check(atomic_load(&g_handled) == 0, "the handler got none of the queued results");

    Code(VLQX7310_QueueResults(0), RC_OK, "QueueResults off ");
    Code(SignInto(here, kQueued + 1), RC_OK, "Sign with the queue off ");
    for (waited = 0; waited < 30000 && atomic_load(&g_handled) == 0; waited += 10) HostSleepMs(10);
    Check(atomic_load(&g_handled) == 1, "the handler got the result");
    Code(VLQX7310_TakeResult(&taken, g_texts, kBuffer), RC_NO_RESULT, "nothing queued then ");
    Code(VLQX7310_Close(), RC_OK, "Close ");
    VLQX7310_SetTrace(VLQX_TRACE_STDOUT, NULL, NULL);
    HostSay2("poll host: ", g_failures == 0 ? "success" : "failure");
    return g_failures == 0 ? 0 : 1;
}
