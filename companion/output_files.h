// output_files.h: a signing's files, each holding exactly the bytes the companion gives: written
// under a name of its own in the output folder, then moved to its name, never through a link
// and never over a file that another process put there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace companion {

/// The files one signing has put in place so far.
struct PlacedFiles {
    std::vector<std::filesystem::path> paths;
};

/// Writes the bytes as path and adds it to placed; false when the name exists in any form or
/// the file cannot be made, each told by a trace line (the debugger's output).
bool PlaceNewFile(PlacedFiles* placed, const std::filesystem::path& path, const void* data,
                  std::size_t n);

/// Removes every file placed, so that a failed signing leaves none of its own behind.
void RemovePlacedFiles(PlacedFiles* placed);

}  // namespace companion
