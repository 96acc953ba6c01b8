/* tallybox_labview.h - LabVIEW interface of tallybox.dll.
 *
 * The lv_ exports work on the same stores as the C interface (tallybox.h), with the
 * same creation rules, indices, keys and guarding, but exchange data as LabVIEW handles:
 * - a string handle is a pointer to a master pointer to a block holding a signed 32-bit
 *   byte count followed directly by the bytes (no terminator);
 * - a string-array handle points (twice) to a block holding a signed 32-bit element count
 *   followed by that many pointer-sized string-handle slots: in the 32-bit library 4-byte
 *   slots from byte 4 on (resized with type code 7), in the 64-bit library 8-byte slots
 *   aligned to 8, from byte 8 on (resized with type code 8), as 64-bit LabVIEW lays out
 *   an array of handles. String handles keep their 32-bit count in both.
 * Every handle argument is passed by reference (a pointer to the caller's handle
 * variable). Store names and keys going in are plain NUL-terminated texts.
 *
 * Output handles are made and sized by LabVIEW's NumericArrayResize, which the library
 * finds at the first fill, in this order: the module given to SetLVRTModule; the main
 * program when it exports "gLVRTVersion" or "AZNewHandle"; an already loaded "lvrt.dll";
 * an already loaded "lvffrt.dll". When none is found, or the module lacks the function,
 * a "Fatal Error" message box is shown and the process ends with exit code 1. The store
 * exports and the -1/-2 paths of the fills never need it.
 *
 * An array fill that leaves an array with fewer elements than it had gives the string
 * handles of the elements it cut off back to LabVIEW with DSDisposeHandle, taken from the
 * module NumericArrayResize came from at the first such fill (missing there: the same
 * message box, naming "DSDisposeHandle", and the process ends). A failed resize disposes
 * of nothing. The handles that stay in the array are resized and filled in place.
 *
 * Result convention: as in tallybox.h. 0 or more: index, 0 (handle filled) or count;
 * -1: refused, not there, or NumericArrayResize reported an error (nothing is then
 * written into that handle); -2: the store does not exist (nothing is created, the
 * handle is untouched).
 *
 * Thread safety: as in tallybox.h. The fills copy a block's bytes while the store is held
 * for reading, so a copy is always of one whole block, also while other threads append
 * or replace blocks of that store.
 */
#ifndef TALLYBOX_LABVIEW_H
#define TALLYBOX_LABVIEW_H

#include "tallybox/tallybox.h"

#include <windows.h> /* HMODULE */

/* A LabVIEW string: 32-bit byte count, then the bytes. */
typedef struct LvString {
    int32_t count;
    unsigned char bytes[1];
} LvString, *LvStringPtr, **LvStringHandle;

/* A LabVIEW array of strings: 32-bit element count, then the string-handle slots (their
 * natural alignment puts them at byte 4 in 32-bit code and at byte 8 in 64-bit code). */
typedef struct LvStringArray {
    int32_t count;
    LvStringHandle slots[1];
} LvStringArray, *LvStringArrayPtr, **LvStringArrayHandle;

/* Appends the bytes of `*data` to store `name` (created when missing). A null handle, or
 * a handle whose block is null, stands for empty data. Returns the new index, or -1. */
TALLYBOX_API int32_t TALLYBOX_CALL lv_storeNewData(const char* name, LvStringHandle* data);

/* As storeDataByKey, with the bytes of `*data`. Returns the index written, or -1. */
TALLYBOX_API int32_t TALLYBOX_CALL lv_storeDataByKey(const char* name, const char* key, LvStringHandle* data);

/* As storeDataByIndex, with the bytes of `*data`. Returns `index`, or -1. */
TALLYBOX_API int32_t TALLYBOX_CALL lv_storeDataByIndex(const char* name, int32_t index, LvStringHandle* data);

/* Fills `*out` with the block at `index` (unsigned). Returns 0; -1 when there is no block
 * there (handle untouched); -2 when the store does not exist (nothing is created). */
TALLYBOX_API int32_t TALLYBOX_CALL lv_getDataByIndex(const char* name, uint32_t index, LvStringHandle* out);

/* Fills `*out` with the block bound to `key`. Returns 0; -1 when the key is not bound or
 * bound outside the store; -2 when the store does not exist. */
TALLYBOX_API int32_t TALLYBOX_CALL lv_getDataByKey(const char* name, const char* key, LvStringHandle* out);

/* Resizes `*out` to one slot per block (also to 0 for an empty store) and fills slot i
 * with block i. Returns the number of blocks; -2 when the store does not exist; -1 when
 * a resize failed. */
TALLYBOX_API int32_t TALLYBOX_CALL lv_getAllElements(const char* name, LvStringArrayHandle* out);

/* Resizes `*out` to one slot per key and fills them with the keys in ascending byte
 * order. Returns the number of keys; -2 when the store does not exist; -1 when a resize failed. */
TALLYBOX_API int32_t TALLYBOX_CALL lv_getAllKeys(const char* name, LvStringArrayHandle* out);

/* Fills `*out` with every store name in ascending byte order and returns their number.
 * With no store, returns 0 and leaves `*out` exactly as it was. -1 when a resize failed. */
TALLYBOX_API int32_t TALLYBOX_CALL lv_getDataStoreList(LvStringArrayHandle* out);

/* Sets the LabVIEW run-time module to find NumericArrayResize in. Takes effect only
 * until the function has been bound by the first fill; later calls change nothing. */
TALLYBOX_API void TALLYBOX_CALL SetLVRTModule(HMODULE module);

#endif /* TALLYBOX_LABVIEW_H */
