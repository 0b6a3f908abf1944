// stdout_binary_win32.cpp: without this, the C runtime turns every LF of the content into CRLF.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "stdout_binary.h"

void SetStdoutBinary() { _setmode(_fileno(stdout), _O_BINARY); }
