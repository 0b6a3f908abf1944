// output_files.cpp: the output files through the companion's platform table.
#include "output_files.h"

#include <atomic>
#include <exception>
#include <string>

#include "platform/companion_ops.h"
#include "text/utf.h"

namespace companion {
namespace {

constexpr int kTemporaryTries = 4;

VlqxString Units(const std::filesystem::path& path) {
    const std::u16string units = path.u16string();
    return VlqxString(units.begin(), units.end());
}

void Trace(const std::string& text) {
    g_platText.DebugOutput(Utf8ToUtf16Lenient("Velsig_WPF_Wrapper: " + text).c_str());
}

// A name no other signing of this process uses; another process's file of that name only
// costs a try.
std::filesystem::path TemporaryName(const std::filesystem::path& path) {
    static std::atomic<unsigned> s_count{0};
    const std::string tag = std::to_string(g_platThreads.TickMs()) + "-" +
                            std::to_string(s_count.fetch_add(1, std::memory_order_relaxed));
    return path.parent_path() /
           std::filesystem::u8path("." + path.filename().u8string() + "." + tag + ".part");
}

bool WriteTemporary(const VlqxString& name, const void* data, std::size_t n) {
    bool exists = false;
    void* file = g_platCompanion.CreateNewFile(name.c_str(), &exists);
    if (file == nullptr) return false;
    const bool written = g_platCompanion.WriteNewFile(file, data, n);
    if (g_platCompanion.CloseNewFile(file) && written) return true;
    g_platCompanion.RemoveName(name.c_str());
    return false;
}

}  // namespace

bool PlaceNewFile(PlacedFiles* placed, const std::filesystem::path& path, const void* data,
                  std::size_t n) {
    VlqxString target, temporary;
    try {
        target = Units(path);
        for (int i = 0; i < kTemporaryTries && temporary.empty(); ++i) {
            const VlqxString name = Units(TemporaryName(path));
            if (WriteTemporary(name, data, n)) temporary = name;
        }
    } catch (const std::exception&) {
        temporary.clear();
    }
    if (temporary.empty()) {
        Trace("cannot write " + path.u8string() + ": the signing ends with 5");
        return false;
    }
    bool exists = false;
    if (!g_platCompanion.MoveNoReplace(temporary.c_str(), target.c_str(), &exists)) {
        g_platCompanion.RemoveName(temporary.c_str());
        Trace(path.u8string() +
              (exists ? " exists already and is left as it is" : " cannot be put in place") +
              ": the signing ends with 5");
        return false;
    }
    placed->paths.push_back(path);
    return true;
}

void RemovePlacedFiles(PlacedFiles* placed) {
    for (const std::filesystem::path& path : placed->paths) {
        try {
            g_platCompanion.RemoveName(Units(path).c_str());
        } catch (const std::exception&) {
        }
    }
    placed->paths.clear();
}

}  // namespace companion
