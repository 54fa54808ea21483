# Launchers: the packer's generated manifest compiled around the core.
#
#   wexil_add_manifest(<name> RUNTIME <file> BUNDLE <file> [LIBS_DIR <dir>]
#                      [NODE_FLAGS <flag>...] [FUNCTION <qualified name>])
#     Runs the packer at build time into <binary dir>/<name>_manifest/ and
#     makes the object library <name>_manifest of its manifest.cpp and
#     blobs.S. FUNCTION names the accessor the manifest defines (default
#     wexil::embeddedManifest, the one main.cpp calls); another name lets a
#     test program hold several manifests. The output directory is in the
#     target property WEXIL_MANIFEST_DIR.
#
#   wexil_add_launcher(<name> RUNTIME <file> BUNDLE <file> [LIBS_DIR <dir>]
#                      [NODE_FLAGS <flag>...])
#     The launcher executable <name>: src/compiler/main.cpp, the manifest
#     <name>_manifest and wexil_core, linked fully static, stripped, with
#     nothing of the build (paths, times) in its bytes. WEXIL_STATIC_LAUNCHERS
#     OFF (the sanitize preset: the sanitizers' runtimes are shared
#     libraries) links Linux launchers dynamically instead.
#
# The manifest is for the target of this tree (WEXIL_TARGET_OS/ARCH).

option(WEXIL_STATIC_LAUNCHERS "Link Linux launchers fully static" ON)

set(WEXIL_ROOT_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH WEXIL_ROOT_DIR)

function(wexil_add_manifest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "RUNTIME;BUNDLE;LIBS_DIR;FUNCTION" "NODE_FLAGS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "wexil_add_manifest(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_RUNTIME OR NOT arg_BUNDLE)
    message(FATAL_ERROR "wexil_add_manifest(${name}): RUNTIME and BUNDLE are required")
  endif()
  get_property(packer GLOBAL PROPERTY WEXIL_PACKER)
  get_property(packer_depends GLOBAL PROPERTY WEXIL_PACKER_DEPENDS)

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_manifest)
  set(runtime ${arg_RUNTIME})
  set(bundle ${arg_BUNDLE})
  cmake_path(ABSOLUTE_PATH runtime BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  cmake_path(ABSOLUTE_PATH bundle BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set(args --target ${WEXIL_TARGET_OS}-${WEXIL_TARGET_ARCH} --runtime ${runtime} --bundle ${bundle})
  set(lib_files "")
  if(DEFINED arg_LIBS_DIR)
    set(libs_dir ${arg_LIBS_DIR})
    cmake_path(ABSOLUTE_PATH libs_dir BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --libs-dir ${libs_dir})
    # Every file counts: a library added, changed or removed re-runs the
    # packer (the glob is checked again at build time).
    file(GLOB lib_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${libs_dir}/*)
    # The packer refuses links; a dangling one must reach it rather than
    # stop the build as a missing dependency.
    foreach(f IN LISTS lib_files)
      if(IS_SYMLINK ${f})
        list(REMOVE_ITEM lib_files ${f})
      endif()
    endforeach()
  endif()
  foreach(flag IN LISTS arg_NODE_FLAGS)
    list(APPEND args --node-flag ${flag})
  endforeach()
  if(arg_FUNCTION)
    list(APPEND args --function ${arg_FUNCTION})
  endif()

  set(outputs ${out}/manifest.cpp ${out}/blobs.S ${out}/node.gz ${out}/bundle.gz
    ${out}/libs.gz ${out}/libs.tar)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${packer} ${args} --out ${out}
    DEPENDS ${packer_depends} ${runtime} ${bundle} ${lib_files}
    COMMENT "Packing ${name}"
    VERBATIM)

  add_library(${name}_manifest OBJECT ${out}/manifest.cpp ${out}/blobs.S)
  target_include_directories(${name}_manifest PRIVATE ${WEXIL_ROOT_DIR}/src)
  # blobs.S names the blobs relative to its own directory.
  target_compile_options(${name}_manifest PRIVATE
    $<$<COMPILE_LANGUAGE:ASM>:-Wa,-I${out}>
    -ffile-prefix-map=${CMAKE_BINARY_DIR}=.
    -ffile-prefix-map=${WEXIL_ROOT_DIR}=.)
  set_source_files_properties(${out}/blobs.S PROPERTIES
    OBJECT_DEPENDS "${out}/node.gz;${out}/bundle.gz;${out}/libs.gz")
  set_target_properties(${name}_manifest PROPERTIES WEXIL_MANIFEST_DIR ${out})
endfunction()

function(wexil_add_launcher name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FUNCTION" "")
  if(arg_FUNCTION)
    message(FATAL_ERROR "wexil_add_launcher(${name}): a launcher's manifest is always wexil::embeddedManifest")
  endif()
  set(main ${WEXIL_ROOT_DIR}/src/compiler/main.cpp)
  wexil_add_manifest(${name} ${ARGN})
  add_executable(${name} ${main})
  target_link_libraries(${name} PRIVATE ${name}_manifest wexil_core)
  target_compile_options(${name} PRIVATE
    -ffile-prefix-map=${CMAKE_BINARY_DIR}=.
    -ffile-prefix-map=${WEXIL_ROOT_DIR}=.)
  # Stripped: no symbols or debug data that could carry build paths. Linux
  # launchers are fully static like Windows ones (the toolchain file adds
  # -static and --no-insert-timestamp there).
  target_link_options(${name} PRIVATE -s)
  if(NOT WIN32 AND WEXIL_STATIC_LAUNCHERS)
    target_link_options(${name} PRIVATE -static)
  endif()
endfunction()
