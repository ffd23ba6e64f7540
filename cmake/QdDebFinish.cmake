# Runs inside CPack after the install layout is staged and before the .deb is made, for what
# Debian expects of a package and a plain `cmake --install` does not need: manual pages
# compressed reproducibly (gzip -n keeps no name or time stamp), and the prebuilt runtime without
# its debugging sections (CPack strips only what the project builds).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

find_program(gzip_program gzip REQUIRED)
file(GLOB pages "${root}/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  run("${gzip_program}" -9nf "${page}")
endforeach()

find_program(strip_program strip REQUIRED)
file(GLOB libraries "${root}/lib/quillmere-dedad/*.so*")
foreach(library IN LISTS libraries)
  run("${strip_program}" --remove-section=.comment --remove-section=.note --strip-unneeded
      "${library}")
endforeach()
