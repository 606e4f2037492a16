// The plug-in's Metal library source, compiled as C++ into the stand-in's library file.
#include "MetalShadingLanguage.h"

#include "TapeloomLibrary.metal"
