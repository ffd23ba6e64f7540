# The render pipeline: DezazPipeline and the pieces it owns. Shares the scene model's folder.
set(render_dir ${PROJECT_SOURCE_DIR}/native/src/dezaz)
add_library(qd_render STATIC
  ${render_dir}/change_decision.cpp
  ${render_dir}/gpu_objects.cpp
  ${render_dir}/pipeline_prepare.cpp
  ${render_dir}/screen_targets.cpp
  ${render_dir}/frame_encoding.cpp
  ${render_dir}/frame_capture.cpp
  ${render_dir}/png.cpp)
qd_target_defaults(qd_render)
target_link_libraries(qd_render PUBLIC qd_scene qd_shaders qd_gpu qd_bake qd_state qd_audio
  PRIVATE ZLIB::ZLIB)
