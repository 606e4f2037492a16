# The Metal library: the Metal library source compiled here as C++ (the stand-in's
# MetalShadingLanguage.h gives the language's types and math) into the file the Metal
# devices load, where the real build runs the Metal compiler over the same source. It
# lands in Resources/ of the build tree: two folders above the plug-in (lib/) and the
# programs (bin/), where the plug-in's bundle lookup finds it.
#   tapeloom_metallib  the library file, build/Resources/default.metallib

# The library's processor form keeps the processor passes' floating-point flags (no fast
# math, no native tuning), or its results would no longer equal theirs.
set(TAPELOOM_METAL_LIBRARY_DIR ${TAPELOOM_OUTPUT_DIR}/Resources CACHE INTERNAL "")
add_library(tapeloom_metallib MODULE ${TAPELOOM_ROOT}/tools/MetalLibraryOnProcessor.cpp)
target_include_directories(tapeloom_metallib PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/shaders)
target_link_libraries(tapeloom_metallib PRIVATE tapeloom_metal tapeloom_warnings)
# The shared headers' functions take every backend's full argument list, and not each of
# them reads all of it; the Metal compiler does not warn about that either. A source option,
# so that it comes after the warnings' -Wextra, which Clang would otherwise let win.
set_property(SOURCE ${TAPELOOM_ROOT}/tools/MetalLibraryOnProcessor.cpp APPEND PROPERTY
  COMPILE_OPTIONS -Wno-unused-parameter)
set_target_properties(tapeloom_metallib PROPERTIES
  PREFIX "" OUTPUT_NAME default SUFFIX ".metallib"
  LIBRARY_OUTPUT_DIRECTORY ${TAPELOOM_METAL_LIBRARY_DIR}
  CXX_VISIBILITY_PRESET hidden)
set_property(SOURCE ${TAPELOOM_ROOT}/tools/MetalLibraryOnProcessor.cpp APPEND PROPERTY
  OBJECT_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/shaders/TapeloomLibrary.metal)
