# The packer's refusals: each bad input gives exactly one line on standard
# error (the one expected), a non-zero exit code, and nothing at --out or
# next to it. Run with -DPACKER=<program> -DFIXTURES=<dir> -DWORK=<dir>.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(rt ${FIXTURES}/runtime.bin)
set(js ${FIXTURES}/bundle.js)
set(linux --target linux-amd64 --runtime ${rt} --bundle ${js})

# A library directory holding libA.so plus whatever a case adds.
function(libs_dir case out_var)
  set(dir ${WORK}/${case}-libs)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/libA.so "a library\n")
  set(${out_var} ${dir} PARENT_SCOPE)
endfunction()

# Runs the packer with ARGN plus --out and checks the refusal.
function(expect_refusal case expected_line)
  set(out ${WORK}/${case}/out)
  execute_process(COMMAND ${PACKER} --out ${out} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(problems "")
  if(rc EQUAL 0)
    list(APPEND problems "the packer succeeded")
  endif()
  if(NOT stderr STREQUAL "wexil-pack: ${expected_line}\n")
    list(APPEND problems "standard error is not the one expected line")
  endif()
  if(NOT stdout STREQUAL "")
    list(APPEND problems "it printed on standard output")
  endif()
  if(EXISTS ${out})
    list(APPEND problems "${out} was left behind")
  endif()
  file(GLOB leftovers ${out}.*)
  if(leftovers)
    list(APPEND problems "left ${leftovers}")
  endif()
  if(problems)
    message(SEND_ERROR "${case}: ${problems}\n  expected: wexil-pack: ${expected_line}\n  got (exit ${rc}): ${stderr}")
  else()
    message(STATUS "${case}: refused as expected")
  endif()
endfunction()

# Inputs that are not there or not files.
expect_refusal(missing_runtime
  "cannot read the runtime \"${WORK}/absent.bin\": No such file or directory"
  --target linux-amd64 --runtime ${WORK}/absent.bin --bundle ${js})
expect_refusal(missing_bundle
  "cannot read the bundle \"${WORK}/absent.js\": No such file or directory"
  --target linux-amd64 --runtime ${rt} --bundle ${WORK}/absent.js)
expect_refusal(runtime_is_directory
  "cannot read the runtime \"${FIXTURES}/libs\": not a regular file"
  --target linux-amd64 --runtime ${FIXTURES}/libs --bundle ${js})
expect_refusal(missing_libs_dir
  "cannot read the library directory \"${WORK}/no-libs\": No such file or directory"
  ${linux} --libs-dir ${WORK}/no-libs)
expect_refusal(libs_dir_is_file
  "the library directory \"${rt}\" is not a directory"
  ${linux} --libs-dir ${rt})

# What a library directory may not hold.
libs_dir(subdir dir)
file(MAKE_DIRECTORY ${dir}/sub)
expect_refusal(libs_subdirectory "library \"${dir}/sub\" is a directory"
  ${linux} --libs-dir ${dir})

libs_dir(link dir)
file(CREATE_LINK libA.so ${dir}/libB.so SYMBOLIC)
expect_refusal(libs_link "library \"${dir}/libB.so\" is a symbolic link"
  ${linux} --libs-dir ${dir})

libs_dir(dangling dir)
file(CREATE_LINK nowhere.so ${dir}/libB.so SYMBOLIC)
expect_refusal(libs_dangling_link "library \"${dir}/libB.so\" is a symbolic link"
  ${linux} --libs-dir ${dir})

libs_dir(linkdir dir)
file(CREATE_LINK ${FIXTURES} ${dir}/libdir SYMBOLIC)
expect_refusal(libs_link_to_directory "library \"${dir}/libdir\" is a symbolic link"
  ${linux} --libs-dir ${dir})

libs_dir(fifo dir)
execute_process(COMMAND mkfifo ${dir}/libpipe.so RESULT_VARIABLE rc)
if(rc EQUAL 0)
  expect_refusal(libs_named_pipe "library \"${dir}/libpipe.so\" is not a regular file"
    ${linux} --libs-dir ${dir})
endif()

# Names that are not plain file names.
libs_dir(backslash dir)
# (CMake's own file commands take a backslash for a separator.)
execute_process(COMMAND touch "lib\\x.so" WORKING_DIRECTORY ${dir})
expect_refusal(name_with_backslash
  "invalid library name \"lib\\\\x.so\" (from \"${dir}/lib\\\\x.so\")"
  ${linux} --libs-dir ${dir})
libs_dir(colon dir)
file(WRITE "${dir}/c:lib.so" "")
expect_refusal(name_with_colon
  "invalid library name \"c:lib.so\" (from \"${dir}/c:lib.so\")"
  ${linux} --libs-dir ${dir})
expect_refusal(name_dot
  "invalid library name \".\" (from \"${FIXTURES}/libs/.\")"
  ${linux} --lib ${FIXTURES}/libs/.)
expect_refusal(name_empty
  "invalid library name \"\" (from \"${FIXTURES}/libs/\")"
  ${linux} --lib ${FIXTURES}/libs/)
string(REPEAT "x" 101 long)
libs_dir(long dir)
file(WRITE ${dir}/${long} "")
expect_refusal(name_too_long
  "library name \"${long}\" is longer than 100 bytes"
  ${linux} --libs-dir ${dir})

# Two files for one name.
expect_refusal(duplicate "duplicate library \"libA.so\""
  ${linux} --libs-dir ${FIXTURES}/libs --lib ${FIXTURES}/libs/libA.so)
libs_dir(case dir)
file(WRITE ${dir}/LIBA.so "")
expect_refusal(duplicate_letter_case_windows
  "duplicate library \"libA.so\": \"LIBA.so\" has the same name in another letter case"
  --target windows-amd64 --runtime ${rt} --bundle ${js} --libs-dir ${dir})
# On a Linux target those are two different files.
execute_process(COMMAND ${PACKER} ${linux} --libs-dir ${dir} --out ${WORK}/case-linux
  RESULT_VARIABLE rc ERROR_VARIABLE stderr)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "letter-case names on linux: refused: ${stderr}")
