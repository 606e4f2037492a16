# The Direct3D 12 shader library of the stand-in: the HLSL shader text compiled here as C++
# (the stand-in's HlslOnCpu.h gives the language's types and intrinsics), each entry point
# with the registers it binds from the shaders' register table, as a compiled shader's
# reflection carries them. The stand-in loads it from Resources/ of the build tree, beside
# lib/ where the stand-in lies.
#   tapeloom_dx_shader_library  the library file, build/Resources/TapeloomShaders.dxlib

# The library keeps the processor passes' floating-point flags (no fast math, no native
# tuning), or its results would no longer equal theirs.
get_filename_component(_tl_dx_library_dir ${TAPELOOM_D3D12_SHADER_LIBRARY} DIRECTORY)
get_filename_component(_tl_dx_library_name ${TAPELOOM_D3D12_SHADER_LIBRARY} NAME)
add_library(tapeloom_dx_shader_library MODULE ${TAPELOOM_ROOT}/tools/D3D12ShaderProgram.cpp)
target_include_directories(tapeloom_dx_shader_library PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/windows ${CMAKE_CURRENT_SOURCE_DIR}/shaders
  ${TAPELOOM_ROOT}/platform/d3d12)
target_link_libraries(tapeloom_dx_shader_library PRIVATE tapeloom_warnings)
set_target_properties(tapeloom_dx_shader_library PROPERTIES
  PREFIX "" OUTPUT_NAME ${_tl_dx_library_name} SUFFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${_tl_dx_library_dir}
  CXX_VISIBILITY_PRESET hidden)
