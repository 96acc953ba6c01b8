/*
 * tagwire.h - the exported C interface of tagwire.dll: plain C access to OPC DA
 * servers for LabVIEW (Call Library Function node) and any other C caller.
 *
 * Conventions
 * - Every export uses the stdcall convention. The 32-bit DLL exports each under
 *   two names, plain (OPCconnect) and stdcall-decorated (_OPCconnect@4), both
 *   naming the same function; the 64-bit DLL has the plain names only (x64 has
 *   no decoration). Take the plain name with GetProcAddress in either.
 * - Texts are 8-bit, NUL-terminated, in the code page of the calling thread.
 * - Output buffers belong to the caller; no sizes are passed. Each text output of
 *   OPCreadQueue receives at most the TAGWIRE_MAX_... bytes below (terminating NUL
 *   included); a host that passes buffers of at least these sizes is safe.
 * - A yes/no argument is a 32-bit value of which only the low byte counts.
 * - The library never keeps a pointer to caller memory after an export returns,
 *   and no exception ever leaves an export.
 * - Threads. Every export may be called from any thread at any time, in any
 *   COM apartment or none: the library calls servers only from worker threads
 *   of its own (one per server, in the multithreaded apartment) and leaves the
 *   caller's apartment as it is. OPCconnect and OPCdisconnect replace or
 *   release the configured servers, groups and items: each waits until the
 *   reads, writes and lists under way on other threads have returned, and
 *   those that come later wait until it has returned. A waiting OPCconnect or
 *   OPCdisconnect keeps new reads, writes and lists out, so a busy polling loop
 *   cannot hold it off. OPCreconnect keeps the configuration and connects it
 *   anew: reads, writes and lists go on beside it (a server that is being
 *   reconnected refuses them until it is connected). Lifecycle calls on two
 *   threads run one after the other. OPCcheckQueue, OPCreadQueue, the settings
 *   and the server list never wait for a lifecycle call. An export called on
 *   the thread that is inside a lifecycle call (from a window message or timer
 *   handled while it waits for the servers or shows its message box) runs at
 *   once. Inside the library this wait comes first: it is taken before the
 *   change queue's lock and the toolkit's locks, and never by the toolkit's
 *   threads that deliver data.
 * - Servers that do not answer. No export waits for a server longer than the
 *   answer time (OPCsetAnswerTime, 10 s unless set): a server that leaves a
 *   call unanswered that long is treated as lost, and its items say so in the
 *   queue (see OPCsetAnswerTime).
 * - Loading and unloading. Loading leaves COM and the C run-time locale of the
 *   loading thread (and of every other host thread) as the host has them:
 *   numbers in the library's texts follow the system's regional settings
 *   through OLE Automation, not the run time's locale. While servers are
 *   connected the library keeps itself loaded (each server's worker thread
 *   holds a reference to it): a FreeLibrary then drops only the host's
 *   reference, the library stays connected and working, and a later
 *   LoadLibrary returns the same library. Call OPCdisconnect before
 *   FreeLibrary; the library is then unloaded at once, unless a server did
 *   not answer: the worker left waiting in that server keeps the library
 *   loaded until the server answers or the process ends. The detach
 *   notification empties the queue and releases the tree, but calls no server,
 *   does not uninitialise COM and waits for no thread: inside the loader's
 *   notification either can deadlock the host's FreeLibrary on an in-process
 *   server. At process exit it also releases nothing that the ended threads
 *   may hold.
 */

