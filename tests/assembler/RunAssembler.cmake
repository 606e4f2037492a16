# Runs the program-text assembler on the fixture files of this directory.
#   -DTOOL=<assembler> -DDIR=<this directory> -DOUT=<scratch directory> -DCASE=ok|missing
file(MAKE_DIRECTORY ${OUT})
set(args --undef __cplusplus --undef __METAL_VERSION__ --undef TAPELOOM_GRADE_HLSL
         --symbol kFixture --out-cpp ${OUT}/fixture.cpp --out-text ${OUT}/fixture.cl)
if(CASE STREQUAL "ok")
  execute_process(COMMAND ${TOOL} ${args} ${DIR}/prologue.cl ${DIR}/shared.h ${DIR}/kernels.cl
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "assembler failed (${rc}): ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/fixture.cl ${DIR}/expected.cl
                  RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    file(READ ${OUT}/fixture.cl got)
    message(FATAL_ERROR "assembled text differs from expected.cl:\n${got}")
  endif()
  file(READ ${OUT}/fixture.cpp cpp)
  if(NOT cpp MATCHES "extern const char kFixture\\[\\] =\nR\"TLCL\\(\n#define TAPELOOM_GRADE_OPENCL 1\n")
    message(FATAL_ERROR "unexpected embedding:\n${cpp}")
  endif()
else()
  execute_process(COMMAND ${TOOL} ${args} ${DIR}/prologue.cl ${DIR}/live_missing.h
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "missing.h")
    message(FATAL_ERROR "an include the OpenCL compiler reads and that can't be found must fail: ${err}")
  endif()
endif()
