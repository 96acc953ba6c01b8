// Item-list type characters.
#include <gtest/gtest.h>

#include "tagwire/type_code.h"

namespace {

// The complete VARTYPE decides, not just its base type: VT_I4 is '3', but with VT_BYREF added
// (0x4003) it becomes 'F'. VT_ARRAY is the one flag with codes of its own, and it needs a listed
// element type.
TEST(TypeCode, WholeTableAndUnlistedTypes) {
    // The listed codes run from '0' to '9' and on to 'V' but skip 'F', so 'F' in a result always
    // means an unlisted type.
    struct Row {
        VARTYPE vt;
        char code;
    } const rows[] = {
        {VT_EMPTY, '0'}, {VT_UI1, '1'}, {VT_I2, '2'}, {VT_I4, '3'}, {VT_R4, '4'}, {VT_R8, '5'},
        {VT_BOOL, '6'}, {VT_BSTR, '7'},
        {VT_ARRAY | VT_UI1, '8'}, {VT_ARRAY | VT_I2, '9'}, {VT_ARRAY | VT_I4, 'A'}, {VT_ARRAY | VT_R4, 'B'},
        {VT_ARRAY | VT_R8, 'C'}, {VT_ARRAY | VT_BOOL, 'D'}, {VT_ARRAY | VT_BSTR, 'E'},
        {VT_I1, 'G'}, {VT_UI2, 'H'}, {VT_UI4, 'I'}, {VT_INT, 'J'}, {VT_UINT, 'K'}, {VT_DATE, 'L'},
        {VT_DECIMAL, 'M'}, {VT_CY, 'N'},
        {VT_ARRAY | VT_I1, 'O'}, {VT_ARRAY | VT_UI2, 'P'}, {VT_ARRAY | VT_UI4, 'Q'}, {VT_ARRAY | VT_INT, 'R'},
        {VT_ARRAY | VT_UINT, 'S'}, {VT_ARRAY | VT_DATE, 'T'}, {VT_ARRAY | VT_DECIMAL, 'U'}, {VT_ARRAY | VT_CY, 'V'},
        // Not listed.
        {VT_NULL, 'F'}, {VT_ERROR, 'F'}, {VT_VARIANT, 'F'}, {VT_DISPATCH, 'F'}, {VT_UNKNOWN, 'F'},
        {VT_I8, 'F'}, {VT_UI8, 'F'}, {VT_ARRAY | VT_I8, 'F'}, {VT_ARRAY | VT_VARIANT, 'F'}, {VT_ARRAY, 'F'},
        // Further flag bits make any listed type unlisted.
        {VT_BYREF | VT_I4, 'F'}, {VT_BYREF | VT_ARRAY | VT_R8, 'F'}, {VT_VECTOR | VT_UI1, 'F'},
        {0x8000 | VT_I2, 'F'}, {VT_BYREF | VT_EMPTY, 'F'}, {0x1003, 'F'}, {0xFFFF, 'F'},
    };
    for (const Row& row : rows) EXPECT_EQ(row.code, typeCode(row.vt)) << std::hex << "vt 0x" << row.vt;
}

}  // namespace
