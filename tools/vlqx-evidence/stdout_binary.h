// stdout_binary.h: standard output that passes bytes through unchanged.
#pragma once

void SetStdoutBinary();
