// The platform's C++ interface (Foundation and Metal), read as a system header whatever
// folder the build finds it in: its own code is not held to this project's warnings,
// which the presets make errors. Included by the Metal include point only.
#pragma once
#pragma GCC system_header

#include <Foundation/Foundation.hpp>
#include <Metal/Metal.hpp>
