# What `cmake --install` lays out, the same tree on both targets (`--strip` drops the debug
# information):
#   bin/                  the DLL (Windows), which needs no MinGW runtime beside it; the host's
#                         working directory; vlqx-evidence, the verifier (one static program on
#                         Windows)
#   bin/Wrapper/          the companion, found there by the library
#   lib/                  libvlqx7310.so.1 and Wrapper, a link to bin/Wrapper (elsewhere); the
#                         import libraries and the .def (Windows)
#   lib/cmake/vlqx7310/   the CMake package: target vlqx7310::vlqx7310
#   lib/pkgconfig/        vlqx7310.pc
#   include/              the public headers
include(CMakePackageConfigHelpers)

set(VLQX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vlqx7310)
set(VLQX_INSTALL_WRAPPERDIR ${CMAKE_INSTALL_BINDIR}/Wrapper)

install(TARGETS vlqx7310 EXPORT vlqx7310Targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(TARGETS companion RUNTIME DESTINATION ${VLQX_INSTALL_WRAPPERDIR})
if(TARGET vlqx-evidence)
  install(TARGETS vlqx-evidence RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET companion_pad_gtk)
  # The companion loads its on-screen pad from beside itself.
  install(TARGETS companion_pad_gtk LIBRARY DESTINATION ${VLQX_INSTALL_WRAPPERDIR})
endif()
if(WIN32)
  if(NOT VLQX_STATIC_RUNTIME)
    install(FILES ${VLQX_MINGW_RUNTIME} DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${VLQX_MINGW_RUNTIME} DESTINATION ${VLQX_INSTALL_WRAPPERDIR})
  endif()
  # For MSVC-style linkers: their import library, and the .def to make one (lib /def:).
  install(FILES ${VLQX_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME VLQX7310.def)
  if(VLQX_MSVC_IMPORT_LIB)
    install(FILES ${VLQX_MSVC_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
else()
  # The C interface looks for Wrapper/ beside the library's own file: lib/Wrapper is a link to
  # bin/Wrapper, relative, so that the tree may be moved.
  file(RELATIVE_PATH _wrapper_link /prefix/${CMAKE_INSTALL_LIBDIR} /prefix/${VLQX_INSTALL_WRAPPERDIR})
  install(CODE "file(CREATE_LINK \"${_wrapper_link}\"
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/Wrapper\" SYMBOLIC)")
endif()

install(EXPORT vlqx7310Targets NAMESPACE vlqx7310:: DESTINATION ${VLQX_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/vlqx7310Config.cmake.in
                              ${PROJECT_BINARY_DIR}/vlqx7310Config.cmake
                              INSTALL_DESTINATION ${VLQX_INSTALL_CMAKEDIR}
                              PATH_VARS CMAKE_INSTALL_BINDIR VLQX_INSTALL_WRAPPERDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vlqx7310ConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vlqx7310Config.cmake
              ${PROJECT_BINARY_DIR}/vlqx7310ConfigVersion.cmake
        DESTINATION ${VLQX_INSTALL_CMAKEDIR})

# The .pc file finds the tree from where it lies, so an installed tree can be moved.
file(RELATIVE_PATH VLQX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VLQX_PC_TO_PREFIX "${VLQX_PC_TO_PREFIX}")
if(WIN32)
  set(VLQX_PC_LIBNAME VLQX7310)
else()
  set(VLQX_PC_LIBNAME vlqx7310)
endif()
configure_file(cmake/vlqx7310.pc.in ${PROJECT_BINARY_DIR}/vlqx7310.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vlqx7310.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
