# The cross-compiled Windows plug-in, as objdump reads it from the DLL. PART=tables: exactly
# the two entry points exported; the Windows services imported from the system; OpenCL not
# imported (it is bound at run time, so the plug-in loads without it); no shader tags of
# the Direct3D 12 stand-in. PART=resource: the identity resource the host reads before it
# loads the code.
#   cmake -DOBJDUMP=... -DDLL=... -DPART=tables|resource -P CheckWindowsDll.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT PART MATCHES "^(tables|resource)$")
  message(FATAL_ERROR "PART=tables or PART=resource")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${DLL}")
endif()

if(PART STREQUAL "tables")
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
  return()
endif()

# The identity resource: one PiPL resource, id 16000, language 1033, whose twelve properties
# carry the effect's names, versions and this build's flag words.
string(REGEX MATCH "The \\.rsrc Resource Directory section:\n([^\n]+\n)*" directory "${dump}")
string(REGEX MATCHALL "Entry: [^\n]+" entries "${directory}")
string(REGEX MATCHALL "Leaf: Addr: 0x[0-9a-f]+, Size: 0x[0-9a-f]+" leaves "${directory}")
set(expected_entries "Entry: name: [*]: PIPL, Value: *" "Entry: ID: 0x003e80, Value: *"
                     "Entry: ID: 0x000409, Value: *")
list(TRANSFORM entries REPLACE "\\[[^]]*\\]" "[*]")
list(TRANSFORM entries REPLACE "Value: 0x[0-9a-f]+" "Value: *")
list(LENGTH leaves leaf_count)
if(NOT entries STREQUAL expected_entries OR NOT leaf_count EQUAL 1)
  message(FATAL_ERROR "resources: '${entries}' with ${leaf_count} data entries, expected one "
                      "PiPL resource 16000 in language 1033")
endif()
string(REGEX MATCH "Leaf: Addr: (0x[0-9a-f]+), Size: (0x[0-9a-f]+)" _ "${leaves}")
set(address ${CMAKE_MATCH_1})
math(EXPR size "${CMAKE_MATCH_2}")
string(REGEX MATCH "\nImageBase[ \t]+([0-9a-f]+)" _ "${dump}")
set(image_base 0x${CMAKE_MATCH_1})
execute_process(COMMAND ${OBJDUMP} -h ${DLL} OUTPUT_VARIABLE sections RESULT_VARIABLE status)
string(REGEX MATCH " \\.rsrc +[0-9a-f]+ +([0-9a-f]+) +[0-9a-f]+ +([0-9a-f]+)" _ "${sections}")
if(NOT status EQUAL 0 OR CMAKE_MATCH_COUNT LESS 2)
  message(FATAL_ERROR "objdump found no resource section in ${DLL}")
endif()
math(EXPR offset "0x${CMAKE_MATCH_2} + ${address} - (0x${CMAKE_MATCH_1} - ${image_base})")
file(READ ${DLL} data OFFSET ${offset} LIMIT ${size} HEX)

# A little-endian number of `bytes` bytes (2 or 4) at byte `at` of the resource.
function(read_le out at bytes)
  math(EXPR begin "${at} * 2")
  math(EXPR digits "${bytes} * 2")
  string(SUBSTRING "${data}" ${begin} ${digits} hex)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" hex "${hex}")
  string(REGEX REPLACE "^(..)(..)$" "\\2\\1" hex "${hex}")
  math(EXPR value "0x${hex}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()
# The bytes of a text, after its length byte when it has one, zero-filled to `length`.
function(text_hex out text length_byte length)
  string(HEX "${text}" hex)
  if(length_byte)
    string(LENGTH "${text}" characters)
    math(EXPR count "0x100 + ${characters}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${count}" 3 2 count)
    set(hex "${count}${hex}")
  endif()
  string(LENGTH "${hex}" digits)
  math(EXPR zeros "${length} * 2 - ${digits}")
  string(REPEAT "0" ${zeros} fill)
  set(${out} "${hex}${fill}" PARENT_SCOPE)
endfunction()

text_hex(name_hex "Tapeloom" ON 12)
text_hex(category_hex "Orvo-Tools" ON 12)
text_hex(entry_hex "EffectMain" OFF 12)
text_hex(match_hex "ORVO Tapeloom" ON 16)
# Each property as its key and the data its length field counts, in hex.
set(expected_properties
  "kind=544b4665" "name=${name_hex}" "catg=${category_hex}" "8664=${entry_hex}"
  "ePVR=02000000" "eSVR=0d001d00" "eVER=02060800" "eINF=0000"
  "eGLO=04040006" "eGL2=0814002a" "eMNA=${match_hex}" "aeFL=00000000")
read_le(reserved 0 2)
read_le(version 2 4)
read_le(count 6 4)
set(properties)
set(at 10)
math(EXPR header_end "${at} + 16")
while(NOT header_end GREATER size)
  # Vendor code and key: four-character codes stored as little-endian numbers.
  read_le(vendor ${at} 4)
  math(EXPR key_at "${at} + 4")
  read_le(key_code ${key_at} 4)
  set(key "")
  foreach(shift 24 16 8 0)
    math(EXPR character "(${key_code} >> ${shift}) & 255")
    string(ASCII ${character} character)
    string(APPEND key "${character}")
  endforeach()
  math(EXPR length_at "${at} + 12")
  read_le(length ${length_at} 4)
  math(EXPR value_at "(${at} + 16) * 2")
  math(EXPR value_digits "${length} * 2")
  string(SUBSTRING "${data}" ${value_at} ${value_digits} value)
  if(NOT vendor EQUAL 0x3842494d)  # 8BIM
    set(key "${key}(vendor ${vendor})")
  endif()
  list(APPEND properties "${key}=${value}")
  math(EXPR at "${at} + 16 + (${length} + 3) / 4 * 4")
  math(EXPR header_end "${at} + 16")
endwhile()
if(NOT size EQUAL 286 OR NOT reserved EQUAL 1 OR NOT version EQUAL 0 OR NOT count EQUAL 12
   OR NOT properties STREQUAL expected_properties)
  message(FATAL_ERROR "the identity resource (${size} bytes, version ${version}, ${count} "
                      "properties) holds\n  ${properties}\nexpected 286 bytes, version 0, 12 "
                      "properties:\n  ${expected_properties}")
endif()
message(STATUS "identity resource: ${properties}")
