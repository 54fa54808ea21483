# The cache's tests beyond unit level.
#
# Launchers packed around the fake runtime, for the tests that
# run several real launchers at once or kill one in the middle of a build:
#   cache_launcher      the fake runtime as it is
#   cache_launcher_big  the fake runtime followed by 128 MiB of zeros (a
#                       program ignores trailing bytes), so that inflating it
#                       takes long enough to be interrupted
# Both land in tests/bin beside the helpers.
set(cache_fake_runtime ${CMAKE_BINARY_DIR}/tests/bin/fake_runtime${WEXIL_EXE_SUFFIX})
set(cache_big_runtime ${CMAKE_BINARY_DIR}/tests/cache_big_runtime${WEXIL_EXE_SUFFIX})
add_custom_command(
  OUTPUT ${cache_big_runtime}
  COMMAND sh -c "cat \"$1\" > \"$2\" && head -c 134217728 /dev/zero >> \"$2\" && chmod 755 \"$2\""
    sh ${cache_fake_runtime} ${cache_big_runtime}
  DEPENDS fake_runtime ${cache_fake_runtime}
  COMMENT "Padding the fake runtime for the cache tests"
  VERBATIM)

wexil_add_launcher(cache_launcher
  RUNTIME ${cache_fake_runtime}
  BUNDLE ${CMAKE_CURRENT_LIST_DIR}/fixtures/bundle.js
  OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
wexil_add_launcher(cache_launcher_big
  RUNTIME ${cache_big_runtime}
  BUNDLE ${CMAKE_CURRENT_LIST_DIR}/fixtures/bundle.js
  OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
foreach(l cache_launcher cache_launcher_big)
  add_dependencies(${l} fake_runtime)
  add_dependencies(wexil_tests ${l})
endforeach()

# A directory link inside a staging directory, planted from the build
# machine (Wine cannot make Windows links, but shows a Linux link to a
# directory as a reparse point). The tests in CacheLinks use it only when
# run by this CTest entry; as discovered GoogleTest tests they skip, so the
# two never race for the planted tree.
set(cache_links ${CMAKE_BINARY_DIR}/tests/tmp/cache-links)
add_test(NAME cache_plant_links
  COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1/outside/sub\" \"$1/domain/$2.staging-1\" && echo keep > \"$1/outside/keep\" && echo keep > \"$1/outside/sub/keep\" && ln -s ../../outside \"$1/domain/$2.staging-1/dirlink\" && ln -s ../outside \"$1/domain/$2.staging-2\""
    sh ${cache_links} 7777777777777777777777777777777777777777777777777777777777777777)
set_tests_properties(cache_plant_links PROPERTIES FIXTURES_SETUP cache_links)
add_test(NAME cache_links
  COMMAND wexil_tests --gtest_filter=CacheLinks.*)
set_tests_properties(cache_links PROPERTIES FIXTURES_REQUIRED cache_links
  ENVIRONMENT WEXIL_CACHE_LINKS_PLANTED=1
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
wexil_require_wine(cache_links)

# Cache roots around the longest path the system allows (Windows without
# long-path awareness: 259 characters; Linux: PATH_MAX less one).
if(WIN32)
  add_test(NAME cache_long_root COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/long_root.sh
    --launcher $<TARGET_PROPERTY:cache_launcher,WEXIL_LAUNCHER_FILE> --work ${CMAKE_BINARY_DIR}/tests/tmp/long-root --limit 259
    --wine-run ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh --wine-prefix ${WEXIL_WINEPREFIX})
  wexil_require_wine(cache_long_root)
else()
  add_test(NAME cache_long_root COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/long_root.sh
    --launcher $<TARGET_PROPERTY:cache_launcher,WEXIL_LAUNCHER_FILE> --work ${CMAKE_BINARY_DIR}/tests/tmp/long-root --limit 4095)
endif()

# Linux: a launcher whose runtime needs a shared library from the entry's
# "lib" directory, found only through LD_LIBRARY_PATH (no rpath).
if(NOT WIN32)
  set(cache_libs_dir ${CMAKE_BINARY_DIR}/tests/cache-libs)
  add_library(cachegreeting SHARED ${CMAKE_CURRENT_LIST_DIR}/fixtures/greeting.cpp)
  set_target_properties(cachegreeting PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${cache_libs_dir})
  add_executable(cache_lib_runtime ${CMAKE_CURRENT_LIST_DIR}/fixtures/lib_runtime.cpp)
  target_link_libraries(cache_lib_runtime PRIVATE cachegreeting)
  set_target_properties(cache_lib_runtime PROPERTIES
    SKIP_BUILD_RPATH TRUE
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/cache-runtime)
  file(MAKE_DIRECTORY ${cache_libs_dir})
  wexil_add_launcher(cache_lib_launcher
    RUNTIME ${CMAKE_BINARY_DIR}/tests/cache-runtime/cache_lib_runtime
    BUNDLE ${CMAKE_CURRENT_LIST_DIR}/fixtures/bundle.js
    LIBS_DIR ${cache_libs_dir}
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  # The library directory is empty when CMake first reads it, so the packer
  # is ordered after the library by target dependencies.
  add_dependencies(cache_lib_launcher cachegreeting cache_lib_runtime)
  add_dependencies(wexil_tests cache_lib_launcher)
endif()
