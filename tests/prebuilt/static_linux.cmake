# A Linux launcher must run without any shared library.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND file -b ${PROGRAM} OUTPUT_VARIABLE kind RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT kind MATCHES "statically linked" OR kind MATCHES "interpreter")
  message(FATAL_ERROR "${PROGRAM} is not a static executable: ${kind}")
endif()
