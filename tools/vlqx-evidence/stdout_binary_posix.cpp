// stdout_binary_posix.cpp: POSIX has no text mode.
#include "stdout_binary.h"

void SetStdoutBinary() {}