endif()

# The command line itself.
expect_refusal(unknown_target
  "unknown target \"windows-arm64\" (expected windows-amd64 or linux-amd64)"
  --target windows-arm64 --runtime ${rt} --bundle ${js})
expect_refusal(unknown_option "unknown argument \"--frobnicate\" (see --help)"
  ${linux} --frobnicate)
expect_refusal(missing_option "missing option --bundle"
  --target linux-amd64 --runtime ${rt})
expect_refusal(option_twice "option --runtime given twice"
  ${linux} --runtime ${rt})
expect_refusal(missing_value "option --node-flag needs a value"
  ${linux} --node-flag)
expect_refusal(bad_function "invalid function name \"9lives\""
  ${linux} --function 9lives)

# A failed run also takes away an earlier run's output, so no build can go
# on with a manifest of other inputs.
set(out ${WORK}/stale/out)
execute_process(COMMAND ${PACKER} ${linux} --out ${out} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${out}/manifest.cpp)
  message(SEND_ERROR "stale: the first run did not produce an output")
endif()
expect_refusal(stale "cannot read the runtime \"${WORK}/absent.bin\": No such file or directory"
  --target linux-amd64 --runtime ${WORK}/absent.bin --bundle ${js})

# An --out that holds something else is neither used nor removed.
set(out ${WORK}/foreign/out)
file(WRITE ${out}/notes.txt "mine\n")
execute_process(COMMAND ${PACKER} ${linux} --out ${out}
  RESULT_VARIABLE rc ERROR_VARIABLE stderr)
if(rc EQUAL 0 OR NOT stderr STREQUAL "wexil-pack: the output \"${out}\" exists and is not a directory of packer files\n")
  message(SEND_ERROR "foreign output: exit ${rc}: ${stderr}")
endif()
file(GLOB foreign_left RELATIVE ${out} ${out}/*)
if(NOT foreign_left STREQUAL "notes.txt")
  message(SEND_ERROR "foreign output: the directory now holds ${foreign_left}")
endif()
