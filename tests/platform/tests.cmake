# Test support of the platform tests, one file per target: planting links.
target_sources(wexil_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/links_${WEXIL_PLATFORM}.cpp)
