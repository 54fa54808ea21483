# What the sample launchers need from outside the tree, prepared once per
# configure and shared by examples/ and the end-to-end tests (which are read
# first): a real Node.js runtime for this target from the npm registry, and
# node and npm on the build machine for the bundler.
#
#   wexil_sample_prepare()
#     Sets the global properties WEXIL_SAMPLE_PROBLEM (empty when the sample
#     can be built, else why not), WEXIL_SAMPLE_RUNTIME (the runtime for this
#     target) and WEXIL_HOST_NODE (node on the build machine).
include_guard(GLOBAL)

option(WEXIL_BUILD_EXAMPLES "Build the sample agent launcher (fetches Node.js from the npm registry)" ON)
set(WEXIL_SAMPLE_NODE_VERSION 22.23.3 CACHE STRING
  "Node.js version the sample launchers carry (newer Windows builds do not start under Wine 8)")
set(WEXIL_NODE_DIST_DIR ${CMAKE_BINARY_DIR}/node-dist CACHE PATH
  "Where runtimes fetched from the npm registry are kept")
find_program(WEXIL_HOST_NODE node)
find_program(WEXIL_HOST_NPM npm)

function(wexil_sample_prepare)
  get_property(done GLOBAL PROPERTY WEXIL_SAMPLE_PREPARED)
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY WEXIL_SAMPLE_PREPARED TRUE)
  set(problem "")
  set(runtime "")
  if(NOT WEXIL_BUILD_EXAMPLES)
    set(problem "WEXIL_BUILD_EXAMPLES is off")
  elseif(NOT WEXIL_HOST_NODE OR NOT WEXIL_HOST_NPM)
    set(problem "node and npm are needed on the build machine (run scripts/setup)")
  else()
    execute_process(
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-node ${WEXIL_TARGET_OS}-${WEXIL_TARGET_ARCH}
              ${WEXIL_SAMPLE_NODE_VERSION} ${WEXIL_NODE_DIST_DIR}
      OUTPUT_VARIABLE runtime ERROR_VARIABLE err RESULT_VARIABLE rc
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      set(problem "${err}")
      set(runtime "")
    endif()
  endif()
  if(problem)
    message(WARNING "The sample agent launcher is not built: ${problem}")
  endif()
  set_property(GLOBAL PROPERTY WEXIL_SAMPLE_PROBLEM "${problem}")
  set_property(GLOBAL PROPERTY WEXIL_SAMPLE_RUNTIME "${runtime}")
endfunction()
