/* stdcall_host.c: a host that declares the library the way a VB6/VBA or Delphi program does,
   from its own declarations, and runs a whole session with the functions that take only
   pointers and 32-bit values in the Windows API convention. It opens at once after the load,
   without waiting for the library to be ready. Run it in any folder, with the folder that holds
   the companion as its argument, or without one for Wrapper/ beside the library; exit code 0
   only when every check held. */
#include <stdatomic.h>
#include <stdint.h>

#include "host_io.h"

#if defined(_WIN32)
#define HOST_CALL __stdcall
#define HOST_IMPORT __declspec(dllimport)
#else
#define HOST_CALL
#define HOST_IMPORT
#endif

enum {
    kWidth = 200,
    kHeight = 100,
    kPath = 520,
    kRefused = 13,
    kAlreadyOpen = 20,
    kBadArgument = 25,
    kTruncated = 26
};

/* SignParamBlock as a Type of Integer arrays and Longs lays it out: 1304 bytes. */
typedef struct {
    HostChar outputFolder[260];
    HostChar prompt[128];
    int32_t width, height;
    uint32_t inkColor;
    int32_t inkWidth;
    HostChar penSamplesFile[256];
} Block;
_Static_assert(sizeof(Block) == 1304, "the block as the library reads it");

typedef void(HOST_CALL* Handler)(void* context, int32_t code, const void* session,
                                 const HostChar* const* files, uint32_t fileCount,
                                 const HostChar* const* data, uint32_t dataCount);

HOST_IMPORT int32_t HOST_CALL VLQX7310_SetCompanionFolder(const HostChar* folder);
HOST_IMPORT int32_t HOST_CALL VLQX7310_Open(int32_t type, const HostChar* logo, Handler handler,
                                            void* context);
HOST_IMPORT int32_t HOST_CALL VLQX7310_IsReady(void);
HOST_IMPORT int32_t HOST_CALL VLQX7310_ReadVersion(HostChar* buffer, int32_t capacity);
HOST_IMPORT int32_t HOST_CALL VLQX7310_ReadSerial(HostChar* buffer, int32_t capacity);
HOST_IMPORT int32_t HOST_CALL VLQX7310_Sign(const Block* params);
HOST_IMPORT int32_t HOST_CALL VLQX7310_SetLogo(const HostChar* logo);
HOST_IMPORT int32_t HOST_CALL VLQX7310_AbortSign(void);
HOST_IMPORT int32_t HOST_CALL VLQX7310_Close(void);
HOST_IMPORT const HostChar* HOST_CALL VLQX7310_ResultText(int32_t code);
HOST_IMPORT const HostChar* HOST_CALL VLQX7310_OutcomeText(int32_t outcome);

static atomic_int g_arrived;
static int32_t g_outcome = -1;
static uint32_t g_fileCount;
static void* g_context;
static int g_failures;

static void SayText(const char* label, const HostChar* text) {
    char narrow[300];
    size_t i = 0;
    for (; text != NULL && text[i] != 0 && i < 299; ++i)
        narrow[i] = text[i] < 0x80 ? (char)text[i] : '?';
    narrow[i] = 0;
    HostSay2(label, narrow);
}

static void Check(int ok, const char* what) {
    if (!ok) ++g_failures;
    HostSay2(ok ? "stdcall host: ok   " : "stdcall host: FAIL ", what);
}

static int SameAscii(const HostChar* text, const char* ascii) {
    for (; *ascii != 0; ++text, ++ascii)
        if (*text != (HostChar)(unsigned char)*ascii) return 0;
    return *text == 0;
}

static void Widen(HostChar* target, size_t capacity, const char* ascii) {
    size_t i = 0;
    for (; ascii[i] != 0 && i + 1 < capacity; ++i) target[i] = (HostChar)(unsigned char)ascii[i];
    target[i] = 0;
}

/* target holds 260 units, as the block's folder does. */
static void Join(HostChar* target, const HostChar* folder, const char* name) {
    size_t n = 0;
    for (; folder[n] != 0 && n + 2 < 260; ++n) target[n] = folder[n];
    target[n++] = HostPathSeparator();
    Widen(target + n, 260 - n, name);
}

/* The code's text through the library, so that the log tells what each number means. */
static void Code(int32_t code, int32_t expected, const char* call) {
    SayText(call, VLQX7310_ResultText(code));
    Check(code == expected, call);
}

static void HOST_CALL OnResult(void* context, int32_t code, const void* session,
                               const HostChar* const* files, uint32_t fileCount,
                               const HostChar* const* data, uint32_t dataCount) {
    (void)session, (void)files, (void)data, (void)dataCount;
    g_context = context;
    g_outcome = code;
    g_fileCount = fileCount;
    atomic_store(&g_arrived, 1);
}

int main(int argc, char** argv) {
    static HostChar companion[kPath], here[kPath], text[130], empty[1];
    static Block block;
    int first = 1, second = 2, waited;

    if (argc > 1) {
        Widen(companion, kPath, argv[1]);
        Code(VLQX7310_SetCompanionFolder(companion), 0, "SetCompanionFolder ");
    }
    Code(VLQX7310_Open(2, NULL, OnResult, &first), 0, "Open right after the load ");
    Check(VLQX7310_IsReady() == 1, "IsReady once open");
    Code(VLQX7310_Open(2, NULL, OnResult, &second), kAlreadyOpen, "a second Open ");

    Code(VLQX7310_ReadVersion(text, 4), kTruncated, "ReadVersion into 4 units ");
    Check(SameAscii(text, "Vel"), "the truncated text is the version's start");
    Code(VLQX7310_ReadVersion(NULL, 130), kBadArgument, "ReadVersion into no buffer ");
    Code(VLQX7310_ReadVersion(text, 130), 0, "ReadVersion ");
    SayText("  version ", text);
    Check(SameAscii(text, "Velsig simulated pad 1.0"), "version text");
    Code(VLQX7310_ReadSerial(text, 130), 0, "ReadSerial ");
    Check(SameAscii(text, "SIM-0001"), "serial text");
    Code(VLQX7310_SetLogo(empty), 0, "SetLogo with an empty path ");

    Check(HostCurrentDir(here, kPath) > 0, "current directory");
    Join(block.outputFolder, here, "stdcall-host-out");
    Check(HostMakeDir(block.outputFolder), "output folder");
    Widen(block.prompt, 128, "Please sign");
    block.width = kWidth;
    block.height = kHeight;
    block.inkColor = 0xFF000000u;
    block.inkWidth = 2;
    Code(VLQX7310_Sign(NULL), kBadArgument, "Sign without a block ");
    Code(VLQX7310_Sign(&block), 0, "Sign ");
    for (waited = 0; waited < 30000 && !atomic_load(&g_arrived); waited += 10) HostSleepMs(10);
    Check(atomic_load(&g_arrived) == 1, "the result arrived");
    SayText("  outcome ", VLQX7310_OutcomeText(g_outcome));
    Check(g_outcome == 0 && SameAscii(VLQX7310_OutcomeText(g_outcome), "signed"), "signed");
    Check(g_fileCount == 2, "two files");
    Check(g_context == &first, "the handler of the first Open, with its context");

    Code(VLQX7310_AbortSign(), 0, "AbortSign with nothing to abort ");
    Code(VLQX7310_Close(), 0, "Close ");
    Code(VLQX7310_ReadVersion(text, 130), kRefused, "ReadVersion after Close ");
    Check(text[0] == 0, "an empty text after a refusal");
    HostSay2("stdcall host: ", g_failures == 0 ? "success" : "failure");
    return g_failures == 0 ? 0 : 1;
}
