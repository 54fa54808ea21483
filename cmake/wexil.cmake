# Shared build helpers: dependencies, the Wine emulator, native paths.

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

# Adds a CTest test that needs the Wine prefix on the Windows target.
function(wexil_require_wine test)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine)
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/launcher.cmake)