/*
 * Results at a glance
 *
 *   export                          result
 *   OPCconnect                      0 = loaded and started (also when a server
 *                                   cannot be reached); 1 = file missing or
 *                                   faulty (message box shown); 2 = loaded, but
 *                                   the start failed
 *   OPCdisconnect                   always 1
 *   OPCreconnect                    1 = restart carried out (also when a server
 *                                   is not back yet, or nothing is configured);
 *                                   0 = the start failed. Note: 1 is success
 *                                   here, 0 is success for OPCconnect.
 *   OPCsetNSdelimiter,
 *   OPCsetFilterMode,
 *   OPCsetAnswerTime                the previous setting
 *   OPCcheckQueue                   the number of entries waiting (0 or more)
 *   OPCreadQueue                    n > 0 = an entry was taken, at least n
 *                                   more wait; 0 = the last entry was taken
 *                                   (outputs written) OR nothing was waiting
 *                                   (outputs untouched): clear timeText[0]
 *                                   first, a taken entry always writes it;
 *                                   -1 = nothing taken (another caller took
 *                                   it, or memory ran out): ignore the outputs
 *   OPCreadValue, OPCwriteValue,
 *   OPCreadMultiple,
 *   OPCwriteMultiple                1 = accepted (the outcome comes through the
 *                                   queue), 0 = not accepted
 *   OPCgetServerlistSize,
 *   OPCgetItemlistSize              bytes the list needs, final NUL included
 *                                   (1 = empty list)
 *   OPCgenerateServerlist,
 *   OPCgenerateItemlist             the number of entries written
 *   OPCgetResultText                bytes of the text, NUL included
 *
 * readError and writeError of OPCreadQueue are HRESULTs: 0 = S_OK, above 0 a
 * success code that tells more (OPC_S_CLAMP: written, but clamped), below 0 a
 * failure. OPCgetResultText gives a code's name and meaning; docs/api-tagwire.md
 * lists for each export which codes reach the queue.
 */

#ifndef TAGWIRE_H
#define TAGWIRE_H

#ifdef __cplusplus
#define TAGWIRE_API extern "C"
#else
#define TAGWIRE_API extern
#endif

/* stdcall on 32-bit Windows; 64-bit Windows has one calling convention only. */
#if defined(_WIN32) && !defined(_WIN64) && !defined(TAGWIRE_CALL)
#define TAGWIRE_CALL __stdcall
#elif !defined(TAGWIRE_CALL)
#define TAGWIRE_CALL
#endif

/* Output maxima of OPCreadQueue, terminating NUL included. A longer item path or
 * value text is cut to fit and then ends with "...". */
#define TAGWIRE_MAX_PATH_TEXT 1024
#define TAGWIRE_MAX_VALUE_TEXT 10000
#define TAGWIRE_MAX_TIME_TEXT 13
#define TAGWIRE_MAX_QUALITY_TEXT 32

/* The namespace delimiter that separates server, group and item ID in an item
 * path until OPCsetNSdelimiter changes it (0xBA). */
#define TAGWIRE_DEFAULT_DELIMITER ((char)0xBA)
/* The filter mode until OPCsetFilterMode changes it: read and write results are
 * stored but never queued. */
#define TAGWIRE_DEFAULT_FILTER_MODE 3

/* ---- Lifecycle and settings ------------------------------------------------ */

/* Loads the configuration file `path` (null: "tagwire.osf" in the current
 * directory), replacing every configured server, group and item, and starts it.
 * Returns 0 = loaded and started (also when a server cannot be reached);
 * 1 = file missing or faulty (a message box "OPC-DLL" has told the user; the
 * queue takes no changes until a later OPCconnect succeeds);
 * 2 = loaded, but the start failed (OPCreconnect may try again). */
TAGWIRE_API int TAGWIRE_CALL OPCconnect(const char* path);

/* Disconnects and removes every server, group and item; empties the queue.
 * Afterwards nothing keeps the library loaded but the host's own reference.
 * Always returns 1. */
TAGWIRE_API int TAGWIRE_CALL OPCdisconnect(void);

/* Disconnects the configured servers and starts the same configuration again.
 * Entries still waiting in the queue are kept, and later changes reach it.
 * Returns 1 on success (also with nothing configured), 0 when the start failed. */
TAGWIRE_API int TAGWIRE_CALL OPCreconnect(void);

