# A shipped program names none of the build machine's directories (source
# and build trees). Run with -DPROGRAM=<file> "-DPATHS=<dir>|<dir>".
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" paths "${PATHS}")
foreach(p IN LISTS paths)
  file(STRINGS ${PROGRAM} found LIMIT_COUNT 1 REGEX "${p}")
  if(found)
    message(FATAL_ERROR "${PROGRAM} names ${p}: ${found}")
  endif()
endforeach()
