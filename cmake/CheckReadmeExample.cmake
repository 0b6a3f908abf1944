# cmake -DREADME=FILE -DEXAMPLE=FILE -P CheckReadmeExample.cmake: fails unless the README shows
# the example file as it is, as one ```cpp block.
file(READ ${README} _readme)
file(READ ${EXAMPLE} _example)
string(FIND "${_readme}" "```cpp\n${_example}```\n" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "${README} does not show ${EXAMPLE} as it is")
endif()
