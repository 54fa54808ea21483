# Test support of the platform tests, one file per target: planting links
# and running a helper program as a real child process with pipes.
target_sources(wexil_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/links_${WEXIL_PLATFORM}.cpp
  ${CMAKE_CURRENT_LIST_DIR}/child_${WEXIL_PLATFORM}.cpp)
