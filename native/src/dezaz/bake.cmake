# The one-time environment bake and the renderer's samplers: GPU code that the render pipeline
# calls at prepare, kept as a library of its own.
add_library(qd_bake STATIC
  ${PROJECT_SOURCE_DIR}/native/src/dezaz/environment_bake.cpp
)
qd_target_defaults(qd_bake)
target_link_libraries(qd_bake PUBLIC qd_gpu qd_shaders)
