// The few Windows services the plug-in's Windows code calls, for this machine: library
// loading by name, events with timed waits, sleeps, debugger output, a private copy of an
// environment variable and the reasons a library's entry point is called with. Our own
// declarations, spelled as the platform spells them and behaving as the platform documents
// (errors included); the state lives in one shared library that the plug-in, the test host
// and the tests all link, and Win32StandInControl.h gives tests its knobs and records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#define TAPELOOM_WIN32_API extern "C" __attribute__((visibility("default")))
#define WINAPI

typedef int BOOL;
typedef uint32_t DWORD;
typedef void* HANDLE;
typedef struct TapeloomWin32Module* HMODULE;
typedef HMODULE HINSTANCE;
typedef void* LPVOID;
typedef intptr_t (*FARPROC)();
typedef const char* LPCSTR;
typedef const wchar_t* LPCWSTR;
typedef int errno_t;
typedef struct TapeloomWin32SecurityAttributes* LPSECURITY_ATTRIBUTES;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800u;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// The reasons the loader gives a library's entry point.
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// Library loading. "OpenCL.dll" (any case) is this machine's OpenCL runtime; every other
// name is not found. The reserved handle argument must be null.
TAPELOOM_WIN32_API HMODULE WINAPI LoadLibraryA(LPCSTR name);
TAPELOOM_WIN32_API HMODULE WINAPI LoadLibraryW(LPCWSTR name);
TAPELOOM_WIN32_API HMODULE WINAPI LoadLibraryExA(LPCSTR name, HANDLE reserved, DWORD flags);
TAPELOOM_WIN32_API HMODULE WINAPI LoadLibraryExW(LPCWSTR name, HANDLE reserved, DWORD flags);
TAPELOOM_WIN32_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
TAPELOOM_WIN32_API BOOL WINAPI FreeLibrary(HMODULE module);

// Events: manual- or auto-reset, waited on with a timeout in milliseconds.
TAPELOOM_WIN32_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset,
                                              BOOL initial_state, LPCSTR name);
TAPELOOM_WIN32_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset,
                                              BOOL initial_state, LPCWSTR name);
TAPELOOM_WIN32_API BOOL WINAPI SetEvent(HANDLE event);
TAPELOOM_WIN32_API BOOL WINAPI ResetEvent(HANDLE event);
TAPELOOM_WIN32_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
TAPELOOM_WIN32_API BOOL WINAPI CloseHandle(HANDLE handle);

TAPELOOM_WIN32_API void WINAPI Sleep(DWORD milliseconds);

TAPELOOM_WIN32_API void WINAPI OutputDebugStringA(LPCSTR text);

// A private, NUL-terminated copy of an environment variable, released with free. Unset:
// 0 with a null copy and a count of 0.
TAPELOOM_WIN32_API errno_t _dupenv_s(char** copy, size_t* count, const char* name);

// The runtime's free for the copies _dupenv_s hands out, so that the stand-in can count
// the live ones; a char pointer it did not hand out is freed as the runtime would.
__attribute__((visibility("default"))) void free(char* copy) noexcept;
