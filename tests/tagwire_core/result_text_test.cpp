// OPCgetResultText as a host calls it: the names and meanings of the codes
// that reach readError and writeError, Windows' text for the others, the
// number for a code with neither; never more than TAGWIRE_MAX_RESULT_TEXT
// bytes; the result codes that the guide names agree with the library's.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tagwire_host.h"

namespace {

class ResultText : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(loadTagwireHost(api), ""); }
    void TearDown() override { unloadTagwire(api); }

    std::string textOf(HRESULT code) {
        char text[TAGWIRE_MAX_RESULT_TEXT];
        const int size = api.getResultText(static_cast<int>(code), text);
        EXPECT_EQ(size, static_cast<int>(std::strlen(text)) + 1) << std::hex << code;
        return text;
    }

    TagwireApi api;
};

// Windows' own message text for a code, as the host's code page holds it.
std::string windowsText(DWORD code) {
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = text ? text : "";
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The codes that reach the queue (after a failed creation, a refused item,
// a refused write text, a server that stopped answering, ...) each have
// their name; a host reads the name up to ": ".
TEST_F(ResultText, NamesTheCodesThatReachTheQueue) {
    struct Case {
        unsigned code;
        const char* name;
    };
    const Case cases[] = {
        {0x00000000u, "S_OK"},
        {0x00000001u, "S_FALSE"},
        {0x8001011Fu, "RPC_E_TIMEOUT"},
        {0x80040154u, "REGDB_E_CLASSNOTREG"},
        {0x800401F3u, "CO_E_CLASSSTRING"},
        {0x80070005u, "E_ACCESSDENIED"},
        {0x800706BAu, "RPC_S_SERVER_UNAVAILABLE"},
        {0x800706BEu, "RPC_S_CALL_FAILED"},
        {0x80080005u, "CO_E_SERVER_EXEC_FAILURE"},
        {0x80004002u, "E_NOINTERFACE"},
        {0xC0040007u, "OPC_E_UNKNOWNITEMID"},
        {0xC0040008u, "OPC_E_INVALIDITEMID"},
        {0xC0040004u, "OPC_E_BADTYPE"},
        {0xC004000Au, "OPC_E_UNKNOWNPATH"},
        {0x80020005u, "DISP_E_TYPEMISMATCH"},
        {0x8002000Au, "DISP_E_OVERFLOW"},
        {0x0004000Eu, "OPC_S_CLAMP"},
        {0xC0040006u, "OPC_E_BADRIGHTS"},
        {0xC004000Bu, "OPC_E_RANGE"},
        {0xC0040001u, "OPC_E_INVALIDHANDLE"},
        {0x0004000Du, "OPC_S_UNSUPPORTEDRATE"},
        {0x80010108u, "RPC_E_DISCONNECTED"},
        {0x80010007u, "RPC_E_SERVER_DIED"},
        {0x800401FDu, "CO_E_OBJNOTCONNECTED"},
        {0x80040202u, "CONNECT_E_CANNOTCONNECT"},
        {0x80004005u, "E_FAIL"},
    };
    std::set<std::string> meanings;
    for (const Case& c : cases) {
        const std::string text = textOf(static_cast<HRESULT>(c.code));
        const std::string prefix = std::string(c.name) + ": ";
        ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << std::hex << c.code << ": " << text;
        const std::string meaning = text.substr(prefix.size());
        EXPECT_GT(meaning.size(), 5u) << text;
        EXPECT_EQ(meaning.find_first_of("\r\n"), std::string::npos) << text;
        meanings.insert(meaning);
    }
    EXPECT_EQ(meanings.size(), sizeof cases / sizeof cases[0]) << "every code says something of its own";
    EXPECT_EQ(textOf(static_cast<HRESULT>(0xC0040007u)),
              "OPC_E_UNKNOWNITEMID: the item ID is not in the server's address space");
    EXPECT_EQ(textOf(static_cast<HRESULT>(0x8001011Fu)),
              "RPC_E_TIMEOUT: the server did not answer within the library's answer time");
}

// A failure the library has no name for gets Windows' own text, without its
// line end; a code with no text at all (a vendor's code, an unnamed success
// code, which is no Win32 error of the same number) gets its number.
TEST_F(ResultText, OtherCodesGetWindowsTextOrTheirNumber) {
    const DWORD fileNotFound = 0x80070002u;  // HRESULT of ERROR_FILE_NOT_FOUND
    std::string expected = windowsText(fileNotFound);
    if (expected.empty()) expected = windowsText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(expected.empty()) << "Windows has a text for ERROR_FILE_NOT_FOUND";
    EXPECT_EQ(textOf(static_cast<HRESULT>(fileNotFound)), expected);

    EXPECT_EQ(textOf(static_cast<HRESULT>(0xE004F123u)), "0xE004F123");
    EXPECT_EQ(textOf(static_cast<HRESULT>(0x00000003u)), "0x00000003");
    EXPECT_EQ(textOf(static_cast<HRESULT>(0x00040200u)), "0x00040200");
}

// A null buffer is a size call; no text ever passes TAGWIRE_MAX_RESULT_TEXT,
// and nothing is written past the size returned: over the library's codes and
// the Win32 errors as HRESULTs, whose Windows texts are the longest.
TEST_F(ResultText, NeverWritesPastTheSizeItReturns) {
    std::vector<unsigned> codes = {0u, 1u, 0xC0040007u, 0x8001011Fu, 0xE004F123u, 0x7FFFFFFFu, 0x80000000u};
    for (unsigned error = 0; error < 0x400; ++error) codes.push_back(0x80070000u | error);
    char buffer[2 * TAGWIRE_MAX_RESULT_TEXT];
    for (unsigned code : codes) {
        const int size = api.getResultText(static_cast<int>(code), nullptr);
        ASSERT_GE(size, 2) << std::hex << code;
        ASSERT_LE(size, TAGWIRE_MAX_RESULT_TEXT) << std::hex << code;
        std::memset(buffer, 0x5A, sizeof buffer);
        ASSERT_EQ(api.getResultText(static_cast<int>(code), buffer), size) << std::hex << code;
        EXPECT_EQ(buffer[size - 1], '\0') << std::hex << code;
        EXPECT_EQ(std::strlen(buffer) + 1, static_cast<size_t>(size)) << std::hex << code;
        for (size_t i = static_cast<size_t>(size); i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], 0x5A) << "byte " << i << " written for code " << std::hex << code;
        }
    }
}

