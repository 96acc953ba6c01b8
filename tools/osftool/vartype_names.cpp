/*
 * Translates between VARTYPE numbers and their names. Both directions use the same two tables: one
 * base type, whose number is taken whole, and modifier bits that are ORed on top. parseVarType
 * also takes a plain number, and formatVarType falls back to one when the tables cannot describe
 * the value.
 */
#include "vartype_names.h"

#include <cctype>

#include "number_values.h"
#include "value_error.h"

namespace osftool {
namespace {

struct NamedType {
    const char* name;
    uint16_t value;
};

const NamedType kBaseTypes[] = {
    {"EMPTY", 0},      {"NULL", 1},     {"I2", 2},        {"I4", 3},       {"R4", 4},
    {"R8", 5},         {"CY", 6},       {"DATE", 7},      {"BSTR", 8},     {"DISPATCH", 9},
    {"ERROR", 10},     {"BOOL", 11},    {"VARIANT", 12},  {"UNKNOWN", 13}, {"DECIMAL", 14},
    {"I1", 16},        {"UI1", 17},     {"UI2", 18},      {"UI4", 19},     {"I8", 20},
    {"UI8", 21},       {"INT", 22},     {"UINT", 23},     {"VOID", 24},    {"HRESULT", 25},
    {"PTR", 26},       {"SAFEARRAY", 27}, {"CARRAY", 28}, {"USERDEFINED", 29}, {"LPSTR", 30},
    {"LPWSTR", 31},    {"RECORD", 36},  {"INT_PTR", 37},  {"UINT_PTR", 38}, {"FILETIME", 64},
    {"BLOB", 65},      {"STREAM", 66},  {"STORAGE", 67},  {"STREAMED_OBJECT", 68}, {"STORED_OBJECT", 69},
    {"BLOB_OBJECT", 70}, {"CF", 71},    {"CLSID", 72},    {"VERSIONED_STREAM", 73},
};

const NamedType kModifiers[] = {{"VECTOR", 0x1000}, {"ARRAY", 0x2000}, {"BYREF", 0x4000}};

// Upper case comes before the prefix test, so "vt_i4" and " VT_I4 " both become "I4".
std::string canonicalName(std::string part) {
    part = trim(part);
    for (char& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (part.compare(0, 3, "VT_") == 0) part.erase(0, 3);
    return part;
}

}  // namespace

// No name in the tables starts with a digit, so a leading digit settles that the whole text is a
// number; max applies to that form.
uint32_t parseVarType(const std::string& text, uint32_t max) {
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) return parseUnsigned(text, max);
    uint32_t value = 0;
    // A flag is needed because EMPTY is a base type with value 0, so the value alone cannot show
    // whether one was given.
    bool haveBase = false;
    size_t start = 0;
    // "I4|ARRAY" gives 0x0003 | 0x2000 = 0x2003, and the parts may come in either order. The <=
    // lets an empty last part through, so "I4|" and empty text are refused as unknown names.
    while (start <= text.size()) {
        size_t bar = text.find('|', start);
        std::string part = canonicalName(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        bool found = false;
        for (const NamedType& t : kBaseTypes) {
            if (part == t.name) {
                if (haveBase) throw ValueError("two base types in \"" + text + "\"");
                value |= t.value;
                haveBase = found = true;
            }
        }
        for (const NamedType& m : kModifiers) {
            if (part == m.name) {
                value |= m.value;
                found = true;
            }
        }
        if (!found) throw ValueError("unknown data type \"" + trim(text.substr(start, bar - start)) + "\"");
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    if (!haveBase) throw ValueError("no base type in \"" + text + "\"");
    return value;
}

std::string formatVarType(uint32_t type) {
    uint32_t base = type & 0x0FFF;
    uint32_t modifiers = type & ~0x0FFFu;
    const char* baseName = nullptr;
    for (const NamedType& t : kBaseTypes)
        if (t.value == base) baseName = t.name;
    uint32_t known = 0;
    for (const NamedType& m : kModifiers) known |= m.value;
    // One unnamed bit is enough to choose hexadecimal, so no part of the value is dropped: 0x2003
    // gives "I4|ARRAY", but 0x8003 stays a number.
    if (!baseName || (modifiers & ~known)) return formatHex(type, 4);
    std::string out = baseName;
    for (const NamedType& m : kModifiers)
        if (modifiers & m.value) out += std::string("|") + m.name;
    return out;
}

}  // namespace osftool
