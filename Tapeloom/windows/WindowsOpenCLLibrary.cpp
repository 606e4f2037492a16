/*
 * Loads the system's OpenCL library by name from the system directory.
 */
#include "WindowsOpenCLLibrary.h"

HMODULE LoadSystemOpenCLLibrary() {
  return LoadLibraryExW(L"OpenCL.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}
