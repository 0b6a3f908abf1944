# nlohmann/json 3.11.2 (header only), the MinGW runtime and, for the tests, GoogleTest; all from
# Debian's packages.
if(CMAKE_CROSSCOMPILING)
  # The cross build takes the same header without the Linux include directory on its path.
  set(_json_src /usr/include/nlohmann)
  if(NOT EXISTS ${_json_src}/json.hpp)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
  endif()
  file(STRINGS ${_json_src}/detail/abi_macros.hpp _json_lines
       REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
  set(_json_version "")
  foreach(_line ${_json_lines})
    string(REGEX REPLACE ".*VERSION_[A-Z]+ +([0-9]+).*" "\\1" _part "${_line}")
    list(APPEND _json_version ${_part})
  endforeach()
  string(REPLACE ";" "." _json_version "${_json_version}")
  file(COPY ${_json_src} DESTINATION ${CMAKE_BINARY_DIR}/third_party/include)
  add_library(vlqx_json INTERFACE)
  target_include_directories(vlqx_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party/include)
else()
  find_package(nlohmann_json REQUIRED CONFIG)
  set(_json_version ${nlohmann_json_VERSION})
  add_library(vlqx_json INTERFACE)
  target_link_libraries(vlqx_json INTERFACE nlohmann_json::nlohmann_json)
endif()
# Exactly this release: TestJson hands the decoder's exceptions to the host as they are, and the
# tests compare their what() texts, which have been checked against 3.11.2 (Debian 12's) only.
if(NOT _json_version VERSION_EQUAL 3.11.2)
  message(FATAL_ERROR
          "nlohmann/json 3.11.2 is required, found ${_json_version}: TestJson passes the "
          "decoder's exceptions on to the host unchanged and the tests compare their texts, "
          "which are checked against 3.11.2 only (Debian 12's nlohmann-json3-dev)")
endif()

if(CMAKE_CROSSCOMPILING)
  # Programs built with the shared runtime (the tests, the demo; the library and the companion
  # too without VLQX_STATIC_RUNTIME) need the compiler's runtime DLLs beside them under Wine.
  set(VLQX_MINGW_RUNTIME "")
  foreach(_name libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_name}
                    OUTPUT_VARIABLE _dll OUTPUT_STRIP_TRAILING_WHITESPACE)
    # The compiler echoes a name it does not know; each target has one of the two libgcc DLLs.
    if(IS_ABSOLUTE "${_dll}" AND EXISTS "${_dll}")
      list(APPEND VLQX_MINGW_RUNTIME ${_dll})
    elseif(NOT _name MATCHES "^libgcc_s_")
      message(FATAL_ERROR "MinGW runtime DLL not found: ${_name}")
    endif()
  endforeach()
  # The test programs and the demo still take the shared runtime; the product's companion needs
  # it only when the runtime is not linked in.
  set(_runtime_dirs bin bin/Wrapper bin/product)
  if(NOT VLQX_STATIC_RUNTIME)
    list(APPEND _runtime_dirs bin/product/Wrapper)
  endif()
  foreach(_dll ${VLQX_MINGW_RUNTIME})
    foreach(_dir ${_runtime_dirs})
      file(COPY ${_dll} DESTINATION ${CMAKE_BINARY_DIR}/${_dir})
    endforeach()
  endforeach()
endif()

