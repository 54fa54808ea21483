# The packer's outputs: the same inputs give the same bytes, whatever the
# output directory and whether an earlier output is replaced; the gzip
# members have the fixed header and a trailer with the inflated size; the
# library archive is a plain ustar stream with sorted names and no times or
# owners. Run with -DPACKER=<program> -DFIXTURES=<dir> -DWORK=<dir>.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(outputs manifest.cpp blobs.S node.gz bundle.gz libs.gz libs.tar)

function(pack out)
  execute_process(COMMAND ${PACKER} --out ${out} ${ARGN}
    RESULT_VARIABLE rc ERROR_VARIABLE stderr)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "packing into ${out} failed: ${stderr}")
  endif()
endfunction()

function(expect_same_outputs dir_a dir_b)
  foreach(f IN LISTS outputs)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${dir_a}/${f} ${dir_b}/${f}
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${dir_a}/${f} and ${dir_b}/${f} differ")
    endif()
  endforeach()
endfunction()

# Libraries whose byte order differs from a dictionary order, written in
# neither order, with two different modes.
set(libs ${WORK}/libs)
file(MAKE_DIRECTORY ${libs})
file(WRITE ${libs}/libz.so "zz\n")
file(WRITE ${libs}/alpha.so "alpha library\n")
file(WRITE ${libs}/Zeta.so "")
file(WRITE ${libs}/libA.so "a library of more than one block: ")
string(REPEAT "0123456789abcdef" 40 filler)
file(APPEND ${libs}/libA.so "${filler}")
foreach(f libz.so alpha.so Zeta.so)
  file(CHMOD ${libs}/${f} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
file(CHMOD ${libs}/libA.so PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(args --runtime ${FIXTURES}/runtime.bin --bundle ${FIXTURES}/bundle.js
  --libs-dir ${libs} --node-flag --max-old-space-size=64)
foreach(target linux-amd64 windows-amd64)
  pack(${WORK}/${target}-one --target ${target} ${args})
  pack(${WORK}/${target}-two --target ${target} ${args})
  expect_same_outputs(${WORK}/${target}-one ${WORK}/${target}-two)
  # Replacing an earlier output gives the same bytes and no leftovers.
  pack(${WORK}/${target}-one --target ${target} ${args})
  expect_same_outputs(${WORK}/${target}-one ${WORK}/${target}-two)
  file(GLOB leftovers ${WORK}/${target}-one.* ${WORK}/${target}-one/*)
  list(LENGTH leftovers n)
  if(NOT n EQUAL 6)
    message(SEND_ERROR "${target}: unexpected files after replacing: ${leftovers}")
  endif()
endforeach()
set(out ${WORK}/linux-amd64-one)

# Little-endian 32-bit value as 8 hex digits.
function(le32_hex value out_var)
  set(hex "")
  foreach(i RANGE 3)
    math(EXPR byte "(${value} >> (8 * ${i})) & 255" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${byte}" 2 -1 byte)
    string(LENGTH "${byte}" len)
    if(len EQUAL 1)
      set(byte "0${byte}")
    endif()
    string(APPEND hex "${byte}")
  endforeach()
  string(TOLOWER "${hex}" hex)
  set(${out_var} ${hex} PARENT_SCOPE)
endfunction()

# gzip: ID1 ID2 CM=8, FLG=0 (no FTEXT, FHCRC, FEXTRA, FNAME, FCOMMENT),
# MTIME=0, XFL=2, OS=3; the trailer ends with the inflated size.
file(SIZE ${FIXTURES}/runtime.bin node_size)
file(SIZE ${FIXTURES}/bundle.js bundle_size)
file(SIZE ${out}/libs.tar libs_size)
foreach(pair node.gz:${node_size} bundle.gz:${bundle_size} libs.gz:${libs_size})
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 gz)
  list(GET pair 1 size)
  file(READ ${out}/${gz} header LIMIT 10 HEX)
  if(NOT header STREQUAL "1f8b0800000000000203")
    message(SEND_ERROR "${gz}: header ${header}")
  endif()
  file(SIZE ${out}/${gz} gz_size)
  math(EXPR isize_at "${gz_size} - 4")
  file(READ ${out}/${gz} isize OFFSET ${isize_at} HEX)
  le32_hex(${size} want)
  if(NOT isize STREQUAL want)
    message(SEND_ERROR "${gz}: trailer size ${isize}, want ${want}")
  endif()
endforeach()

# The archive: one header per file in byte order of the names.
function(expect_field tar offset length want what)
  file(READ ${tar} got OFFSET ${offset} LIMIT ${length} HEX)
  if(NOT got STREQUAL want)
    message(SEND_ERROR "${tar}: ${what} at ${offset} is ${got}, want ${want}")
  endif()
endfunction()
function(ascii_hex text length out_var)
  # `text` followed by NUL bytes up to `length`.
  string(HEX "${text}" hex)
  string(LENGTH "${text}" n)
  math(EXPR pad "${length} - ${n}")
  if(pad GREATER 0)
    string(REPEAT "00" ${pad} zeros)
    string(APPEND hex "${zeros}")
  endif()
  set(${out_var} ${hex} PARENT_SCOPE)
endfunction()

set(tar ${out}/libs.tar)
set(offset 0)
# name, mode, size in octal, data blocks
foreach(member "Zeta.so|0000644|00000000000|0" "alpha.so|0000644|00000000016|1"
               "libA.so|0000755|00000001242|2" "libz.so|0000644|00000000003|1")
  string(REPLACE "|" ";" member "${member}")
  list(GET member 0 name)
  list(GET member 1 mode)
  list(GET member 2 size)
  list(GET member 3 blocks)
  ascii_hex("${name}" 100 want)
  expect_field(${tar} ${offset} 100 ${want} "name of ${name}")
  foreach(field "100|${mode}|8|mode" "108|0000000|8|uid" "116|0000000|8|gid"
                "124|${size}|12|size" "136|00000000000|12|mtime" "156|0|1|type"
                "257|ustar|6|magic" "263|00|2|version" "265||64|owner names")
    string(REPLACE "|" ";" field "${field}")
    list(GET field 0 at)
    list(GET field 1 text)
    list(GET field 2 len)
    list(GET field 3 what)
    math(EXPR at "${offset} + ${at}")
    ascii_hex("${text}" ${len} want)
    expect_field(${tar} ${at} ${len} ${want} "${what} of ${name}")
  endforeach()
  math(EXPR offset "${offset} + 512 * (1 + ${blocks})")
endforeach()
string(REPEAT "00" 1024 end_blocks)
expect_field(${tar} ${offset} 1024 ${end_blocks} "end of archive")
math(EXPR tar_size "${offset} + 1024")
if(NOT libs_size EQUAL tar_size)
  message(SEND_ERROR "${tar}: ${libs_size} bytes, want ${tar_size}")
endif()
# The manifest lists the same files in the same order with their modes.
file(READ ${out}/manifest.cpp manifest)
if(NOT manifest MATCHES "\"Zeta.so\", 0, \"[0-9a-f]+\", 0644},\n *{\"alpha.so\", 14, \"[0-9a-f]+\", 0644},\n *{\"libA.so\", 674, \"[0-9a-f]+\", 0755},\n *{\"libz.so\", 3, ")
  message(SEND_ERROR "manifest.cpp does not list the libraries as expected:\n${manifest}")
endif()

# No library directory, or an empty one: exactly the two zero blocks.
file(MAKE_DIRECTORY ${WORK}/empty-libs)
pack(${WORK}/no-libs --target linux-amd64 --runtime ${FIXTURES}/runtime.bin --bundle ${FIXTURES}/bundle.js)
pack(${WORK}/empty-libs-out --target linux-amd64 --runtime ${FIXTURES}/runtime.bin
  --bundle ${FIXTURES}/bundle.js --libs-dir ${WORK}/empty-libs)
foreach(dir no-libs empty-libs-out)
  file(SIZE ${WORK}/${dir}/libs.tar size)
  if(NOT size EQUAL 1024)
    message(SEND_ERROR "${dir}: the empty archive has ${size} bytes")
  endif()
  expect_field(${WORK}/${dir}/libs.tar 0 1024 ${end_blocks} "empty archive")
  file(READ ${WORK}/${dir}/manifest.cpp manifest)
  if(NOT manifest MATCHES "\\.expectedLibFiles = {\n        },")
    message(SEND_ERROR "${dir}: manifest.cpp lists libraries")
  endif()
endforeach()
expect_same_outputs(${WORK}/no-libs ${WORK}/empty-libs-out)
