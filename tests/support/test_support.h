// test_support.h: small helpers shared by the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "text/utf.h"
#include "vlqx7310.h"

/// A UTF-16 text from UTF-8 source text.
inline VlqxString U(const std::string& utf8) { return Utf8ToUtf16(utf8); }

/// A signing's parameters: into folder (UTF-8, shorter than the field), of this size and ink.
inline SignParamBlock SignBlock(const std::string& folder, std::int32_t width, std::int32_t height,
                                std::uint32_t inkColor, std::int32_t inkWidth) {
    SignParamBlock block{};
    const VlqxString path = U(folder);
    std::copy(path.begin(), path.end(), block.outputFolder);
    block.width = width;
    block.height = height;
    block.inkColor = inkColor;
    block.inkWidth = inkWidth;
    return block;
}

/// The name a process snapshot gives the process; empty when it is not listed.
inline VlqxString SnapshotName(std::uint32_t pid) {
    void* snapshot = g_platProcesses.ProcessSnapshot();
    if (snapshot == nullptr) return VlqxString();
    VlqxString name;
    PlatProcessEntry entry;
    for (bool ok = g_platProcesses.ProcessNext(snapshot, true, &entry); ok;
         ok = g_platProcesses.ProcessNext(snapshot, false, &entry))
        if (entry.pid == pid) name = entry.exeFile;
    g_platProcesses.CloseSnapshot(snapshot);
    return name;
}

/// True while a process of that image name is listed by a process snapshot.
inline bool ProcessNamedRuns(const VlqxString& image) {
    void* snapshot = g_platProcesses.ProcessSnapshot();
    if (snapshot == nullptr) return false;
    bool found = false;
    PlatProcessEntry entry;
    for (bool ok = g_platProcesses.ProcessNext(snapshot, true, &entry); ok && !found;
         ok = g_platProcesses.ProcessNext(snapshot, false, &entry))
        found = image == entry.exeFile;
    g_platProcesses.CloseSnapshot(snapshot);
    return found;
}

/// Restores the platform tables when a test that replaced entries ends.
struct PlatformRestore {
    ~PlatformRestore() { RestorePlatformDefaults(); }
};
