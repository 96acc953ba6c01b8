// lvrt_standin.h - a stand-in for the LabVIEW run-time's memory manager, for tests,
// the benchmark and the example host. It exports NumericArrayResize with LabVIEW's
// handle semantics and DSDisposeHandle, plus helpers to make, inspect and free handles,
// to count the handles alive and to make resizes fail on purpose.
//
// Handles: a handle is a pointer to a master pointer to a block that starts with a
// signed 32-bit count followed by the elements. Type code 5 has 1-byte elements
// (strings), 7 has 4-byte elements (arrays of handles in 32-bit LabVIEW), 8 has 8-byte
// elements (arrays of handles in 64-bit LabVIEW); other codes are refused. As in LabVIEW,
// the 64-bit build places 8-byte elements 8 bytes in (aligned), every other element
// size right after the count at byte 4; the 32-bit build places all at byte 4.
// The same source is built as lvrt.dll, lvffrt.dll and lvstandin.dll; each copy keeps
// its own counters, so a test can tell which one the library bound. A fourth copy,
// lvnodispose.dll, exports everything but DSDisposeHandle: a run-time that lacks it.
#ifndef LVRT_STANDIN_H
#define LVRT_STANDIN_H

#include <stdint.h>

#ifdef __cplusplus
#define STANDIN_API extern "C"
#else
#define STANDIN_API extern
#endif

typedef void** StandinHandle;

// Error codes of NumericArrayResize.
enum { kStandinNoErr = 0, kStandinArgErr = 1, kStandinFullErr = 2 };

// Resizes *handle to hold `elements` elements of the type's size after the 32-bit count,
// keeping the existing bytes; new bytes are zero (so new array slots are null handles).
// A null *handle gets a new handle with count 0. The count is not changed by a resize.
// Returns 0, kStandinArgErr for bad arguments (null pointer, dims != 1, unknown type,
// negative elements) or kStandinFullErr when memory cannot be had or a failure was asked for.
STANDIN_API int32_t __cdecl NumericArrayResize(int32_t typeCode, int32_t dims, void* handle, int32_t elements);

// Disposes of a handle made by NumericArrayResize or standin_newHandle: its block and its
// master pointer are freed. Only that handle: string handles held in an array's slots are
// handles of their own. Returns 0, or kStandinArgErr for a null handle.
STANDIN_API int32_t __cdecl DSDisposeHandle(void* handle);

// A new handle with `count` elements of `elementSize` bytes copied from `elements`
// (zeros when null), its count set to `count`; the elements start where NumericArrayResize
// would place elements of that size.
STANDIN_API StandinHandle __cdecl standin_newHandle(int32_t count, int32_t elementSize, const void* elements);
// Frees a handle (null is fine), as DSDisposeHandle does.
STANDIN_API void __cdecl standin_freeHandle(StandinHandle handle);
// Frees an array of string handles (pointer-sized slots): every non-null slot, then the array.
STANDIN_API void __cdecl standin_freeStringArray(StandinHandle handle);
// Number of handles made and not yet freed or disposed of.
STANDIN_API int32_t __cdecl standin_liveHandles(void);
// Number of NumericArrayResize calls so far.
STANDIN_API int32_t __cdecl standin_resizeCalls(void);
// Arguments of the last NumericArrayResize call (any pointer may be null).
STANDIN_API void __cdecl standin_lastResize(int32_t* typeCode, int32_t* dims, int32_t* elements);
// Lets `successes` more resizes succeed, then fails every later one with kStandinFullErr;
// a negative value turns the failure off.
STANDIN_API void __cdecl standin_failResizeAfter(int32_t successes);

#endif
