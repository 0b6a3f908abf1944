# cmake -DREADME=FILE -DEXAMPLE=FILE [-DFENCE=LANG] -P CheckReadmeExample.cmake: fails unless the
# README shows the example file as it is, as one ```LANG block (cpp unless told).
if(NOT FENCE)
  set(FENCE cpp)
endif()
file(READ ${README} _readme)
file(READ ${EXAMPLE} _example)
string(FIND "${_readme}" "```${FENCE}\n${_example}```\n" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "${README} does not show ${EXAMPLE} as it is")
endif()
