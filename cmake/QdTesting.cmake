# qd_add_test(NAME name LABELS label... SOURCES file... [LIBS target...] [SERIAL])
# One GoogleTest executable whose cases become ctest tests carrying the given labels
# (unit, gpu, x11, dbus, audio, e2e), so one kind can be run alone: ctest -L gpu. The label tsan
# marks the suites that start no GPU and run threads of the program's own: the ThreadSanitizer
# build (QD_SANITIZE_THREAD, build-tsan/ in ./test) compiles and runs only those. SERIAL runs its
# cases alone: whole-program runs whose timing checks would otherwise share a small machine's
# cores with the rest of the suite.
include_guard(GLOBAL)
set_property(GLOBAL PROPERTY QD_UNIT_TEST_TARGETS "")
set_property(GLOBAL PROPERTY QD_TSAN_TEST_TARGETS "")

function(qd_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  qd_target_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${T_NAME} TEST_LIST ${T_NAME}_cases DISCOVERY_TIMEOUT 60)
  # The discovered cases get their properties from a script ctest reads after the discovery's
  # own: gtest_discover_tests writes PROPERTIES out as a flat list, so a list of labels would lose
  # all but its first element and pair the rest with the properties after it.
  set(properties_script "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake")
  file(WRITE "${properties_script}"
    "foreach(qd_case IN LISTS ${T_NAME}_cases)\n"
    "  set_tests_properties(\"\${qd_case}\" PROPERTIES LABELS \"${T_LABELS}\" TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${serial})\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_script}")
  if("unit" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY QD_UNIT_TEST_TARGETS ${T_NAME})
  endif()
  if("tsan" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY QD_TSAN_TEST_TARGETS ${T_NAME})
  endif()
endfunction()

# The sanitizer builds compile only what they run: the unit label under AddressSanitizer, the
# tsan label under ThreadSanitizer.
function(qd_finish_test_targets)
  get_property(targets GLOBAL PROPERTY QD_UNIT_TEST_TARGETS)
  add_custom_target(unit-tests)
  if(targets)
    add_dependencies(unit-tests ${targets})
  endif()
  get_property(targets GLOBAL PROPERTY QD_TSAN_TEST_TARGETS)
  add_custom_target(tsan-tests)
  if(targets)
    add_dependencies(tsan-tests ${targets})
  endif()
endfunction()
