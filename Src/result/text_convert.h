// text_convert.h: the result code's name for the text module's conversions.
#pragma once

#include "text/utf.h"
