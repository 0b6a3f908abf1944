# What a build that takes this tree in with add_subdirectory gets to run its hosts:
#   vlqx7310_COMPANION_DIR          the folder holding the companion (Velsig_WPF_Wrapper.exe),
#                                   as VLQX7310_SetCompanionFolder takes it
#   vlqx7310_copy_companion(target) copies that folder as Wrapper/ beside the target's file
#                                   (with the DLL, on Windows), where the library's exports and
#                                   the Windows shell look for it
set(vlqx7310_COMPANION_DIR ${VLQX_PRODUCT_DIR}/Wrapper CACHE INTERNAL
    "the folder holding the companion of the library's build tree")

function(vlqx7310_copy_companion target)
  set(_copy ${CMAKE_COMMAND} -E copy_directory ${vlqx7310_COMPANION_DIR}
            $<TARGET_FILE_DIR:${target}>/Wrapper)
  if(WIN32)
    list(APPEND _copy COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vlqx7310>
                              $<TARGET_FILE_DIR:${target}>)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD COMMAND ${_copy} VERBATIM)
  add_dependencies(${target} companion)
endfunction()
