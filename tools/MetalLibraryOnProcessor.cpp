// The plug-in's Metal library source, compiled as C++ into the library file that the Metal
// stand-in's devices load.
#include "MetalShadingLanguage.h"

#include "TapeloomLibrary.metal"
