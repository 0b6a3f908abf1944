/* host_session.c: a plain C host that runs one whole signing session through the C interface
   against the product's companion with its simulated pad, and checks what it receives: the
   image (a PNG of the asked size, as data and as file), the pen data, the session's GUID in
   the file names, and the trace lines. Run where Wrapper/ holds the companion, which it names
   as the companion's folder; exit code 0 only when every check held. It uses no C runtime function,
   only the library and host_io. */
#include <stdatomic.h>
#include <stdint.h>

#include "host_io.h"
#include "vlqx7310.h"

#ifndef HOST_LABEL
#define HOST_LABEL "c"
#endif

enum { kWidth = 320, kHeight = 160, kMaxText = 8192, kPath = 520 };

static const char kPen[] =
    "20.00 30.00 0.500 0\n"
    "60.00 80.00 0.900 8\n"
    "120.00 40.00 0.700 16\n"
    "\n"
    "200.00 100.00 1.000 200\n"
    "260.00 120.00 0.400 208\n";

/* What the handler copied; the arrays it got are valid for its call only. */
static struct {
    int32_t code;
    VlqxGuid session;
    uint32_t fileCount, dataCount;
    int endsInNull;
    void* context;
    VlqxChar files[2][kPath];
    VlqxChar data[2][kMaxText];
} g_result;
static atomic_int g_arrived;
static atomic_int g_traceLines;
static atomic_int g_sawStartLine;
static int g_failures;

