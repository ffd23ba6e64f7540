# Project code builds with warnings as errors; third-party headers come in as SYSTEM.
add_library(qd_warnings INTERFACE)
target_compile_options(qd_warnings INTERFACE -Wall -Wextra -Werror)

if(QD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QD_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Headers the build writes (lib/version.h), under the same include paths as the sources.
set(QD_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")

# Every project target: qd_target_defaults(target) sets warnings and include roots.
function(qd_target_defaults target)
  target_link_libraries(${target} PRIVATE qd_warnings)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/native/src ${PROJECT_SOURCE_DIR}
    ${QD_GENERATED_DIR})
endfunction()
