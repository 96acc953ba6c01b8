// The test program's main: COM in the multithreaded apartment on the main
// thread and the toolkit's services, as the library sets them up at load.
#include <gtest/gtest.h>

#include <objbase.h>

#include "toolkit/toolkit.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    toolkit::startToolkit();
    const int result = RUN_ALL_TESTS();
    toolkit::stopToolkit();
    CoUninitialize();
    return result;
}
