// internal.h: what the process helper's two backends share with its common part.
#pragma once

#include <string>

namespace support {

/// A fresh file name in the temporary folder for one program's output.
std::string NewOutputPath();

/// Removes a program's output file, waiting up to 5 s for whoever still holds it.
void RemoveOutput(const std::string& path);

}  // namespace support