static size_t Length(const VlqxChar* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

static void Copy(VlqxChar* target, size_t capacity, const VlqxChar* source) {
    size_t i = 0;
    for (; source[i] != 0 && i + 1 < capacity; ++i) target[i] = source[i];
    target[i] = 0;
}

static void Append(VlqxChar* target, size_t capacity, const char* ascii) {
    size_t i = Length(target);
    for (; *ascii != 0 && i + 1 < capacity; ++i) target[i] = (VlqxChar)*ascii++;
    target[i] = 0;
}

static int SameAscii(const VlqxChar* text, const char* ascii) {
    for (; *ascii != 0; ++text, ++ascii)
        if (*text != (VlqxChar)(unsigned char)*ascii) return 0;
    return *text == 0;
}

static int SameText(const VlqxChar* a, const VlqxChar* b) {
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

static int StartsWithAscii(const VlqxChar* text, const char* ascii) {
    for (; *ascii != 0; ++text, ++ascii)
        if (*text != (VlqxChar)(unsigned char)*ascii) return 0;
    return 1;
}

/* 32-bit arithmetic only: without a C runtime there is no 64-bit division. */
static void Decimal(char* out, int32_t value) {
    char digits[12];
    int n = 0;
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        digits[n++] = (char)('0' + (int)(magnitude % 10u));
        magnitude /= 10u;
    } while (magnitude != 0);
    if (value < 0) *out++ = '-';
    while (n > 0) *out++ = digits[--n];
    *out = 0;
}

static void SayText(const char* label, const VlqxChar* text) {
    char narrow[256];
    size_t i = 0;
    for (; text != NULL && text[i] != 0 && i < 255; ++i)
        narrow[i] = text[i] < 0x80 ? (char)text[i] : '?';
    narrow[i] = 0;
    HostSay2(label, narrow);
}

static void Check(int ok, const char* what) {
    if (!ok) ++g_failures;
    HostSay2(ok ? HOST_LABEL " host: ok   " : HOST_LABEL " host: FAIL ", what);
}

static void CheckCode(ResultCode code, const char* call) {
    char number[24];
    Decimal(number, code);
    HostSay2(call, number);
    SayText("  ", VLQX7310_ResultText(code));
    Check(code == RC_OK, call);
}

static void VLQX7310_CALL OnResult(void* context, int32_t code, const VlqxGuid* session,
                                   const VlqxChar* const* files, uint32_t fileCount,
                                   const VlqxChar* const* data, uint32_t dataCount) {
    uint32_t i;
    g_result.context = context;
    g_result.code = code;
    g_result.session = *session;
    g_result.fileCount = fileCount;
    g_result.dataCount = dataCount;
    g_result.endsInNull = files[fileCount] == NULL && data[dataCount] == NULL;
    for (i = 0; i < fileCount && i < 2; ++i) Copy(g_result.files[i], kPath, files[i]);
    for (i = 0; i < dataCount && i < 2; ++i) Copy(g_result.data[i], kMaxText, data[i]);
    atomic_store(&g_arrived, 1);
}

static void VLQX7310_CALL OnTrace(void* context, const char* line) {
    const char* start = "TRELM_Inital result=0";
    const char* p = line;
    const char* q = start;
    (void)context;
    while (*q != 0 && *p == *q) ++p, ++q;
    if (*q == 0 && *p == 0) atomic_store(&g_sawStartLine, 1);
    atomic_fetch_add(&g_traceLines, 1);
}

static uint32_t BigEndian(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/* The base64 text of a PNG's first 24 bytes when it is 320x160: the signature, the IHDR
   chunk's length and type, the width and the height (python3's base64 gave it). */
#define kPngHeadBase64 "iVBORw0KGgoAAAANSUhEUgAAAUAAAACg"

/* A PNG's signature and its IHDR chunk of the asked size. */
static int PngHeaderFits(const unsigned char* b, size_t size) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    int i;
    if (size < 24) return 0;
    for (i = 0; i < 8; ++i)
        if (b[i] != kSignature[i]) return 0;
    return BigEndian(b + 8) == 13 && b[12] == 'I' && b[13] == 'H' && b[14] == 'D' && b[15] == 'R' &&
           BigEndian(b + 16) == kWidth && BigEndian(b + 20) == kHeight;
}

static void Hex(char* out, uint32_t value, int digits) {
    int i;
    for (i = digits - 1; i >= 0; --i, value >>= 4) out[i] = "0123456789abcdef"[value & 15u];
    out[digits] = 0;
}

/* The GUID's 8-4-4-4-12 text, as the companion names its files. */
static void GuidText(const VlqxGuid* g, char* out) {
    int i;
    Hex(out, g->Data1, 8);
    out[8] = '-';
    Hex(out + 9, g->Data2, 4);
    out[13] = '-';
    Hex(out + 14, g->Data3, 4);
    out[18] = '-';
    Hex(out + 19, g->Data4[0], 2);
    Hex(out + 21, g->Data4[1], 2);
    out[23] = '-';
    for (i = 0; i < 6; ++i) Hex(out + 24 + 2 * i, g->Data4[2 + i], 2);
}

static void Join(VlqxChar* target, const VlqxChar* folder, const char* name) {
    const VlqxChar separator[2] = {HostPathSeparator(), 0};
    Copy(target, kPath, folder);
    Copy(target + Length(target), kPath - Length(target), separator);
    Append(target, kPath, name);
}

static void Fill(VlqxChar* field, size_t capacity, const VlqxChar* text) {
    Copy(field, capacity, text);
}

int main(void) {
    static SignParamBlock block;
    static VlqxChar here[kPath], folder[kPath], penFile[kPath], expected[kPath], wrapper[kPath];
    static VlqxChar penData[kMaxText];
    static unsigned char head[64];
    VlqxChar* text;
    int waited, context = 0;
    char guid[40], name[64];
    size_t i;

    for (waited = 0; waited < 30000 && !VLQX7310_Ready(); waited += 10) HostSleepMs(10);
    Check(VLQX7310_Ready(), "the library's window is ready");
    Check(VLQX7310_SetTrace(VLQX_TRACE_HANDLER, OnTrace, NULL) == 1, "trace lines to the host");

    Check(HostCurrentDir(here, kPath) > 0, "current directory");
    Join(folder, here, HOST_LABEL "-host-out");
    Join(penFile, here, HOST_LABEL "-host.pen");
    Check(HostMakeDir(folder), "output folder");
    Join(wrapper, here, "Wrapper");
    Check(VLQX7310_SetCompanionFolder(wrapper) == RC_OK, "the companion's folder");
    Check(HostWriteFile(penFile, kPen, sizeof kPen - 1), "pen samples file");

    CheckCode(VLQX7310_Open(2, NULL, OnResult, &context), "Open ");
    Check(atomic_load(&g_sawStartLine) == 1, "the start's trace line reached the trace handler");
    text = VLQX7310_GetVersion();
    SayText("GetVersion ", text);
    Check(text != NULL && SameAscii(text, "Velsig simulated pad 1.0"), "version text");
    VLQX7310_FreeText(text);
    text = VLQX7310_GetSerial();
    SayText("GetSerial ", text);
    Check(text != NULL && SameAscii(text, "SIM-0001"), "serial text");
    VLQX7310_FreeText(text);

    Fill(block.outputFolder, 260, folder);
    Fill(block.prompt, 128, VLQX_TEXT("Please sign"));
    Fill(block.penSamplesFile, 256, penFile);
    block.width = kWidth;
    block.height = kHeight;
    block.inkColor = 0xFF1A2B8Cu;
    block.inkWidth = 4;
    CheckCode(VLQX7310_StartSign(block), "StartSign ");
    for (waited = 0; waited < 30000 && !atomic_load(&g_arrived); waited += 10) HostSleepMs(10);
    Check(atomic_load(&g_arrived) == 1, "the result arrived");

    if (atomic_load(&g_arrived)) {
        Check(g_result.context == &context, "the handler got its context");
        Check(g_result.code == 0, "signing outcome 0");
        Check(g_result.fileCount == 2 && g_result.dataCount == 2, "two files, two data texts");
        Check(g_result.endsInNull, "both arrays end in a null");
        GuidText(&g_result.session, guid);
        HostSay2("session ", guid);
        for (i = 0; guid[i] != 0; ++i) name[i] = guid[i];
        name[i] = 0;
        Join(expected, folder, name);
        Append(expected, kPath, ".png");
        Check(SameText(g_result.files[0], expected), "the PNG file is <folder>/<session>.png");
        Join(expected, folder, name);
        Append(expected, kPath, ".pen.txt");
        Check(SameText(g_result.files[1], expected), "the pen file is <folder>/<session>.pen.txt");
        Check(StartsWithAscii(g_result.data[0], "png:" kPngHeadBase64),
              "the image data is a 320x160 PNG in base64");
        Check(PngHeaderFits(head, HostReadFile(g_result.files[0], head, sizeof head)),
              "the PNG file holds a 320x160 PNG");
        Copy(penData, kMaxText, VLQX_TEXT("pen:"));
        Append(penData, kMaxText, kPen);
        Check(SameText(g_result.data[1], penData), "the pen data are the samples signed with");
    }
    CheckCode(VLQX7310_UnInitial(), "UnInitial ");
    Check(atomic_load(&g_traceLines) > 0, "trace lines counted");
    Check(VLQX7310_SetTrace(VLQX_TRACE_STDOUT, NULL, NULL) == 1, "trace lines back on stdout");
    HostSay2(HOST_LABEL " host: ", g_failures == 0 ? "success" : "failure");
    return g_failures == 0 ? 0 : 1;
}