// Every result code the guide shows with its name ("OPC_E_BADTYPE
// 0xC0040004", "| 0x00000001 | S_FALSE |") is the one the library gives
// that name: the pages and the table in the library cannot drift apart.
TEST_F(ResultText, TheGuidesCodesAreTheLibrarysNames) {
    const std::regex nameThenCode(R"(\b([A-Z][A-Z0-9]*_[A-Z0-9_]*[A-Z0-9])`?[ \t|(]*(0x[0-9A-F]{8})\b)");
    const std::regex codeThenName(R"(\b(0x[0-9A-F]{8})`?[ \t|]*`?([A-Z][A-Z0-9]*_[A-Z0-9_]*[A-Z0-9])\b)");
    int pairs = 0;
    for (const char* page : {"docs/api-tagwire.md", "docs/troubleshooting.md", "docs/polling.md"}) {
        const std::string text = readFile(std::string(TW_SOURCE_DIR) + "/" + page);
        ASSERT_FALSE(text.empty()) << page;
        auto check = [&](const std::string& name, const std::string& hex) {
            const HRESULT code = static_cast<HRESULT>(std::stoul(hex, nullptr, 16));
            const std::string said = textOf(code);
            EXPECT_EQ(said.substr(0, said.find(':')), name) << page << " names " << hex << " " << name;
            ++pairs;
        };
        for (std::sregex_iterator m(text.begin(), text.end(), nameThenCode), end; m != end; ++m) {
            check((*m)[1], (*m)[2]);
        }
        for (std::sregex_iterator m(text.begin(), text.end(), codeThenName), end; m != end; ++m) {
            check((*m)[2], (*m)[1]);
        }
    }
    EXPECT_GE(pairs, 40) << "the pages name their codes with the number";
}
