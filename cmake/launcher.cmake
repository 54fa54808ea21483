# Launchers: the prebuilt launcher of this tree's target, and applications
# packed into copies of it by the npm packer (packages/wexil).
#
#   wexil_add_prebuilt_launcher()
#     The executable wexil-launcher (wexil-launcher.exe on Windows):
#     src/launcher/main.cpp and wexil_core, no application. Linked fully
#     static, stripped, with nothing of the build (paths, times) in its bytes.
#     WEXIL_STATIC_LAUNCHERS OFF (the sanitize preset: the sanitizers'
#     runtimes are shared libraries) links it dynamically on Linux instead.
#
#   wexil_add_launcher(<name> RUNTIME <file> BUNDLE <file> [LIBS_DIR <dir>]
#                      [NODE_FLAGS <flag>...] [OUTPUT_DIRECTORY <dir>]
#                      [STRIP_RUNTIME_SYMBOLS])
#     The target <name>, which runs `wexil pack` on wexil-launcher with these
#     inputs into <dir>/<name>[.exe] (default: launchers/ in the current
#     binary directory; the directory of a target cannot hold a file of its
#     name). STRIP_RUNTIME_SYMBOLS (Linux) packs the runtime without its
#     symbol table.
#     The file's path is in the target property WEXIL_LAUNCHER_FILE.
#
# The packer runs from a copy of packages/wexil in the build tree, with its
# dependencies installed by npm from the lock file, and keeps its cache of
# compressed runtimes in the build tree too.

option(WEXIL_STATIC_LAUNCHERS "Link Linux launchers fully static" ON)

set(WEXIL_ROOT_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH WEXIL_ROOT_DIR)
find_program(WEXIL_HOST_NODE node)
find_program(WEXIL_HOST_NPM npm)

function(wexil_add_prebuilt_launcher)
  add_executable(wexil-launcher ${WEXIL_ROOT_DIR}/src/launcher/main.cpp)
  target_link_libraries(wexil-launcher PRIVATE wexil_core)
  target_compile_options(wexil-launcher PRIVATE ${WEXIL_WARNINGS}
    -ffile-prefix-map=${CMAKE_BINARY_DIR}=.
    -ffile-prefix-map=${WEXIL_ROOT_DIR}=.)
  # Stripped: no symbols or debug data that could carry build paths. The
  # Linux launcher is fully static like the Windows one (the toolchain file
  # adds -static and --no-insert-timestamp there).
  target_link_options(wexil-launcher PRIVATE -s)
  if(NOT WIN32 AND WEXIL_STATIC_LAUNCHERS)
    target_link_options(wexil-launcher PRIVATE -static)
  endif()
endfunction()

# The packer's copy in the build tree, ready to run: the target
# wexil_packer and the property WEXIL_PACKER_SCRIPT.
function(wexil_prepare_packer)
  if(TARGET wexil_packer)
    return()
  endif()
  if(NOT WEXIL_HOST_NODE OR NOT WEXIL_HOST_NPM)
    message(FATAL_ERROR "wexil_add_launcher: node and npm are needed on the build machine (run scripts/setup)")
  endif()
  set(src ${WEXIL_ROOT_DIR}/packages/wexil)
  set(dir ${CMAKE_BINARY_DIR}/wexil-packer)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${src}/bin/* ${src}/lib/*)
  set(stamp ${dir}/node_modules/.package-lock.json)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${src}/package.json ${src}/package-lock.json ${dir}/
    COMMAND ${CMAKE_COMMAND} -E chdir ${dir}
      ${WEXIL_HOST_NPM} ci --omit=dev --prefer-offline --no-audit --no-fund --loglevel=error
    DEPENDS ${src}/package.json ${src}/package-lock.json
    COMMENT "Installing the packer's dependencies"
    VERBATIM)
  set(copied "")
  foreach(f IN LISTS sources)
    file(RELATIVE_PATH rel ${src} ${f})
    list(APPEND copied ${dir}/${rel})
    add_custom_command(
      OUTPUT ${dir}/${rel}
      COMMAND ${CMAKE_COMMAND} -E copy ${f} ${dir}/${rel}
      DEPENDS ${f} ${stamp}
      VERBATIM)
  endforeach()
  add_custom_target(wexil_packer DEPENDS ${stamp} ${copied})
  set_property(GLOBAL PROPERTY WEXIL_PACKER_SCRIPT ${dir}/bin/wexil.js)
  set_property(GLOBAL PROPERTY WEXIL_PACKER_FILES ${stamp} ${copied})
endfunction()

function(wexil_add_launcher name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STRIP_RUNTIME_SYMBOLS" "RUNTIME;BUNDLE;LIBS_DIR;OUTPUT_DIRECTORY" "NODE_FLAGS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "wexil_add_launcher(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_RUNTIME OR NOT arg_BUNDLE)
    message(FATAL_ERROR "wexil_add_launcher(${name}): RUNTIME and BUNDLE are required")
  endif()
  wexil_prepare_packer()
  get_property(script GLOBAL PROPERTY WEXIL_PACKER_SCRIPT)
  get_property(packer_files GLOBAL PROPERTY WEXIL_PACKER_FILES)

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/launchers)
  if(arg_OUTPUT_DIRECTORY)
    set(dir ${arg_OUTPUT_DIRECTORY})
  endif()
  set(out ${dir}/${name}${WEXIL_EXE_SUFFIX})
  set(runtime ${arg_RUNTIME})
  set(bundle ${arg_BUNDLE})
  cmake_path(ABSOLUTE_PATH runtime BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  cmake_path(ABSOLUTE_PATH bundle BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set(args --launcher $<TARGET_FILE:wexil-launcher> --target ${WEXIL_TARGET_OS}-${WEXIL_TARGET_ARCH}
    --runtime ${runtime} --bundle ${bundle})
  set(lib_files "")
  if(DEFINED arg_LIBS_DIR)
    set(libs_dir ${arg_LIBS_DIR})
    cmake_path(ABSOLUTE_PATH libs_dir BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --libs-dir ${libs_dir})
    # Every file counts: a library added, changed or removed packs again
    # (the glob is checked again at build time).
    file(GLOB lib_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${libs_dir}/*)
    # The packer refuses links; a dangling one must reach it rather than
    # stop the build as a missing dependency.
    foreach(f IN LISTS lib_files)
      if(IS_SYMLINK ${f})
        list(REMOVE_ITEM lib_files ${f})
      endif()
    endforeach()
  endif()
  if(arg_STRIP_RUNTIME_SYMBOLS)
    list(APPEND args --strip-runtime-symbols)
  endif()
  # "--node-flag=<flag>": a runtime option starts with dashes itself.
  foreach(flag IN LISTS arg_NODE_FLAGS)
    list(APPEND args --node-flag=${flag})
  endforeach()

  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E env XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/wexil-packer-cache
      ${WEXIL_HOST_NODE} ${script} pack ${args} --out ${out}
    DEPENDS wexil-launcher $<TARGET_FILE:wexil-launcher> wexil_packer ${packer_files}
      ${runtime} ${bundle} ${lib_files}
    COMMENT "Packing ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
  set_target_properties(${name} PROPERTIES WEXIL_LAUNCHER_FILE ${out})
endfunction()
