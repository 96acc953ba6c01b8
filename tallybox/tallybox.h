/* tallybox.h - C interface of tallybox.dll, an in-process keyed store of byte blocks.
 *
 * A process holds any number of named stores. Each store is an ordered list of byte
 * blocks (index 0, 1, ...) that can also be reached through text keys bound to
 * indices. Store names and keys are NUL-terminated 8-bit texts compared byte by byte
 * (case-sensitive; the empty text is a valid store name). Every store operation copies
 * the caller's bytes; the library never keeps a pointer to caller memory.
 *
 * All exports use the C calling convention (__cdecl) under plain names.
 *
 * Result convention
 *   0 or more  an index or a count
 *   -1         the thing asked for is not there, or the request is refused: an index
 *              outside the store, a null or empty key where a key is required, a null
 *              store name or pointer, a negative size, or memory for the block could
 *              not be had (nothing is then stored)
 *   -2         the named store does not exist (only where documented)
 *   null       pointer results: no block there
 *
 * Thread safety
 *   Any thread may call any export at any time. One lock of the library guards the
 *   table and every store. A change (creating a store, appending or replacing a block,
 *   binding a key, clearing) holds it alone, only while it links its new block in or
 *   takes the old ones out: bytes are copied and freed outside. A read holds it
 *   together with other reads while it looks a store, a key or a block up and, where
 *   it copies bytes (getDataByKeyDotNET, the text lists, the lv_ fills), while it copies.
 *   So no call meets a store halfway through a change, and every copy is of one whole
 *   block. lv_getAllElements holds it for its whole fill: changes wait for that fill.
 *   What the library hands out is borrowed and not guarded: a DataBlock pointer
 *   (getDataByIndex, getDataByKey, getAllElements) must not be used after its block
 *   may have been replaced (storeDataByIndex, storeDataByKey on a bound key) or freed
 *   (clearDataStore, setInitSize, clearAll, unloading the library).
 */
#ifndef TALLYBOX_H
#define TALLYBOX_H

#include <stdint.h>

#ifdef __cplusplus
#include <string>
#include <vector>
#define TALLYBOX_API extern "C"
#else
#define TALLYBOX_API extern
#endif

/* cdecl on 32-bit Windows; 64-bit Windows has one calling convention only. */
#if defined(_WIN32) && !defined(_WIN64) && !defined(TALLYBOX_CALL)
#define TALLYBOX_CALL __cdecl
#elif !defined(TALLYBOX_CALL)
#define TALLYBOX_CALL
#endif

/* One stored block, read directly by callers through the pointers the get... exports
 * return. Field order and widths are part of the interface. */
typedef struct DataBlock {
    char* data;     /* the block's own copy of its bytes (never null) */
    int32_t length; /* number of bytes */
} DataBlock;

/* The three exports below exchange standard-library objects. A caller must be built
 * with the same compiler and standard-library build as the library (mingw-w64 g++,
 * libstdc++), since the objects cross the boundary as they are. C sees them as opaque. */
#ifdef __cplusplus
typedef std::vector<char> TallyByteVector;
typedef std::vector<std::string> TallyNameVector;
typedef std::vector<DataBlock*> TallyBlockVector;
#else
typedef struct TallyByteVector TallyByteVector;
typedef struct TallyNameVector TallyNameVector;
typedef struct TallyBlockVector TallyBlockVector;
#endif

/* Appends a copy of `size` bytes to store `name` (created when missing).
 * Returns the new block's index, or -1 (negative size, null bytes with size > 0, memory). */
TALLYBOX_API int32_t TALLYBOX_CALL storeNewData(const char* name, int32_t size, const char* bytes);

/* Replaces the block bound to `key`, or appends a block and binds `key` to it. The store
 * is created when missing, even when the request is then refused. Returns the index
 * written, or -1 (null or empty key, key bound to an index outside the store, memory). */
TALLYBOX_API int32_t TALLYBOX_CALL storeDataByKey(const char* name, const char* key, int32_t size, const char* bytes);

/* Replaces the block at `index` (compared unsigned; never grows the store). The store is
 * created when missing (then -1). Returns `index`, or -1. */
TALLYBOX_API int32_t TALLYBOX_CALL storeDataByIndex(const char* name, int32_t index, int32_t size, const char* bytes);

/* Returns the block at `index`, or null when index >= number of blocks. The store is
 * created when missing. No copy is made; the pointer is borrowed. */
TALLYBOX_API DataBlock* TALLYBOX_CALL getDataByIndex(const char* name, uint32_t index);

/* Returns the block bound to `key`, or null when the key is not bound or its index lies
 * outside the store. The store is created when missing. The pointer is borrowed. */
TALLYBOX_API DataBlock* TALLYBOX_CALL getDataByKey(const char* name, const char* key);

