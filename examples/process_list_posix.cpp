// process_list_posix.cpp: /proc/PID/exe, the link the presence probe reads too; a process whose
// link cannot be read (another user's) is not counted by the probe either.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "process_list.h"

std::vector<ListedProcess> ProcessesNamed(const std::string& name) {
    std::vector<ListedProcess> found;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return found;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != 0 || pid == 0) continue;
        char target[4096];
        const ssize_t n = readlink(("/proc/" + std::string(entry->d_name) + "/exe").c_str(),
                                   target, sizeof target - 1);
        if (n <= 0) continue;
        std::string path(target, static_cast<std::size_t>(n));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        if (path.substr(path.rfind('/') + 1) == name) found.push_back(ListedProcess{pid, path});
    }
    closedir(dir);
    std::sort(found.begin(), found.end(),
              [](const ListedProcess& a, const ListedProcess& b) { return a.pid < b.pid; });
    return found;
}
