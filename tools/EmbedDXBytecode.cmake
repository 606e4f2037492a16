# Writes TapeloomDXShaderBlobs.h: for each entry, in the order given, the bytes of
# <DIRECTORY>/<entry>.cso as `static const unsigned char <entry>_bytecode[]`.
#   cmake -DENTRIES=a;b;... -DDIRECTORY=... -DOUTPUT=... -P EmbedDXBytecode.cmake
cmake_minimum_required(VERSION 3.25)

set(text "// Generated from the HLSL compiler's output by tools/EmbedDXBytecode.cmake.\n#pragma once\n")
foreach(entry IN LISTS ENTRIES)
  set(object ${DIRECTORY}/${entry}.cso)
  file(SIZE ${object} size)
  if(size EQUAL 0)
    message(FATAL_ERROR "${object} is empty")
  endif()
  file(READ ${object} hex HEX)
  string(APPEND text "\n// ${entry}: ${size} bytes\nstatic const unsigned char ${entry}_bytecode[] = {\n")
  # Sixteen bytes a line.
  string(LENGTH "${hex}" digits)
  foreach(at RANGE 0 ${digits} 32)
    string(SUBSTRING "${hex}" ${at} 32 line)
    if(NOT line STREQUAL "")
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," line "${line}")
      string(APPEND text "  ${line}\n")
    endif()
  endforeach()
  string(APPEND text "};\n")
endforeach()

file(WRITE ${OUTPUT} "${text}")
