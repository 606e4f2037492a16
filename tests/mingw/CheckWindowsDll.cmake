# The cross-compiled Windows plug-in's tables, as objdump reads them from the DLL:
# exactly the two entry points exported; the Windows services imported from the system;
# OpenCL not imported (it is bound at run time, so the plug-in loads without it); no
# shader tags of the Direct3D 12 stand-in.
#   cmake -DOBJDUMP=... -DDLL=... -P CheckWindowsDll.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${DLL}")
endif()

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" names "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_@]*" exports "${names}")
list(TRANSFORM exports REPLACE "^\\[ *[0-9]+\\] " "")
if(NOT exports STREQUAL "EffectMain;xGPUFilterEntry")
  message(FATAL_ERROR "exports: '${exports}', expected exactly EffectMain and xGPUFilterEntry")
endif()

# Each import block: "DLL Name: X", a heading, then a line per function: address, hint, name.
string(REGEX MATCHALL "DLL Name: [^\n]+\n[^\n]*\n(\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_][A-Za-z0-9_]*\n)*"
       blocks "${dump}")
set(imported)
foreach(block IN LISTS blocks)
  string(REGEX MATCH "DLL Name: ([^\n]+)" _ "${block}")
  string(TOLOWER "${CMAKE_MATCH_1}" dll)
  if(dll MATCHES "opencl")
    message(FATAL_ERROR "the DLL imports ${dll}; OpenCL must be bound at run time")
  endif()
  string(REGEX MATCHALL "\t +[0-9]+ +[A-Za-z_][A-Za-z0-9_]*\n" functions "${block}")
  foreach(f IN LISTS functions)
    string(REGEX REPLACE "^\t +[0-9]+ +([A-Za-z0-9_]+)\n$" "\\1" f "${f}")
    list(APPEND imported "${dll}:${f}")
  endforeach()
endforeach()
foreach(expected msvcrt.dll:_dupenv_s kernel32.dll:LoadLibraryExW kernel32.dll:GetProcAddress
                 kernel32.dll:OutputDebugStringA)
  if(NOT expected IN_LIST imported)
    message(FATAL_ERROR "${expected} is not imported")
  endif()
endforeach()

# The stand-in's shader tags name shaders that only the stand-in runs; a real device refuses
# them, so the DLL must carry the compiler's bytecode or nothing.
file(STRINGS ${DLL} tags REGEX "TLDXBC")
if(tags)
  message(FATAL_ERROR "the DLL carries the stand-in's shader tags: ${tags}")
endif()
message(STATUS "exports: ${exports}")
