// process_child.cpp: a program for process_test to start, which shows what it was given.
//
//   process_child args ARG...   each argument on a line of its own, in brackets
//   process_child env NAME      the variable's value, or "(unset)"
//   process_child cwd           the current folder
//   process_child exit N        "out" on standard output, "err" on standard error, exit code N
//   process_child hang          sleeps for ten minutes
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on
#endif

namespace {

// The arguments as UTF-8: on Windows from the wide command line, which the narrow argv has
// passed through the ANSI code page.
std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
#if defined(_WIN32)
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    args.clear();
    for (int i = 0; wide != nullptr && i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &arg[0], n, nullptr, nullptr);
        args.push_back(arg);
    }
    LocalFree(wide);
#endif
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "args") {
        const std::vector<std::string> args = Arguments(argc, argv);
        for (std::size_t i = 2; i < args.size(); ++i) std::printf("[%s]\n", args[i].c_str());
    } else if (mode == "env" && argc > 2) {
        const char* value = std::getenv(argv[2]);
        std::printf("%s\n", value != nullptr ? value : "(unset)");
    } else if (mode == "cwd") {
        std::printf("%s\n", std::filesystem::current_path().u8string().c_str());
    } else if (mode == "exit" && argc > 2) {
        std::printf("out\n");
        std::fflush(stdout);
        std::fprintf(stderr, "err\n");
        return std::atoi(argv[2]);
    } else if (mode == "hang") {
        std::this_thread::sleep_for(std::chrono::minutes(10));
    } else {
        return 2;
    }
    return 0;
}
