# The OpenCL program texts, assembled at build time from the shared pixel headers and
# the kernel files, in the order the program needs them, and embedded as character
# arrays in generated sources under ${CMAKE_BINARY_DIR}/Generated.
#   TAPELOOM_OPENCL_MAIN_TEXT_SOURCES  kTapeloomOpenCLSource (the macOS form of the text)
#   TAPELOOM_OPENCL_WINDOWS_TEXT_SOURCES  kTapeloomOpenCLSource (the Windows form)
#   TAPELOOM_OPENCL_PR_TEXT_SOURCES    kTapeloomPrOpenCLSource
#   tapeloom_opencl_texts              the target that assembles them all

add_executable(tapeloom_assemble_opencl ${TAPELOOM_ROOT}/tools/assemble_opencl_source.cpp)
target_link_libraries(tapeloom_assemble_opencl PRIVATE tapeloom_warnings)

set(TAPELOOM_GENERATED_DIR ${CMAKE_BINARY_DIR}/Generated)
set(_tl_shaders ${CMAKE_CURRENT_SOURCE_DIR}/shaders)
# Every file an include may pull in, so that a change to any of them re-assembles.
file(GLOB _tl_shader_files CONFIGURE_DEPENDS ${_tl_shaders}/*.h ${_tl_shaders}/*.cl)

# What the OpenCL compiler certainly does not define: the other backends' switches.
set(_tl_opencl_branch_args
  --include-dir ${_tl_shaders}
  --undef __cplusplus --undef __METAL_VERSION__ --undef TAPELOOM_GRADE_HLSL)

# tapeloom_opencl_text(<symbol> <basename> <sections...>)
function(tapeloom_opencl_text symbol basename)
  set(cpp ${TAPELOOM_GENERATED_DIR}/${basename}.cpp)
  set(text ${TAPELOOM_GENERATED_DIR}/${basename}.cl)
  add_custom_command(
    OUTPUT ${cpp} ${text}
    COMMAND tapeloom_assemble_opencl --symbol ${symbol} --out-cpp ${cpp} --out-text ${text}
            ${_tl_opencl_branch_args} ${ARGN}
    DEPENDS tapeloom_assemble_opencl ${_tl_shader_files} ${ARGN}
    COMMENT "Assembling ${symbol}"
    VERBATIM)
  set_source_files_properties(${cpp} PROPERTIES GENERATED TRUE)
endfunction()

set(_tl_main_text_body
  ${_tl_shaders}/TapeloomColorGradeShared.h
  ${_tl_shaders}/TapeloomRecordsShared.h
  ${_tl_shaders}/TapeloomPixelShared.h
  ${_tl_shaders}/TapeloomCinematicShared.h
  ${_tl_shaders}/TapeloomKernels.cl)
tapeloom_opencl_text(kTapeloomOpenCLSource TapeloomOpenCLSource
  ${_tl_shaders}/TapeloomOpenCLPrologue.cl ${_tl_main_text_body})
# The Windows form: the same text with the Windows prelude after the prologue. The prelude
# pins the floating-point behaviour (no contraction, an explicit mix, sine and cosine on a
# reduced angle) so that OpenCL and the HLSL shaders, which include the same file, agree.
# It is a section of its own, taken verbatim, line for line.
tapeloom_opencl_text(kTapeloomOpenCLSource TapeloomOpenCLSourceWindows
  ${_tl_shaders}/TapeloomOpenCLPrologue.cl ${_tl_shaders}/TapeloomWindowsPrelude.h
  ${_tl_main_text_body})
tapeloom_opencl_text(kTapeloomPrOpenCLSource TapeloomPrOpenCLSource
  ${_tl_shaders}/TapeloomPrAdapters.cl)

set(TAPELOOM_OPENCL_MAIN_TEXT_SOURCES ${TAPELOOM_GENERATED_DIR}/TapeloomOpenCLSource.cpp)
set(TAPELOOM_OPENCL_WINDOWS_TEXT_SOURCES ${TAPELOOM_GENERATED_DIR}/TapeloomOpenCLSourceWindows.cpp)
set(TAPELOOM_OPENCL_PR_TEXT_SOURCES ${TAPELOOM_GENERATED_DIR}/TapeloomPrOpenCLSource.cpp)

# Both flavours' cores list the host-frame adapters' source. The Makefile generators give
# each of them its own copy of the rule, and two cores built in parallel would then write
# the same files at once: one target assembles every text, and the cores depend on it.
add_custom_target(tapeloom_opencl_texts DEPENDS
  ${TAPELOOM_OPENCL_MAIN_TEXT_SOURCES} ${TAPELOOM_OPENCL_WINDOWS_TEXT_SOURCES}
  ${TAPELOOM_OPENCL_PR_TEXT_SOURCES})
