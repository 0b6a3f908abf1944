# cmake -DREADME=FILE -DSOURCE=DIR -DWORK=DIR -P CheckReadmeBuild.cmake: runs the README's
# indented mcs lines, as they are written, in a copy of DIR made at WORK; fails unless each
# succeeds and at least one is there.
file(STRINGS ${README} _lines REGEX "^    mcs ")
list(LENGTH _lines _count)
if(_count EQUAL 0)
  message(FATAL_ERROR "${README} has no mcs line")
endif()
file(REMOVE_RECURSE ${WORK})
file(COPY ${SOURCE}/ DESTINATION ${WORK} PATTERN tests EXCLUDE)
foreach(_line IN LISTS _lines)
  string(STRIP "${_line}" _line)
  execute_process(COMMAND sh -c "${_line}" WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _rc
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "the README's line failed: ${_line}\n${_out}")
  endif()
  message(STATUS "built: ${_line}")
endforeach()