if(VLQX_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # GoogleTest built from Debian's source package with the cross compiler.
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

# stb (header only, Debian's libstb-dev): PNG writing in the companion, reading in the tests.
# Copied, so that the cross build does not get the Linux include directory on its path.
set(_stb_src /usr/include/stb)
if(NOT EXISTS ${_stb_src}/stb_image_write.h OR NOT EXISTS ${_stb_src}/stb_image.h)
  message(FATAL_ERROR "stb_image.h or stb_image_write.h not found: install libstb-dev")
endif()
file(COPY ${_stb_src}/stb_image.h ${_stb_src}/stb_image_write.h
     DESTINATION ${CMAKE_BINARY_DIR}/third_party/stb)
add_library(vlqx_stb INTERFACE)
target_include_directories(vlqx_stb SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party/stb)

# libgcrypt (Debian's libgcrypt20-dev, libgcrypt-mingw-w64-dev): every primitive of the evidence
# module. The Windows targets take its static archives, so no crypto DLL travels with them.
add_library(vlqx_gcrypt INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_path(VLQX_GCRYPT_INCLUDE gcrypt.h)
  find_library(VLQX_GCRYPT_STATIC NAMES libgcrypt.a)
  find_library(VLQX_GPG_ERROR_STATIC NAMES libgpg-error.a)
  if(NOT VLQX_GCRYPT_INCLUDE OR NOT VLQX_GCRYPT_STATIC OR NOT VLQX_GPG_ERROR_STATIC)
    message(FATAL_ERROR "libgcrypt for MinGW not found: install libgcrypt-mingw-w64-dev")
  endif()
  # Entropy from RtlGenRandom in place of libgcrypt's system-wide gatherer, which crashes Wine's
  # server (Src/evidence/gcrypt_entropy_win32.cpp); after the archive that calls it.
  add_library(vlqx_gcrypt_entropy STATIC ${CMAKE_SOURCE_DIR}/Src/evidence/gcrypt_entropy_win32.cpp)
  # A wrap of a name the archive no longer has would quietly leave its gatherer in place.
  execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${VLQX_GCRYPT_STATIC}
                  OUTPUT_VARIABLE _gcrypt_symbols ERROR_QUIET)
  if(NOT _gcrypt_symbols MATCHES "[ _]_gcry_rndw32_gather_random\n")
    message(FATAL_ERROR "${VLQX_GCRYPT_STATIC} defines no _gcry_rndw32_gather_random: "
                        "its entropy gatherer can no longer be replaced (gcrypt_entropy_win32.cpp)")
  endif()
  # gcrypt.h lies in the MinGW root's include directory, which the cross compiler searches.
  target_link_libraries(vlqx_gcrypt INTERFACE ${VLQX_GCRYPT_STATIC} vlqx_gcrypt_entropy
                                              ${VLQX_GPG_ERROR_STATIC} ws2_32 advapi32)
  target_link_options(vlqx_gcrypt INTERFACE -Wl,--wrap=_gcry_rndw32_gather_random)
else()
  # Found by name rather than with pkg-config, whose search path a host's build may have narrowed.
  find_path(VLQX_GCRYPT_INCLUDE gcrypt.h)
  find_library(VLQX_GCRYPT_LIBRARY NAMES gcrypt)
  if(NOT VLQX_GCRYPT_INCLUDE OR NOT VLQX_GCRYPT_LIBRARY)
    message(FATAL_ERROR "libgcrypt not found: install libgcrypt20-dev")
  endif()
  target_include_directories(vlqx_gcrypt SYSTEM INTERFACE ${VLQX_GCRYPT_INCLUDE})
  target_link_libraries(vlqx_gcrypt INTERFACE ${VLQX_GCRYPT_LIBRARY})
endif()

# zlib (Debian's zlib1g-dev, libz-mingw-w64-dev): FlateDecode in the PDF module; the Windows
# targets take its static archive.
add_library(vlqx_zlib INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_library(VLQX_ZLIB_STATIC NAMES libz.a)
  if(NOT VLQX_ZLIB_STATIC)
    message(FATAL_ERROR "zlib for MinGW not found: install libz-mingw-w64-dev")
  endif()
  target_link_libraries(vlqx_zlib INTERFACE ${VLQX_ZLIB_STATIC})
else()
  find_package(ZLIB REQUIRED)
  target_link_libraries(vlqx_zlib INTERFACE ZLIB::ZLIB)
endif()

# libksba (Debian's libksba-dev, libksba-mingw-w64-dev): the certificate and the CMS SignedData
# of a PDF signature, over libgcrypt; static on the Windows targets.
add_library(vlqx_ksba INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_library(VLQX_KSBA_STATIC NAMES libksba.a)
  if(NOT VLQX_KSBA_STATIC)
    message(FATAL_ERROR "libksba for MinGW not found: install libksba-mingw-w64-dev")
  endif()
  target_link_libraries(vlqx_ksba INTERFACE ${VLQX_KSBA_STATIC} vlqx_gcrypt)
else()
  find_path(VLQX_KSBA_INCLUDE ksba.h)
  find_library(VLQX_KSBA_LIBRARY NAMES ksba)
  find_library(VLQX_GPG_ERROR_LIBRARY NAMES gpg-error)
  if(NOT VLQX_KSBA_INCLUDE OR NOT VLQX_KSBA_LIBRARY OR NOT VLQX_GPG_ERROR_LIBRARY)
    message(FATAL_ERROR "libksba not found: install libksba-dev")
  endif()
  target_include_directories(vlqx_ksba SYSTEM INTERFACE ${VLQX_KSBA_INCLUDE})
  target_link_libraries(vlqx_ksba INTERFACE ${VLQX_KSBA_LIBRARY} ${VLQX_GPG_ERROR_LIBRARY})
endif()
