# Read (through examples/CMakeLists.txt) when scripts/package configures a
# tree: the one launcher the user asked for, from the cache variables the
# script sets. The script builds the target wexil_package and copies it out.
set(args RUNTIME ${WEXIL_PACKAGE_RUNTIME} BUNDLE ${WEXIL_PACKAGE_BUNDLE})
if(WEXIL_PACKAGE_LIBS_DIR)
  list(APPEND args LIBS_DIR ${WEXIL_PACKAGE_LIBS_DIR})
endif()
if(WEXIL_PACKAGE_NODE_FLAGS)
  list(APPEND args NODE_FLAGS ${WEXIL_PACKAGE_NODE_FLAGS})
endif()
wexil_add_launcher(wexil_package ${args})
