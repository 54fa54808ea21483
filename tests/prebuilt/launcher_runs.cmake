# A packed Linux launcher runs its runtime (the fixture shell script) from a
# fresh cache with the bundle path and the user's arguments, and ends with
# the runtime's exit code. Run with -DPROGRAM=<launcher> -DWORK=<dir>.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(round first second)
  # The second run finds the verified cache entries of the first.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WEXIL_RUNTIME_CACHE_DIR=${WORK}
      ${PROGRAM} hello
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 7 OR NOT out STREQUAL "fake runtime 2 hello\n" OR NOT err STREQUAL "")
    message(SEND_ERROR "${round} run: exit ${rc}, output [${out}], errors [${err}]")
  endif()
endforeach()
