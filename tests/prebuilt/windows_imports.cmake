# Every Windows program of the build tree (the test program, the helpers and
# every launcher) must import only DLLs that come with Windows itself: no
# libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll or zlib1.dll beside
# it. Run with -DPROGRAMS=<paths joined with |> -DOBJDUMP=<mingw objdump>.
cmake_minimum_required(VERSION 3.25)

# Windows' own DLLs the programs may use (lower case). msvcrt.dll is the C
# runtime that ships with every Windows.
set(system_dlls kernel32.dll msvcrt.dll ntdll.dll advapi32.dll bcrypt.dll
  user32.dll shell32.dll ws2_32.dll ole32.dll oleaut32.dll crypt32.dll
  secur32.dll userenv.dll rpcrt4.dll gdi32.dll shlwapi.dll version.dll
  dbghelp.dll iphlpapi.dll winmm.dll psapi.dll powrprof.dll)

string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  if(program MATCHES "/wexil_tests\\.exe$")
    set(found_tests TRUE)
  endif()
  if(NOT EXISTS ${program})
    message(SEND_ERROR "${program} has not been built")
    continue()
  endif()
  execute_process(COMMAND ${OBJDUMP} -p ${program}
    OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${OBJDUMP} -p ${program} failed: ${err}")
    continue()
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  if(NOT imports)
    message(SEND_ERROR "${program}: no import table found")
  endif()
  set(names "")
  foreach(line IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" lower)
    list(APPEND names ${dll})
    if(NOT lower IN_LIST system_dlls AND NOT lower MATCHES "^api-ms-win-")
      message(SEND_ERROR "${program} imports ${dll}, which Windows does not provide")
    endif()
  endforeach()
  message(STATUS "${program}: ${names}")
endforeach()
if(NOT found_tests)
  message(SEND_ERROR "wexil_tests.exe is not among the programs: ${programs}")
endif()
