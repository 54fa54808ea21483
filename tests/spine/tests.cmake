# The spine's tests beyond the GoogleTest program: the Windows fake runtime
# needs the system's command-line parser, and the harness that starts
# helper programs with exact command lines is per platform.
if(WIN32)
  target_link_libraries(fake_runtime PRIVATE shell32)
  target_link_options(exit_probe PRIVATE -municode)
endif()
target_sources(wexil_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/harness_${WEXIL_PLATFORM}.cpp)
