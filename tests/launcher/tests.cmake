# The launch tests beyond the GoogleTest program: the Windows fake runtime
# needs the system's command-line parser.
if(WIN32)
  target_link_libraries(fake_runtime PRIVATE shell32)
  target_link_options(exit_probe PRIVATE -municode)
endif()

# Interrupts from Linux to a launcher under Wine (a SIGINT runs the
# console-control handler there).
if(WIN32 AND CMAKE_CROSSCOMPILING)
  wexil_native_path(launch_fake_runtime ${CMAKE_BINARY_DIR}/tests/bin/fake_runtime.exe)
  add_test(NAME launch_wine_interrupt
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine_interrupt.sh ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh
      ${WEXIL_WINEPREFIX} $<TARGET_FILE:bare_launcher> ${launch_fake_runtime}
      ${CMAKE_BINARY_DIR}/tests/tmp/launch_wine_interrupt)
  set_tests_properties(launch_wine_interrupt PROPERTIES TIMEOUT 120)
  wexil_require_wine(launch_wine_interrupt)
endif()

# A launcher packed around the fake runtime, with a runtime option: the
# whole run sequence, from the embedded archives through the cache to the
# child.
wexil_add_launcher(packed_launcher
  RUNTIME ${CMAKE_BINARY_DIR}/tests/bin/fake_runtime${WEXIL_EXE_SUFFIX}
  BUNDLE ${CMAKE_CURRENT_LIST_DIR}/fixtures/bundle.js
  NODE_FLAGS --packed-flag=1
  OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
add_dependencies(packed_launcher fake_runtime)
add_dependencies(wexil_tests packed_launcher)

# Windows: a launcher packed around a runtime that counts its parent's
# threads, so a test sees every thread the whole run sequence leaves
# behind while the child runs.
if(WIN32)
  wexil_add_launcher(threads_launcher
    RUNTIME ${CMAKE_BINARY_DIR}/tests/bin/parent_threads${WEXIL_EXE_SUFFIX}
    BUNDLE ${CMAKE_CURRENT_LIST_DIR}/fixtures/bundle.js
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  add_dependencies(threads_launcher parent_threads)
  add_dependencies(wexil_tests threads_launcher)
endif()

# Linux without /proc: the launcher says what is missing. The words are
# the release launcher's: a sanitizer's runtime reads /proc itself and adds
# its own complaints to standard error.
if(WEXIL_UNDER_QEMU)
  wexil_add_skipped_test(launch_without_proc "qemu-user answers /proc/self/exe itself, with or without /proc")
elseif(NOT WIN32)
  add_test(NAME launch_without_proc
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/without_proc.sh ${CMAKE_BINARY_DIR}/tests/bin/packed_launcher)
  set_tests_properties(launch_without_proc PROPERTIES SKIP_RETURN_CODE 77 LABELS release_launcher)
endif()

# The launcher's full 32-bit exit code as a Windows parent sees it (from
# Linux only the low byte of a Wine process's code survives).
if(WIN32 AND CMAKE_CROSSCOMPILING)
  wexil_native_path(bare_launcher_native ${CMAKE_BINARY_DIR}/tests/bin/bare_launcher.exe)
  add_test(NAME launch_exit_probe
    COMMAND exit_probe ${bare_launcher_native} "--quiet --exit=0xC0000005")
  set_tests_properties(launch_exit_probe PROPERTIES
    ENVIRONMENT "WEXIL_TEST_RUNTIME=${launch_fake_runtime}"
    PASS_REGULAR_EXPRESSION "exit code 0xC0000005")
  wexil_require_wine(launch_exit_probe)
endif()
