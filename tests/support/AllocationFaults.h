// Allocation failures on request, for a test program that links AllocationFaults.cpp: it
// replaces the program's global allocation functions. Armed on one thread, the allocation
// there that brings the count to 0 fails as the platform's allocator fails: the throwing
// forms throw std::bad_alloc, the nothrow forms yield null. Only allocations whose caller
// the given test counts are counted; other threads and an unarmed thread allocate as usual.
#pragma once

// Whether an allocation made from this code address counts.
using AllocationCallerTest = bool (*)(const void* caller);

void ArmAllocationFailure(long nth, AllocationCallerTest counts);
// Disarms the thread; true when the armed allocation failed.
bool DisarmAllocationFailure();

// Whether the code address lies in a loaded file whose name contains `part`.
bool CodeInFileNamed(const void* address, const char* part);
// Whether the code address lies in the test program itself (not in a library it loaded).
bool CodeInThisProgram(const void* address);
