# The spine's tests beyond the GoogleTest program: the Windows fake runtime
# needs the system's command-line parser, and the harness that starts
# helper programs with exact command lines is per platform.
if(WIN32)
  target_link_libraries(fake_runtime PRIVATE shell32)
  target_link_options(exit_probe PRIVATE -municode)
endif()
target_sources(wexil_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/harness_${WEXIL_PLATFORM}.cpp)

# Interrupts from Linux to a launcher under Wine (a SIGINT runs the
# console-control handler there).
if(WIN32 AND CMAKE_CROSSCOMPILING)
  wexil_native_path(spine_fake_runtime ${CMAKE_BINARY_DIR}/tests/bin/fake_runtime.exe)
  add_test(NAME spine_wine_interrupt
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine_interrupt.sh ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh
      ${WEXIL_WINEPREFIX} $<TARGET_FILE:spine_launcher> ${spine_fake_runtime}
      ${CMAKE_BINARY_DIR}/tests/tmp/spine_wine_interrupt)
  set_tests_properties(spine_wine_interrupt PROPERTIES TIMEOUT 120)
  wexil_require_wine(spine_wine_interrupt)
endif()

# A launcher packed around the fake runtime, with a runtime
# option: the whole run sequence, from the embedded archives through the
# cache to the child.
if(COMMAND wexil_add_launcher AND EXISTS ${WEXIL_ROOT_DIR}/src/compiler/main.cpp)
  wexil_add_launcher(spine_packed
    RUNTIME ${CMAKE_BINARY_DIR}/tests/bin/fake_runtime${WEXIL_EXE_SUFFIX}
    BUNDLE ${CMAKE_CURRENT_LIST_DIR}/fixtures/bundle.js
    NODE_FLAGS --spine-flag=1
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  add_dependencies(spine_packed fake_runtime)
  add_dependencies(wexil_tests spine_packed)
  target_compile_definitions(wexil_tests PRIVATE WEXIL_SPINE_PACKED=1)
endif()

# The launcher's full 32-bit exit code as a Windows parent sees it (from
# Linux only the low byte of a Wine process's code survives).
if(WIN32 AND CMAKE_CROSSCOMPILING)
  wexil_native_path(spine_launcher_native ${CMAKE_BINARY_DIR}/tests/bin/spine_launcher.exe)
  add_test(NAME spine_exit_probe
    COMMAND exit_probe ${spine_launcher_native} "--quiet --exit=0xC0000005")
  set_tests_properties(spine_exit_probe PROPERTIES
    ENVIRONMENT "WEXIL_TEST_RUNTIME=${spine_fake_runtime}"
    PASS_REGULAR_EXPRESSION "exit code 0xC0000005")
  wexil_require_wine(spine_exit_probe)
endif()