/* Appends the bytes of the block bound to `key` to the end of `*out` (not emptied first;
 * its capacity is first grown to at least the block's length). The store is created when
 * missing. With no block for the key, or null arguments, `*out` is left unchanged. */
TALLYBOX_API void TALLYBOX_CALL getDataByKeyDotNET(const char* name, const char* key, TallyByteVector* out);

/* Binds `key` (any text, the empty one too) to `index` without checking the index.
 * Returns `index`; -2 when the store does not exist (nothing is created); -1 for a null
 * key or name, or when memory could not be had. */
TALLYBOX_API int32_t TALLYBOX_CALL setKeyForIndex(const char* name, const char* key, int32_t index);

/* Returns the index bound to `key`, or -1 when the key is not bound or the store does not
 * exist (nothing is created). */
TALLYBOX_API int32_t TALLYBOX_CALL getIndexByKey(const char* name, const char* key);

/* Empties store `name` (created when missing), then appends `count` empty blocks, made
 * first and put in place at once. Returns the number of blocks afterwards
 * (`count`); -1 for a null name, and -1 with the store unchanged when `count` empty
 * blocks cannot fit the process (a count above INT32_MAX, such as -1 passed as U32,
 * is refused at once) or memory runs out. */
TALLYBOX_API int32_t TALLYBOX_CALL setInitSize(const char* name, uint32_t count);

/* Appends a copy of every store name, in ascending byte order, to `*out`. Returns the
 * number of entries `*out` then holds; -1 (and `*out` unchanged) for a null pointer or
 * when memory could not be had. */
TALLYBOX_API int32_t TALLYBOX_CALL getDataStoreList(TallyNameVector* out);

/* Returns the number of blocks of store `name`; -2 when it does not exist (nothing is
 * created); -1 for a null name. */
TALLYBOX_API int32_t TALLYBOX_CALL getVectorItemCount(const char* name);

/* Destroys every store and all their blocks; the table is empty afterwards. */
TALLYBOX_API void TALLYBOX_CALL clearAll(void);

/* Removes all blocks and keys of store `name`; the store stays. A missing store is not created. */
TALLYBOX_API void TALLYBOX_CALL clearDataStore(const char* name);

/* Replaces the contents of `*out` with the store's block pointers (borrowed, not copied).
 * Returns the number of blocks; -2 when the store does not exist (nothing is created);
 * -1 (and `*out` unchanged) for null arguments or when memory could not be had. */
TALLYBOX_API int32_t TALLYBOX_CALL getAllElements(const char* name, TallyBlockVector* out);

/* ---- Text lists, for C hosts ------------------------------------------------------
 * The store names, and the keys of one store, as text lines: each name followed by a
 * line feed (byte 10), in ascending byte order, the whole list ended by a NUL; the
 * empty name (or key) is an empty line. Each list comes in two calls. The size call
 * returns the bytes the list needs, final NUL included (1 for an empty list). The
 * generate call writes the list into `text`, never more than `size` bytes, final NUL
 * included, and returns the number of lines written; nothing is remembered between
 * the two calls, so threads may list at the same time. A list that does not fit in
 * `size` bytes (it grew since the size call, or `size` is smaller) is cut after its
 * last whole line: the text then holds the lines that fit, each whole, and the NUL.
 * A host that must know calls the size call again: the list it has is whole when that
 * returns strlen(text) + 1.
 * A name or key that holds a line feed would read as two lines: it is left out of both
 * calls (not counted, not written). getDataStoreList and lv_getDataStoreList,
 * lv_getAllKeys give such names too. A carriage return (byte 13) is an ordinary byte. */

/* Bytes the list of store names needs, final NUL included (1 when there is no store). */
TALLYBOX_API int32_t TALLYBOX_CALL getDataStoreListSize(void);

/* Writes the store names into `text`, at most `size` bytes. Returns the number of names
 * written; -1, with nothing written, for a null `text` or a `size` below 1. */
TALLYBOX_API int32_t TALLYBOX_CALL generateDataStoreList(char* text, int32_t size);

/* Bytes the list of the keys of store `name` needs, final NUL included (1 when it has
 * no key). -2 when the store does not exist (nothing is created); -1 for a null name. */
TALLYBOX_API int32_t TALLYBOX_CALL getKeyListSize(const char* name);

/* Writes the keys of store `name` into `text`, at most `size` bytes. Returns the number of
 * keys written; -2 when the store does not exist (nothing is created or written); -1, with
 * nothing written, for a null name or `text`, or a `size` below 1. */
TALLYBOX_API int32_t TALLYBOX_CALL generateKeyList(const char* name, char* text, int32_t size);

#endif /* TALLYBOX_H */
