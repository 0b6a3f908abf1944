// pad_module_posix.cpp: the GTK window lives in a module beside the companion, loaded only when
// the on-screen pad is asked for, so that the simulated pad starts without the toolkit.
#include <dlfcn.h>
#include <unistd.h>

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

const PadWindowOps* Load() {
    const std::string folder = OwnFolder();
    if (folder.empty()) return nullptr;
    // Never closed: GTK cannot be unloaded.
    void* module = dlopen((folder + kModuleFile).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    typedef const PadWindowOps* (*Entry)();
    const Entry entry = reinterpret_cast<Entry>(dlsym(module, "VelsigPadWindow"));
    return entry != nullptr ? entry() : nullptr;
}

}  // namespace

const PadWindowOps* LoadPadWindow() {
    static const PadWindowOps* const ops = Load();
    return ops;
}

}  // namespace companion
