/* result_window_host.c: a Win32 host with a window and a message loop that takes its sign
   results on its own UI thread: the library posts a message per result to the host's window
   (VLQX7310_SetResultWindow), and the window procedure takes the result. Two signings, against
   the product's companion with its simulated pad; the second starts from the window procedure
   once the first was taken. Run it in bin/product; exit code 0 only when every check held. */
#include <windows.h>

#include "vlqx7310.h"

enum { kResultMessage = WM_APP + 7, kTimeout = 1, kBuffer = 1 << 20, kSignings = 2 };

static DWORD g_uiThread;
static int g_failures, g_taken, g_handled;
static VlqxChar g_texts[kBuffer];
static VlqxChar g_here[MAX_PATH];

static void Say(const char* a, const char* b) {
    char line[400];
    DWORD written = 0;
    int n = 0;
    for (; *a != 0 && n < 190; ++a) line[n++] = *a;
    for (; *b != 0 && n < 396; ++b) line[n++] = *b;
    line[n++] = '\r';
    line[n++] = '\n';
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)n, &written, NULL);
}

static void Check(int ok, const char* what) {
    if (!ok) ++g_failures;
    Say(ok ? "window host: ok   " : "window host: FAIL ", what);
}

static void VLQX7310_CALL OnResult(void* context, int32_t code, const VlqxGuid* session,
                                   const VlqxChar* const* files, uint32_t fileCount,
                                   const VlqxChar* const* data, uint32_t dataCount) {
    (void)context, (void)code, (void)session, (void)files, (void)fileCount, (void)data,
        (void)dataCount;
    InterlockedIncrement((LONG*)&g_handled);
}

static ResultCode Sign(void) {
    static SignParamBlock block;
    lstrcpynW(block.outputFolder, g_here, 200);
    lstrcatW(block.outputFolder, L"\\window-host-out");
    CreateDirectoryW(block.outputFolder, NULL);
    block.width = 200;
    block.height = 100;
    block.inkColor = 0xFF000000u;
    block.inkWidth = 2;
    return VLQX7310_Sign(&block);
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kResultMessage) {
        VlqxTakenResult taken;
        const ResultCode code = VLQX7310_TakeResult(&taken, g_texts, kBuffer);
        Check(GetCurrentThreadId() == g_uiThread, "the notice came to the UI thread");
        Check(code == RC_OK, "TakeResult in the window procedure");
        Check(code == RC_OK && taken.outcome == 0 && taken.fileCount == 2 && taken.dataCount == 2 &&
                  lstrlenW(g_texts) > 4 && lstrcmpW(g_texts + lstrlenW(g_texts) - 4, L".png") == 0,
              "signed: the PNG's file first, two files, two data texts");
        if (code == RC_OK && ++g_taken < kSignings)
            Check(Sign() == RC_OK, "the next signing, started from the window procedure");
        else
            PostQuitMessage(0);
        return 0;
    }
    if (message == WM_TIMER && wParam == kTimeout) {
        Check(0, "a result within 60 s");
        PostQuitMessage(1);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int main(void) {
    WNDCLASSW windowClass;
    VlqxTakenResult taken;
    HWND window;
    MSG message;
    int waited;

    g_uiThread = GetCurrentThreadId();
    GetCurrentDirectoryW(MAX_PATH, g_here);
    ZeroMemory(&windowClass, sizeof windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(NULL);
    windowClass.lpszClassName = L"ResultWindowHost";
    Check(RegisterClassW(&windowClass) != 0, "window class");
    /* A message-only window: the prefix has no display, and a notice needs no more. */
    window = CreateWindowExW(0, L"ResultWindowHost", L"results", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                             windowClass.hInstance, NULL);
    Check(window != NULL, "the host's window");
    if (window == NULL) return 1;

    for (waited = 0; waited < 30000 && !VLQX7310_Ready(); waited += 10) Sleep(10);
    Check(VLQX7310_SetResultWindow(window, kResultMessage) == RC_OK, "SetResultWindow");
    Check(VLQX7310_Open(2, NULL, OnResult, NULL) == RC_OK, "Open");
    Check(Sign() == RC_OK, "Sign");
    SetTimer(window, kTimeout, 60000, NULL);
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    Check(g_taken == kSignings, "both results taken, in the window procedure");
    Check(g_handled == 0, "the handler got none");
    Check(VLQX7310_TakeResult(&taken, g_texts, kBuffer) == RC_NO_RESULT, "none taken twice");
    Check(VLQX7310_Close() == RC_OK, "Close");
    DestroyWindow(window);
    Say("window host: ", g_failures == 0 ? "success" : "failure");
    return g_failures == 0 ? 0 : 1;
}
