# CLI11 (header only, Debian's libcli11-dev) as the target vlqx_cli11, for the tools and the
# benchmark; included by each that needs it, made once.
include_guard(GLOBAL)
add_library(vlqx_cli11 INTERFACE)
if(CMAKE_CROSSCOMPILING)
  # Copied, so that the cross build does not get the Linux include directory.
  if(NOT EXISTS /usr/include/CLI/CLI.hpp)
    message(FATAL_ERROR "CLI/CLI.hpp not found: install libcli11-dev")
  endif()
  file(COPY /usr/include/CLI DESTINATION ${CMAKE_BINARY_DIR}/third_party/cli11)
  target_include_directories(vlqx_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party/cli11)
else()
  find_package(CLI11 REQUIRED CONFIG)
  target_link_libraries(vlqx_cli11 INTERFACE CLI11::CLI11)
endif()
