# Shared build helpers: the target's name, dependencies, the Wine emulator,
# native paths.

# The processor half of the target's name ("linux-arm64"), from the
# processor the toolchain builds for (the build machine's without a
# toolchain file). A new processor is a row here and a toolchain file.
set(WEXIL_ARCHES "x86_64=amd64;AMD64=amd64;aarch64=arm64")
set(WEXIL_TARGET_ARCH "")
foreach(row IN LISTS WEXIL_ARCHES)
  string(REPLACE "=" ";" row "${row}")
  list(GET row 0 processor)
  if(processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
    list(GET row 1 WEXIL_TARGET_ARCH)
  endif()
endforeach()
if(NOT WEXIL_TARGET_ARCH)
  message(FATAL_ERROR "no wexil target for the processor ${CMAKE_SYSTEM_PROCESSOR} (known: ${WEXIL_ARCHES})")
endif()

# zlib (static on both targets) for the payload layer; SHA-256 and random
# bytes from OpenSSL's libcrypto (static) on Linux and from BCrypt on Windows
# for the platform layer.
find_library(WEXIL_ZLIB_STATIC NAMES libz.a REQUIRED)
if(WIN32)
  set(WEXIL_SYSTEM_LIBS bcrypt advapi32)
else()
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(Threads REQUIRED)
  set(WEXIL_SYSTEM_LIBS OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS})
endif()

if(CMAKE_CROSSCOMPILING AND WIN32)
  set(WEXIL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${WEXIL_WINEPREFIX})
  set(WEXIL_EXE_SUFFIX .exe)
else()
  set(WEXIL_EXE_SUFFIX "")
endif()

# The form of a build-machine path that programs of the target see:
# Z:\... under Wine, unchanged on Linux.
function(wexil_native_path out path)
  if(WIN32)
    string(REPLACE "/" "\\" p "${path}")
    set(${out} "Z:${p}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# Linux programs of another processor run under qemu-user (the toolchain's
# emulator), which stands between them and the kernel.
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  set(WEXIL_UNDER_QEMU TRUE)
else()
  set(WEXIL_UNDER_QEMU FALSE)
endif()

# A test that cannot show what it checks on this build, reported as skipped
# with the reason.
function(wexil_add_skipped_test name why)
  add_test(NAME ${name} COMMAND sh -c "echo \"skipped: $0\" >&2; exit 77" "${why}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# Adds a CTest test that needs the Wine prefix on the Windows target.
function(wexil_require_wine test)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine)
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/launcher.cmake)
