/* tallybox_demo.c - an example host of tallybox.dll in plain C (C99): it
 * stores blocks by index and by key through the C interface, reads them back,
 * lists the stores and a store's keys as text lines, and empties the store. It
 * includes tallybox/tallybox.h and links an import library of tallybox.dll
 * (lib/libtallybox.dll.a or lib/tallybox.lib).
 *
 * Prints each step with "ok" or "FAILED"; exit code 0 when every step gave
 * what it should, 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tallybox/tallybox.h"

static int failures = 0;

static void check(int ok, const char* step) {
    printf("  %-58s %s\n", step, ok ? "ok" : "FAILED");
    if (!ok) ++failures;
}

/* Whether a block holds exactly the bytes of `text`. */
static int holds(const DataBlock* block, const char* text) {
    const size_t length = strlen(text);
    return block != NULL && block->length == (int32_t)length && memcmp(block->data, text, length) == 0;
}

/* Prints a text list one line at a time. */
static void printLines(const char* text) {
    while (*text) {
        const char* end = strchr(text, '\n');
        printf("    \"%.*s\"\n", (int)(end - text), text);
        text = end + 1;
    }
}

/* Lists the store names with the two calls: the size, then the text. */
static void listStores(void) {
    const int32_t size = getDataStoreListSize();
    char* names = malloc((size_t)size);
    int32_t count;
    check(names != NULL, "room for the store list");
    if (!names) return;
    count = generateDataStoreList(names, size);
    printf("  %d store(s), %d bytes:\n", (int)count, (int)size);
    printLines(names);
    check(count == 2 && strcmp(names, "bench-readings\nbench-settings\n") == 0, "the stores in byte order");
    free(names);
}

/* Lists the keys of a store, and shows what a buffer that is too small receives. */
static void listKeys(const char* store) {
    const int32_t size = getKeyListSize(store);
    char* keys = malloc((size_t)size);
    char small[10]; /* "gain\noffset\n" needs 13 bytes with its NUL */
    int32_t count;
    check(keys != NULL, "room for the key list");
    if (!keys) return;
    count = generateKeyList(store, keys, size);
    printf("  keys of \"%s\": %d, %d bytes:\n", store, (int)count, (int)size);
    printLines(keys);
    check(count == 3 && strcmp(keys, "gain\noffset\nunit\n") == 0, "the keys in byte order");
    free(keys);
    check(generateKeyList(store, small, (int32_t)sizeof small) == 1 && strcmp(small, "gain\n") == 0,
          "a 10-byte buffer gets the whole lines that fit");
    check(getKeyListSize("no-such-store") == -2, "no key list for a missing store");
}

int main(void) {
    const char* readings[] = {"12.5 V", "12.4 V", "12.6 V"};
    const char* store = "bench-readings";
    int32_t i;
    int32_t keyed;

    printf("store \"%s\":\n", store);
    for (i = 0; i < 3; ++i) {
        const int32_t index = storeNewData(store, (int32_t)strlen(readings[i]), readings[i]);
        printf("  storeNewData(\"%s\") -> index %d\n", readings[i], (int)index);
        check(index == i, "index counts up from 0");
    }
    keyed = storeDataByKey(store, "limit", 6, "13.0 V");
    printf("  storeDataByKey(\"limit\") -> index %d\n", (int)keyed);
    check(keyed == 3, "a new key appends");
    check(storeDataByKey(store, "limit", 6, "13.2 V") == 3, "the same key replaces in place");
    check(getVectorItemCount(store) == 4, "four blocks in the store");
    check(holds(getDataByIndex(store, 1), "12.4 V"), "getDataByIndex(1) reads \"12.4 V\"");
    check(holds(getDataByKey(store, "limit"), "13.2 V"), "getDataByKey(\"limit\") reads \"13.2 V\"");
    check(getIndexByKey(store, "limit") == 3, "getIndexByKey(\"limit\") is 3");
    check(getDataByIndex(store, 4) == NULL, "no block beyond the end");
    check(getDataByKey(store, "unbound") == NULL, "no block for an unbound key");
    check(getVectorItemCount("no-such-store") == -2, "a missing store gives -2");

    storeDataByKey("bench-settings", "unit", 1, "V");
    storeDataByKey("bench-settings", "gain", 3, "2.0");
    storeDataByKey("bench-settings", "offset", 4, "-0.1");
    listStores();
    listKeys("bench-settings");

    clearDataStore(store);
    check(getVectorItemCount(store) == 0, "clearDataStore leaves an empty store");

    printf(failures ? "%d step(s) FAILED\n" : "all steps succeeded\n", failures);
    return failures ? 1 : 0;
}
