// pad_module_posix.cpp: the GTK window lives in a module beside the companion, loaded only when
// the on-screen pad is asked for, so that the simulated pad starts without the toolkit.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pad_window.h"

namespace companion {

namespace {

constexpr const char* kModuleFile = "velsig_pad_gtk.so";

std::string OwnFolder() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", &path[0], path.size() - 1);
    if (n <= 0) return std::string();
    path.resize(static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

// The host's standard error is the companion's: a pad that is not available says why there,
// since its start code (101) cannot.
void Tell(const std::string& why) {
    std::fprintf(stderr, "Velsig_WPF_Wrapper: the on-screen pad is not available: %s\n",
                 why.c_str());
    std::fflush(stderr);
}

std::string EnvShown(const char* name) {
    const char* value = std::getenv(name);
    return std::string(name) + (value == nullptr ? " unset" : "=" + std::string(value));
}

PadWindowOps g_module;
bool (*g_moduleAvailable)() = nullptr;

bool ToldAvailable() {
    static const bool available = g_moduleAvailable();
    static bool told = false;
    if (!available && !told) {
        told = true;
        Tell("GTK could not open a display (" + EnvShown("DISPLAY") + ", " +
             EnvShown("WAYLAND_DISPLAY") + ")");
    }
    return available;
}

const PadWindowOps* Load() {
    const std::string folder = OwnFolder();
    if (folder.empty()) {
        Tell("the companion's own folder cannot be read");
        return nullptr;
    }
    // Never closed: GTK cannot be unloaded.
    void* module = dlopen((folder + kModuleFile).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* error = dlerror();
        Tell(error != nullptr ? error : folder + kModuleFile + " cannot be loaded");
        return nullptr;
    }
    typedef const PadWindowOps* (*Entry)();
    const Entry entry = reinterpret_cast<Entry>(dlsym(module, "VelsigPadWindow"));
    const PadWindowOps* ops = entry != nullptr ? entry() : nullptr;
    if (ops == nullptr) {
        Tell(folder + kModuleFile + " has no VelsigPadWindow");
        return nullptr;
    }
    g_module = *ops;
    g_moduleAvailable = ops->Available;
    g_module.Available = ToldAvailable;
    return &g_module;
}

}  // namespace

const PadWindowOps* LoadPadWindow() {
    static const PadWindowOps* const ops = Load();
    return ops;
}

}  // namespace companion
