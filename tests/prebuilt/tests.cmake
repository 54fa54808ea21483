# Tests of the prebuilt launcher and of launchers packed from it.
#
# - The prebuilt launcher, with no payload or with a damaged one, says so in
#   one line (prebuilt/*_test.cpp, run from wexil_tests).
# - It is static (Linux), names nothing of the build, and on the windows
#   preset every program imports only Windows' own DLLs.
# - Two launchers packed from the same inputs are byte-identical, and a
#   packed Linux launcher runs its runtime (the fixture shell script).

# The packer's fixtures, which its own tests (packages/wexil/test) share.
set(launcher_fixtures ${CMAKE_SOURCE_DIR}/packages/wexil/test/fixtures)
set(launcher_work ${CMAKE_BINARY_DIR}/tests/tmp/launcher)
# The prebuilt launcher as the tests open it (forward slashes work on both
# targets and need no escaping in a C string).
if(WIN32)
  set(launcher_prebuilt "Z:${CMAKE_BINARY_DIR}/wexil-launcher.exe")
else()
  set(launcher_prebuilt "${CMAKE_BINARY_DIR}/wexil-launcher")
endif()
target_compile_definitions(wexil_tests PRIVATE WEXIL_PREBUILT_LAUNCHER="${launcher_prebuilt}")
add_dependencies(wexil_tests wexil-launcher)

# Nothing of the build machine's paths in the shipped bytes.
add_test(NAME launcher_no_build_paths
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:wexil-launcher>
    "-DPATHS=${CMAKE_BINARY_DIR}|${WEXIL_ROOT_DIR}"
    -P ${CMAKE_CURRENT_LIST_DIR}/no_build_paths.cmake)
set_tests_properties(launcher_no_build_paths PROPERTIES LABELS release_launcher)

foreach(copy a b)
  wexil_add_launcher(launcher_packed_${copy}
    RUNTIME ${launcher_fixtures}/runtime.bin
    BUNDLE ${launcher_fixtures}/bundle.js
    LIBS_DIR ${launcher_fixtures}/libs
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/launcher-${copy})
endforeach()
add_test(NAME launcher_packed_reproducible
  COMMAND ${CMAKE_COMMAND} -E compare_files
    $<TARGET_PROPERTY:launcher_packed_a,WEXIL_LAUNCHER_FILE>
    $<TARGET_PROPERTY:launcher_packed_b,WEXIL_LAUNCHER_FILE>)
# Tests of what only a release launcher is (static, nothing of the build in
# its bytes) carry this label; the sanitize preset, whose launchers are
# dynamic and name their own sources in the sanitizers' data, leaves them out.
if(NOT WIN32)
  add_test(NAME launcher_static
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:wexil-launcher>
      -P ${CMAKE_CURRENT_LIST_DIR}/static_linux.cmake)
  set_tests_properties(launcher_static PROPERTIES LABELS release_launcher)
  # (The fixture runtime is a shell script, so it runs on Linux only.)
  add_test(NAME launcher_packed_runs
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_PROPERTY:launcher_packed_a,WEXIL_LAUNCHER_FILE>
      -DWORK=${launcher_work}/packed_runs
      -P ${CMAKE_CURRENT_LIST_DIR}/launcher_runs.cmake)
endif()

if(WIN32 AND CMAKE_CROSSCOMPILING)
  # Every program this tree builds for Windows: wexil_tests, the helpers,
  # the prebuilt launcher, the benchmarks. Collected when the whole tree has
  # been read, so programs of directories after this one count too; packed
  # launchers are copies of the prebuilt one.
  function(wexil_launcher_collect_programs dir out_var)
    set(programs "")
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
      if(type STREQUAL "EXECUTABLE" AND NOT excluded)
        list(APPEND programs $<TARGET_FILE:${t}>)
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
      wexil_launcher_collect_programs(${sub} more)
      list(APPEND programs ${more})
    endforeach()
    set(${out_var} ${programs} PARENT_SCOPE)
  endfunction()
  function(wexil_launcher_add_imports_test script)
    wexil_launcher_collect_programs(${CMAKE_SOURCE_DIR} programs)
    list(JOIN programs "|" joined)
    add_test(NAME launcher_windows_imports
      COMMAND ${CMAKE_COMMAND} "-DPROGRAMS=${joined}" -DOBJDUMP=x86_64-w64-mingw32-objdump
        -P ${script})
  endfunction()
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
    CALL wexil_launcher_add_imports_test [[${CMAKE_CURRENT_LIST_DIR}/windows_imports.cmake]])")
endif()

# Authenticode: a signed launcher verifies and runs, and the signature
# covers its payload.
if(WIN32 AND CMAKE_CROSSCOMPILING AND TARGET cache_launcher)
  add_test(NAME launcher_signed
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/signed_windows.sh
      --launcher $<TARGET_PROPERTY:cache_launcher,WEXIL_LAUNCHER_FILE>
      --work ${launcher_work}/signed
      --wine-run ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh --wine-prefix ${WEXIL_WINEPREFIX})
  wexil_require_wine(launcher_signed)
endif()

# The reader of a packed program's version information through Windows' own
# calls; the packer's tests run it under Wine on their output.
if(WIN32)
  target_link_libraries(version_info PRIVATE version)
  target_link_options(version_info PRIVATE -municode)
endif()
