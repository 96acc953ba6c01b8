// The text-line lists of store names and keys (getDataStoreListSize, generateDataStoreList,
// getKeyListSize, generateKeyList).
#include "tallybox/tallybox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class TextLists : public ::testing::Test {
protected:
    void SetUp() override { clearAll(); }
    void TearDown() override { clearAll(); }
};

// One list's two calls, for the store names or for the keys of store "keyed".
struct Lister {
    const char* what;
    int32_t (*size)();
    int32_t (*generate)(char* text, int32_t size);
    void (*add)(const std::string& name);
};

const Lister kListers[] = {
    {"store names", [] { return getDataStoreListSize(); },
     [](char* text, int32_t size) { return generateDataStoreList(text, size); },
     [](const std::string& name) { storeNewData(name.c_str(), 0, ""); }},
    {"keys", [] { return getKeyListSize("keyed"); },
     [](char* text, int32_t size) { return generateKeyList("keyed", text, size); },
     [](const std::string& name) { setKeyForIndex("keyed", name.c_str(), 0); }},
};

// Makes the names; for the keys, their store first.
void addAll(const Lister& l, const std::vector<std::string>& names) {
    if (std::string(l.what) == "keys") storeNewData("keyed", 1, "x");
    for (const std::string& n : names) l.add(n);
}

// Generates into a buffer of `size` bytes inside a larger one filled with '#'; returns the
// result and the text, and fails the test when a byte at or beyond `size` changed.
struct Generated {
    int32_t result;
    std::string text;
};
Generated generateInto(const Lister& l, int32_t size) {
    std::vector<char> buffer(static_cast<size_t>(size) + 16, '#');
    Generated g{l.generate(buffer.data(), size), ""};
    for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i) {
        EXPECT_EQ('#', buffer[i]) << "byte " << i << " written, beyond a size of " << size;
    }
    if (size > 0) {
        const void* end = std::memchr(buffer.data(), '\0', static_cast<size_t>(size));
        EXPECT_NE(nullptr, end) << "no NUL within a size of " << size;
        if (end) g.text.assign(buffer.data(), static_cast<size_t>(static_cast<const char*>(end) - buffer.data()));
    }
    return g;
}

TEST_F(TextLists, ListsAreLinesInByteOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::string text;
    };
    const Case cases[] = {
        {"none", {}, ""},
        {"byte order, empty name first", {"b", "B", "", "a", "\xe4"}, "\nB\na\nb\n\xe4\n"},
        // A name with a line feed would read as two lines; a carriage return is a byte like any other.
        {"line feeds left out", {"one\ntwo", "\n", "cr\r", "plain"}, "cr\r\nplain\n"},
    };
    for (const Lister& l : kListers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(l.what) + ": " + c.what);
            clearAll();
            addAll(l, c.names);
            const int32_t size = l.size();
            EXPECT_EQ(static_cast<int32_t>(c.text.size()) + 1, size);
            const Generated g = generateInto(l, size);
            EXPECT_EQ(c.text, g.text);
            int32_t lines = 0;
            for (char ch : c.text) lines += ch == '\n';
            EXPECT_EQ(lines, g.result);
        }
    }
}

// Every size from 0 to past the list's need: nothing is written at or beyond the size
// given, and the text holds the whole lines that fit.
TEST_F(TextLists, ShortBuffersGetWholeLinesOnly) {
    const std::vector<std::string> names = {"", "alpha", "b", "charlie\ndelta", "echo"};
    const std::vector<std::string> lines = {"", "alpha", "b", "echo"};  // in list order
    for (const Lister& l : kListers) {
        SCOPED_TRACE(l.what);
        clearAll();
        addAll(l, names);
        const int32_t need = l.size();
        ASSERT_EQ(1 + 1 + 6 + 2 + 5, need);
        for (int32_t size = 0; size <= need + 2; ++size) {
            SCOPED_TRACE("size " + std::to_string(size));
            std::string expected;
            int32_t count = 0;
            for (const std::string& line : lines) {
                if (expected.size() + line.size() + 2 > static_cast<size_t>(size)) break;
                expected += line + "\n";
                ++count;
            }
            const Generated g = generateInto(l, size);
            if (size == 0) {
                EXPECT_EQ(-1, g.result);
                continue;
            }
            EXPECT_EQ(count, g.result);
            EXPECT_EQ(expected, g.text);
        }
    }
}

// The size given bounds the write, not the list as it is now: a list that grew since
// the size call is cut.
TEST_F(TextLists, ListThatGrewSinceTheSizeCallIsCut) {
    for (const Lister& l : kListers) {
        SCOPED_TRACE(l.what);
        clearAll();
        addAll(l, {"m", "n"});
        const int32_t size = l.size();
        l.add("a");  // sorts first: "a\nm\nn\n" no longer fits the 5 bytes of "m\nn\n"
        const Generated g = generateInto(l, size);
        EXPECT_EQ(2, g.result);
        EXPECT_EQ("a\nm\n", g.text);
        EXPECT_EQ(size + 2, l.size());
    }
}

TEST_F(TextLists, RefusedCallsWriteNothing) {
    storeNewData("keyed", 1, "x");
    setKeyForIndex("keyed", "k", 0);
    char text[8];
    struct Case {
        const char* what;
        int32_t result, expected;
    };
    std::memset(text, '#', sizeof text);
    const Case cases[] = {
        {"stores: null text", generateDataStoreList(nullptr, 8), -1},
        {"stores: size 0", generateDataStoreList(text, 0), -1},
        {"stores: negative size", generateDataStoreList(text, -5), -1},
        {"keys: null name (size)", getKeyListSize(nullptr), -1},
        {"keys: null name", generateKeyList(nullptr, text, 8), -1},
        {"keys: null text", generateKeyList("keyed", nullptr, 8), -1},
        {"keys: size 0", generateKeyList("keyed", text, 0), -1},
        {"keys: missing store (size)", getKeyListSize("missing"), -2},
        {"keys: missing store", generateKeyList("missing", text, 8), -2},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.result) << c.what;
    EXPECT_EQ(std::string(8, '#'), std::string(text, sizeof text));
    EXPECT_EQ(-2, getVectorItemCount("missing"));  // looking it up created nothing
}

// Keys are listed as bound, also those bound beyond the end of the store; a store
// without keys lists none.
TEST_F(TextLists, KeyListShowsEveryBinding) {
    storeNewData("keyed", 1, "x");
    setKeyForIndex("keyed", "far", 99);
    storeDataByKey("keyed", "near", 1, "y");
    EXPECT_EQ(static_cast<int32_t>(sizeof "far\nnear\n"), getKeyListSize("keyed"));
    char text[32];
    EXPECT_EQ(2, generateKeyList("keyed", text, sizeof text));
    EXPECT_STREQ("far\nnear\n", text);

    storeNewData("plain", 1, "x");
    EXPECT_EQ(1, getKeyListSize("plain"));
    EXPECT_EQ(0, generateKeyList("plain", text, sizeof text));
    EXPECT_STREQ("", text);
}

}  // namespace
