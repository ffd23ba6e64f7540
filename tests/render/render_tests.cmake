qd_add_test(NAME render_unit_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/change_decision_test.cpp ${CMAKE_CURRENT_LIST_DIR}/png_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/glass_extent_test.cpp
  LIBS qd_render ZLIB::ZLIB)
qd_add_test(NAME render_pipeline_test LABELS gpu
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_test.cpp ${CMAKE_CURRENT_LIST_DIR}/capture_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/picture_test.cpp ${CMAKE_CURRENT_LIST_DIR}/reprepare_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kept_image_test.cpp
  LIBS qd_headless qd_app qd_test_support ZLIB::ZLIB
  TIMEOUT 600)
