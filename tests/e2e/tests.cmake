# End-to-end tests: the sample agent compiled into a launcher with a real
# Node.js runtime (examples/), run against the sample server on loopback;
# on Linux also with the runtime packed without its symbol table, and the
# static launcher in an empty root; and the sample's own JavaScript tests on
# the build machine's node.
include(${CMAKE_SOURCE_DIR}/examples/sample.cmake)
wexil_sample_prepare()
get_property(sample_problem GLOBAL PROPERTY WEXIL_SAMPLE_PROBLEM)
set(e2e_dir ${CMAKE_CURRENT_LIST_DIR})
set(e2e_work ${CMAKE_BINARY_DIR}/tests/e2e)

if(NOT WIN32 AND WEXIL_HOST_NODE)
  file(GLOB js_tests CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/examples/agent/test/*.test.mjs
    ${CMAKE_SOURCE_DIR}/examples/server/test/*.test.mjs)
  add_test(NAME examples_js COMMAND ${WEXIL_HOST_NODE} --test ${js_tests})
  if(NOT sample_problem)
    # The built bundle too: it must start with the prelude its code needs.
    set_tests_properties(examples_js PROPERTIES
      ENVIRONMENT WEXIL_AGENT_BUNDLE=${CMAKE_BINARY_DIR}/examples/agent-bundle/bundle.js)
  endif()
endif()

if(NOT WIN32)
  add_test(NAME package_input_errors COMMAND bash ${e2e_dir}/package_errors.sh
    --repo ${CMAKE_SOURCE_DIR} --work ${e2e_work}/package_errors)
endif()

# The module fence the launcher has the runtime load first, run by the
# build machine's node (resolve hooks on a thread of their own) and by the
# sample's runtime (hooks in the thread itself).
if(NOT WIN32 AND WEXIL_HOST_NODE)
  get_property(fence_runtime GLOBAL PROPERTY WEXIL_SAMPLE_RUNTIME)
  foreach(kind IN ITEMS host runtime)
    set(fence_node ${WEXIL_HOST_NODE})
    if(kind STREQUAL "runtime")
      if(NOT fence_runtime)
        continue()
      endif()
      set(fence_node ${fence_runtime})
    endif()
    add_test(NAME fence_js_${kind} COMMAND ${WEXIL_HOST_NODE} --test ${e2e_dir}/fence.test.mjs)
    set_tests_properties(fence_js_${kind} PROPERTIES ENVIRONMENT WEXIL_FENCE_NODE=${fence_node})
  endforeach()
endif()

if(sample_problem)
  if(WEXIL_BUILD_EXAMPLES)
    # Say why instead of dropping the tests silently.
    add_test(NAME e2e_agent_flow COMMAND sh -c "echo 'the sample launcher is not built: $0' >&2; exit 77" "${sample_problem}")
    set_tests_properties(e2e_agent_flow PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  return()
endif()

# A Node parent talks to a packed application over an IPC channel.
get_property(sample_runtime GLOBAL PROPERTY WEXIL_SAMPLE_RUNTIME)
wexil_add_launcher(ipc_echo RUNTIME ${sample_runtime} BUNDLE ${e2e_dir}/fixtures/ipc_echo.js
  OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
if(WIN32)
  add_test(NAME e2e_node_ipc COMMAND bash ${e2e_dir}/node_ipc_wine.sh
    ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${WEXIL_WINEPREFIX} ${sample_runtime} ${e2e_dir}/node_ipc.mjs
    $<TARGET_PROPERTY:ipc_echo,WEXIL_LAUNCHER_FILE> ${e2e_work}/node_ipc)
  wexil_require_wine(e2e_node_ipc)
else()
  add_test(NAME e2e_node_ipc COMMAND ${WEXIL_HOST_NODE} ${e2e_dir}/node_ipc.mjs
    $<TARGET_PROPERTY:ipc_echo,WEXIL_LAUNCHER_FILE>)
endif()
set_tests_properties(e2e_node_ipc PROPERTIES TIMEOUT 120)

if(WIN32)
  add_test(NAME e2e_agent_flow COMMAND bash ${e2e_dir}/agent_flow.sh
    --launcher $<TARGET_PROPERTY:agent,WEXIL_LAUNCHER_FILE> --node ${WEXIL_HOST_NODE}
    --examples ${CMAKE_SOURCE_DIR}/examples --work ${e2e_work}/agent_flow
    --wine-run ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh --wine-prefix ${WEXIL_WINEPREFIX})
  wexil_require_wine(e2e_agent_flow)
else()
  add_test(NAME e2e_agent_flow COMMAND bash ${e2e_dir}/agent_flow.sh
    --launcher $<TARGET_PROPERTY:agent,WEXIL_LAUNCHER_FILE> --node ${WEXIL_HOST_NODE}
    --examples ${CMAKE_SOURCE_DIR}/examples --work ${e2e_work}/agent_flow)
  add_test(NAME e2e_agent_flow_stripped COMMAND bash ${e2e_dir}/agent_flow.sh
    --launcher $<TARGET_PROPERTY:agent-stripped,WEXIL_LAUNCHER_FILE> --node ${WEXIL_HOST_NODE}
    --examples ${CMAKE_SOURCE_DIR}/examples --work ${e2e_work}/agent_flow_stripped)
  set_tests_properties(e2e_agent_flow_stripped PROPERTIES TIMEOUT 300)
  if(WEXIL_UNDER_QEMU)
    wexil_add_skipped_test(e2e_chroot_glibc_hint "under qemu-user the runtime's loader is opened by qemu, which reports it missing itself: the launcher never sees the kernel's ENOENT (diagnose_test covers the arm64 loader)")
  else()
    add_test(NAME e2e_chroot_glibc_hint COMMAND bash ${e2e_dir}/chroot_glibc_hint.sh
      --launcher $<TARGET_PROPERTY:agent,WEXIL_LAUNCHER_FILE> --work ${e2e_work}/chroot)
    # (An empty root holds no shared libraries: the launcher must be static.)
    set_tests_properties(e2e_chroot_glibc_hint PROPERTIES SKIP_RETURN_CODE 77 LABELS release_launcher)
  endif()
endif()
set_tests_properties(e2e_agent_flow PROPERTIES TIMEOUT 300)
