// The IDL the proxy is generated from against opc/opc_com.h, which C++
// code uses: a proxy built for another IID or another method count would
// marshal calls into the wrong methods of a real server.
#include "tests/opcproxy/idl_facts.h"
#include "tests/opcproxy/opc_com_interfaces.h"

#include <gtest/gtest.h>

#include <map>

using namespace opcproxytest;

// Two separately compiled views of the same OPC declarations are compared here: the tables that C
// code fills from the generated headers, and what this C++ code gets from the hand-kept ones.
// Interfaces are matched by name, so their order is free. Structures are matched by position, so
// their order is fixed.
TEST(IdlConsistency, EveryInterfaceHasTheIidAndSlotCountOfOpcComH) {
    std::map<std::string, const IdlInterfaceFact*> idl;
    for (unsigned i = 0; i < idlInterfaceFactCount; ++i) idl[idlInterfaceFacts[i].name] = &idlInterfaceFacts[i];
    const std::vector<ComInterface> header = opcComInterfaces();
    // Not fatal, so that the loop below can still name the interface that has no counterpart.
    EXPECT_EQ(idl.size(), header.size()) << "the IDL and opc_com.h list different interfaces";
    for (const ComInterface& itf : header) {
        SCOPED_TRACE(itf.name);
        auto found = idl.find(itf.name);
        // Fatal, because the checks after it dereference the iterator; the first missing interface
        // therefore ends the test.
        ASSERT_NE(found, idl.end()) << "not declared in the IDL";
        EXPECT_EQ(guidText(found->second->iid), guidText(itf.iid));
        EXPECT_EQ(found->second->slots, itf.slots);
    }
}

TEST(IdlConsistency, StructuresHaveTheLayoutSizesOfOpcComTypesH) {
    struct Expected {
        const char* name;
        size_t size;
        size_t align;
    };
    const Expected expected[] = {
        {"OPCITEMDEF", sizeof(OPCITEMDEF), alignof(OPCITEMDEF)},
        {"OPCITEMRESULT", sizeof(OPCITEMRESULT), alignof(OPCITEMRESULT)},
        {"OPCITEMSTATE", sizeof(OPCITEMSTATE), alignof(OPCITEMSTATE)},
        {"OPCITEMVQT", sizeof(OPCITEMVQT), alignof(OPCITEMVQT)},
        {"OPCSERVERSTATUS", sizeof(OPCSERVERSTATUS), alignof(OPCSERVERSTATUS)},
        {"OPCITEMPROPERTY", sizeof(OPCITEMPROPERTY), alignof(OPCITEMPROPERTY)},
        {"OPCITEMPROPERTIES", sizeof(OPCITEMPROPERTIES), alignof(OPCITEMPROPERTIES)},
        {"OPCBROWSEELEMENT", sizeof(OPCBROWSEELEMENT), alignof(OPCBROWSEELEMENT)},
        {"OPCITEMATTRIBUTES", sizeof(OPCITEMATTRIBUTES), alignof(OPCITEMATTRIBUTES)},
    };
    // Must be fatal: the loop runs to idlStructFactCount but also indexes expected, and a longer
    // fact table would read past its end.
    ASSERT_EQ(idlStructFactCount, sizeof expected / sizeof expected[0]);
    for (unsigned i = 0; i < idlStructFactCount; ++i) {
        SCOPED_TRACE(idlStructFacts[i].name);
        // Shows a changed order as a wrong name, before the sizes of two unrelated structures are
        // compared.
        EXPECT_STREQ(idlStructFacts[i].name, expected[i].name);
        EXPECT_EQ(idlStructFacts[i].size, expected[i].size);
        EXPECT_EQ(idlStructFacts[i].align, expected[i].align);
    }
}