/* Sets the character that separates server, group and item ID in item paths
 * (any byte, 0 included; passed in a 32-bit slot, low 8 bits used).
 * Returns the previous delimiter. */
TAGWIRE_API char TAGWIRE_CALL OPCsetNSdelimiter(char delimiter);

/* Sets which read and write results are stored and queued: 1 = every result
 * but 0 (failures, and success codes such as OPC_S_CLAMP);
 * 2 = only results that differ from the stored one;
 * 3 = every result stored, none queued; any other value = none stored or queued.
 * Values, qualities and timestamps always queue. Returns the previous mode. */
TAGWIRE_API int TAGWIRE_CALL OPCsetFilterMode(int mode);

/* The answer time until OPCsetAnswerTime changes it, in milliseconds, and the
 * range it is kept in. */
#define TAGWIRE_DEFAULT_ANSWER_TIME 10000
#define TAGWIRE_SHORTEST_ANSWER_TIME 100
#define TAGWIRE_LONGEST_ANSWER_TIME 3600000

/* Sets the answer time: how long the library waits for a server to answer one
 * call (a read, a write, a connect step, its regular status check). A server
 * that leaves a call unanswered for longer is treated as lost: every item of it
 * gets one queue entry with read result RPC_E_TIMEOUT (0x8001011F) and quality
 * BAD comm failure, the call that waited returns (a read or write with 0; a
 * written item also gets RPC_E_TIMEOUT as its write result), later reads and
 * writes of that server return 0 at once, nothing the server sends later
 * reaches the queue, and OPCreconnect connects it anew (see docs/polling.md).
 * No export waits for a server longer than the answer time (OPCconnect and
 * OPCreconnect wait once per server, each server in parallel; OPCdisconnect
 * and FreeLibrary after it leave a silent server's worker behind). Takes
 * effect for calls that start afterwards. 0 or negative: refused, nothing
 * changes; below TAGWIRE_SHORTEST_ANSWER_TIME or above
 * TAGWIRE_LONGEST_ANSWER_TIME: that limit is set. Returns the answer time in
 * force before the call. */
TAGWIRE_API int TAGWIRE_CALL OPCsetAnswerTime(int milliseconds);

/* ---- The change queue -------------------------------------------------------- */

/* Number of entries waiting in the change queue (never more than the number
 * of configured items). Each changed item has at most one entry; further
 * changes before it is read update that entry's item. */
TAGWIRE_API int TAGWIRE_CALL OPCcheckQueue(void);

/* Takes the oldest entry and writes the item's state: item path, read result,
 * value text, timestamp text (hh:mm:ss.mmm, UTC), quality text and write result.
 * A null pointer skips that output; text buffers need the TAGWIRE_MAX_... sizes.
 * Returns 0 when nothing was waiting (outputs untouched), -1 when nothing was
 * taken (outputs untouched or to be ignored): another caller took the last
 * entry first, or memory ran out copying the value or making a text, in which
 * case the entry stays the oldest for the next call; else the number of
 * entries still waiting after this one (outputs written): 0 when none is
 * left, else at least 1 and at most the number waiting (entries that
 * arrived during the last calls may not be counted yet; OPCcheckQueue
 * counts them).
 *
 * What an entry holds: one state of its item, the one it has when the call
 * takes the entry; a change stored after that queues the item again.
 * Entries are in the order of their items' first change since their last
 * entry was taken. A server's data change of many items reaches the queue in
 * steps of 64 items: a host may take the entries of the first items while
 * later items of the same data change are still being stored (the later
 * ones follow as entries of their own).
 *
 * How long it waits: never for a lifecycle call. It may wait for the library
 * to store up to 64 items of a data change (a few microseconds to some tens
 * for numbers; longer for long strings and arrays, which are copied), for
 * the store of one item by a read or write on another thread, and for
 * another thread's OPCreadQueue to write its outputs. The library takes the
 * queue's lock once per 64 entries (and for an entry whose item changed
 * since, or whose value is a string or an array), not once per call. */
