// process_list.h: the running processes of one executable name, as the library's presence
// probe counts them, so that the demo can name what makes a start fail. One file per system.
#pragma once

#include <string>
#include <vector>

struct ListedProcess {
    unsigned long pid = 0;
    std::string path;  // UTF-8; empty when the system does not tell it
};

/// Processes whose executable's file name is name (case-insensitive on Windows), by pid.
std::vector<ListedProcess> ProcessesNamed(const std::string& name);
