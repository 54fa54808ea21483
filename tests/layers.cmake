# The layers of src/ depend one way: a file includes headers of its own layer
# and of the layers below it, never of a layer above. Fails naming each file
# and line that breaks the order.
#
#   cmake [-DSOURCE_DIR=<checkout>] -P tests/layers.cmake

set(layers platform manifest unpack cache launcher)  # lowest first
if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
endif()
string(JOIN " < " order ${layers})

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
list(SORT files)
set(faults "")
foreach(f IN LISTS files)
  string(REGEX MATCH "^[^/]+" own "${f}")
  list(FIND layers "${own}" own_rank)
  if(own_rank EQUAL -1)
    list(APPEND faults "src/${f}: not in a layer (${order})")
    continue()
  endif()
  file(READ ${SOURCE_DIR}/src/${f} text)
  # One list element per line; ';' and brackets would split or join them.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/")
      continue()
    endif()
    set(target ${CMAKE_MATCH_1})
    list(FIND layers "${target}" target_rank)
    if(target_rank EQUAL -1)
      list(APPEND faults "src/${f}:${n}: ${own} includes from \"${target}/\", which is not a layer (${order})")
    elseif(target_rank GREATER own_rank)
      list(APPEND faults "src/${f}:${n}: ${own} includes from ${target}, a layer above it (${order})")
    endif()
  endforeach()
endforeach()

if(NOT files)
  message(FATAL_ERROR "no sources under ${SOURCE_DIR}/src")
endif()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "includes against the layer order:\n${text}")
endif()
