# The Direct3D 12 shaders as bytecode: each entry of TapeloomShaders.hlsl compiled by the
# platform's HLSL compiler for shader model 5.0 and embedded in the plug-in through one
# generated header, TapeloomDXShaderBlobs.h, which DX12ShaderBytecode.cpp reads under
# TAPELOOM_DX_SHADER_BLOBS.
#
#   tapeloom_find_hlsl_compiler()
#     Sets TAPELOOM_FXC (a cache entry that a -D can give) to the platform's compiler, fxc,
#     from the path or the newest Windows SDK; says in one line when there is none.
#   tapeloom_dx_shader_blobs(<header> COMPILER <command...>)
#     The rules that compile the five entries, in the shader table's order, with
#       <command...> /nologo /T cs_5_0 /E <entry> /I <shared headers> /Fo <entry>.cso <hlsl>
#     run in <header>'s directory, and write <header>, one `<entry>_bytecode` array per
#     entry. A target that lists <header> among its sources builds them first.
#     The compiler reads an argument that starts with `/` or `-` as a switch, so that
#     an absolute path on this kind of machine would be taken for one: the paths go
#     relative to that directory.

get_filename_component(_TL_DX_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(_TL_DX_HLSL ${_TL_DX_ROOT}/Tapeloom/windows/TapeloomShaders.hlsl)
set(_TL_DX_TABLE ${_TL_DX_ROOT}/Tapeloom/windows/TapeloomDXShaderTable.h)
set(_TL_DX_SHARED ${_TL_DX_ROOT}/Tapeloom/shaders)
set(_TL_DX_EMBED ${_TL_DX_ROOT}/tools/EmbedDXBytecode.cmake)

function(tapeloom_find_hlsl_compiler)
  # The SDK puts one fxc per version under bin/<version>/x64; the newest comes first.
  set(_program_files "ProgramFiles(x86)")
  file(GLOB _kits "$ENV{${_program_files}}/Windows Kits/10/bin/10.*/x64")
  list(SORT _kits COMPARE NATURAL ORDER DESCENDING)
  find_program(TAPELOOM_FXC NAMES fxc fxc.exe PATHS ${_kits}
               DOC "The platform's HLSL compiler (fxc); without it the Windows DLL has no Direct3D 12 shaders")
  if(NOT TAPELOOM_FXC)
    message(STATUS "Direct3D 12 shaders: no HLSL compiler (fxc) found; the Windows DLL is built without shader bytecode and its Direct3D 12 roads are unavailable")
  endif()
endfunction()

# The entries of TAPELOOM_DX_SHADERS, in its order, read from the table itself.
function(_tapeloom_dx_entries out)
  file(READ ${_TL_DX_TABLE} table)
  string(REGEX MATCHALL "\n *X\\([0-9]+, *[A-Za-z0-9_]+\\)" rows "${table}")
  set(entries)
  set(expected 0)
  foreach(row IN LISTS rows)
    string(REGEX MATCH "X\\(([0-9]+), *([A-Za-z0-9_]+)\\)" _ "${row}")
    if(NOT CMAKE_MATCH_1 EQUAL expected)
      message(FATAL_ERROR "${_TL_DX_TABLE}: shader ${CMAKE_MATCH_2} at index ${CMAKE_MATCH_1}, expected ${expected}")
    endif()
    list(APPEND entries ${CMAKE_MATCH_2})
    math(EXPR expected "${expected} + 1")
  endforeach()
  if(NOT expected EQUAL 5)
    message(FATAL_ERROR "${_TL_DX_TABLE}: ${expected} shaders, expected 5")
  endif()
  set(${out} ${entries} PARENT_SCOPE)
endfunction()

# <path> relative to <dir>, as no switch can begin.
function(_tapeloom_dx_operand out dir path)
  file(RELATIVE_PATH relative ${dir} ${path})
  if(relative MATCHES "^[-/]")
    set(relative ./${relative})
  endif()
  set(${out} ${relative} PARENT_SCOPE)
endfunction()

function(tapeloom_dx_shader_blobs header)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "COMPILER")
  if(NOT ARG_COMPILER)
    message(FATAL_ERROR "tapeloom_dx_shader_blobs: no COMPILER")
  endif()
  _tapeloom_dx_entries(entries)
  get_filename_component(dir ${header} DIRECTORY)
  # Every header the shader text may include, so that a change to any of them recompiles.
  file(GLOB shared CONFIGURE_DEPENDS ${_TL_DX_SHARED}/*.h)
  _tapeloom_dx_operand(include ${dir} ${_TL_DX_SHARED})
  _tapeloom_dx_operand(hlsl ${dir} ${_TL_DX_HLSL})
  set(objects)
  foreach(entry IN LISTS entries)
    set(object ${dir}/${entry}.cso)
    # A chdir rather than WORKING_DIRECTORY: the Makefile generators enter that directory
    # before any command of the rule could make it.
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E chdir ${dir}
              ${ARG_COMPILER} /nologo /T cs_5_0 /E ${entry} /I ${include} /Fo ${entry}.cso ${hlsl}
      DEPENDS ${_TL_DX_HLSL} ${shared}
      COMMENT "Compiling the Direct3D 12 shader ${entry}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} "-DENTRIES=${entries}" -DDIRECTORY=${dir} -DOUTPUT=${header}
            -P ${_TL_DX_EMBED}
    DEPENDS ${objects} ${_TL_DX_EMBED}
    COMMENT "Embedding the Direct3D 12 shader bytecode"
    VERBATIM)
  set_source_files_properties(${header} PROPERTIES GENERATED TRUE)
endfunction()
