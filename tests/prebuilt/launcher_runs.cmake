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
  # (The fixture prints how many arguments it got and the second: the
  # fence module the launcher has it load before the bundle.)
  if(NOT rc EQUAL 7 OR NOT out MATCHES "^fake runtime 4 ${WORK}/bundle-v1/fence-[0-9a-f]+\\.cjs\n$" OR NOT err STREQUAL "")
    message(SEND_ERROR "${round} run: exit ${rc}, output [${out}], errors [${err}]")
  endif()
endforeach()