TAGWIRE_API int TAGWIRE_CALL OPCreadQueue(char* pathText, int* readError, char* valueText, char* timeText,
                                          char* qualityText, int* writeError);

/* ---- Item access: results arrive through the change queue ---------------------- */

/* Starts a read of the item at `itemPath` ("server<d>group<d>itemID"): from the
 * server's cache when the low byte of fromCache is non-zero, else from the device.
 * Returns 1 when the read was accepted, 0 otherwise (unknown path, refused). */
TAGWIRE_API int TAGWIRE_CALL OPCreadValue(const char* itemPath, int fromCache);

/* Starts a write of `writeText`, converted to the item's type, to the item at
 * `itemPath`. Returns 1 when the write was accepted, 0 otherwise. */
TAGWIRE_API int TAGWIRE_CALL OPCwriteValue(const char* itemPath, const char* writeText);

/* Starts reads of the items named one per line in `pathList`, one request per
 * group; fromCache as for OPCreadValue. Returns 1 when accepted, 0 otherwise. */
TAGWIRE_API int TAGWIRE_CALL OPCreadMultiple(const char* pathList, int fromCache);

/* Starts writes of the values in `valueList` (one per line) to the items named
 * on the same lines of `pathList`. Returns 1 when accepted, 0 otherwise. */
TAGWIRE_API int TAGWIRE_CALL OPCwriteMultiple(const char* pathList, const char* valueList);

/* ---- Lists ----------------------------------------------------------------------- */

/* Bytes the list of installed OPC servers needs, final NUL included (1 when
 * there is none). */
TAGWIRE_API int TAGWIRE_CALL OPCgetServerlistSize(void);

/* Writes the list of installed OPC servers into serverText, which must hold at
 * least OPCgetServerlistSize() bytes. Returns the number of servers written. */
TAGWIRE_API int TAGWIRE_CALL OPCgenerateServerlist(char* serverText);

/* Bytes the list of configured items needs, final NUL included (1 when there is
 * none); with descriptions when the low byte of withDescription is non-zero. */
TAGWIRE_API int TAGWIRE_CALL OPCgetItemlistSize(int withDescription);

/* Writes the list of configured items into itemText, which must hold at least
 * OPCgetItemlistSize(withDescription) bytes. Never writes more than the size the
 * last OPCgetItemlistSize call returned (with or without descriptions): a list
 * that no longer fits is cut after its last whole item. Returns the number of
 * items written. */
TAGWIRE_API int TAGWIRE_CALL OPCgenerateItemlist(char* itemText, int withDescription);

/* ---- Result texts ------------------------------------------------------------- */

/* The longest text OPCgetResultText writes, terminating NUL included. */
#define TAGWIRE_MAX_RESULT_TEXT 512

/* Writes the name and meaning of a result code (a readError or writeError of
 * OPCreadQueue, or any other HRESULT) into resultText, one line of 8-bit text
 * in the code page of the library's other texts:
 * - a code the library knows (the OPC DA codes and the COM, RPC and OLE
 *   Automation codes that servers and the library report): its name, a colon,
 *   a blank and what it means, e.g.
 *   "OPC_E_UNKNOWNITEMID: the item ID is not in the server's address space";
 * - any other failure code: Windows' own message text for it;
 * - a code with neither: its number, "0x" and eight hexadecimal digits.
 * Never writes more than TAGWIRE_MAX_RESULT_TEXT bytes: a longer text is cut
 * and ends in "...". A null resultText writes nothing (a size call).
 * Returns the number of bytes the text takes, NUL included (at most
 * TAGWIRE_MAX_RESULT_TEXT). Uses no state of the library: any thread may call
 * it at any time, before OPCconnect too. */
TAGWIRE_API int TAGWIRE_CALL OPCgetResultText(int result, char* resultText);

#endif /* TAGWIRE_H */
