// Binding of LabVIEW's memory manager, each order in its own child process (binding happens
// once per process): the test program re-launches itself with --child=<mode>.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "tests/support/process_runner.h"

namespace {

struct ChildResult {
    // Neither 0 nor 1, the codes the tests expect, so a child that never started fails the check.
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;
};

// The quotes around the program's path keep a folder name with spaces in one argument. Standard
// output and error are joined, so a failed check shows both.
ChildResult runSelf(const std::string& mode) {
    char exe[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    // A child that hangs is ended after 30 s, and the test then fails.
    const ProcessResult run = runCommandLine(std::string("\"") + exe + "\" --child=" + mode, 30000);
    ChildResult result;
    if (!run.started) return result;
    result.output = run.out + run.err;
    if (run.timedOut) result.output += "<child ended after 30 s>\n";
    result.exitCode = static_cast<DWORD>(run.exitCode);
    return result;
}

// The line end is part of the match, so "lvffrt=1" is not found in "lvffrt=10". Text in front of
// the match is not checked.
bool has(const std::string& output, const std::string& line) {
    return output.find(line + "\n") != std::string::npos || output.find(line + "\r\n") != std::string::npos;
}

TEST(Binding, EachOrderBindsTheExpectedModule) {
    struct Case {
        const char* mode;
        const char* fills;   // the fill lines expected
        const char* counts;  // which stand-in copy served the resizes
    };
    // A count of 0 means the copy was loaded but not used, -1 that it was not loaded. The last two
    // modes fill twice: a count of 2 on the first module and 0 on the other shows that a
    // SetLVRTModule call after the first resize changes nothing.
    const Case cases[] = {
        {"set-module", "fill=0 text=ok", "calls standin=1 lvrt=0 lvffrt=0"},
        {"lvrt", "fill=0 text=ok", "calls standin=0 lvrt=1 lvffrt=0"},
        {"lvffrt", "fill=0 text=ok", "calls standin=0 lvrt=-1 lvffrt=1"},
        {"later-set", "fill=0 text=ok", "calls standin=2 lvrt=0 lvffrt=-1"},
        {"bound-then-set", "fill=0 text=ok", "calls standin=0 lvrt=2 lvffrt=-1"},
    };
    for (const Case& c : cases) {
        const ChildResult r = runSelf(c.mode);
        EXPECT_EQ(0u, r.exitCode) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, c.fills)) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, c.counts)) << c.mode << "\n" << r.output;
    }
}

// The child first makes calls that need no resize, then fills. The "pre" line proves those calls
// worked without a binding, and exit code 1 comes from the process ending inside the fill, since a
// child that returned normally would give 0.
TEST(Binding, MissingRunTimeOrFunctionEndsTheProcessWithAMessage) {
    struct Case {
        const char* mode;
        const char* text;
    };
    const Case cases[] = {
        {"no-runtime", "text=LABVIEW.LIB was not called from a LabVIEW process."},
        {"no-function", "text=LABVIEW.LIB could not locate \"NumericArrayResize\"."},
    };
    for (const Case& c : cases) {
        const ChildResult r = runSelf(c.mode);
        EXPECT_EQ(1u, r.exitCode) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "pre store=0 missing=-2 outside=-1")) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "caption=Fatal Error")) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, c.text)) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "owner=none")) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "icon=error")) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "buttons ok=1 cancel=0")) << c.mode << "\n" << r.output;
        // Had the fill returned after the box was closed, the child would have printed these two
        // lines.
        EXPECT_EQ(std::string::npos, r.output.find("after fill")) << c.mode << "\n" << r.output;
        EXPECT_EQ(std::string::npos, r.output.find("fill=")) << c.mode << "\n" << r.output;
    }
}

TEST(Binding, DisposalUsesTheModuleThatMadeTheHandles) {
    const ChildResult r = runSelf("dispose-bound-module");
    EXPECT_EQ(0u, r.exitCode) << r.output;
    EXPECT_TRUE(has(r.output, "grow=2")) << r.output;
    EXPECT_TRUE(has(r.output, "shrink=1")) << r.output;
    // 1 + 2 resizes for two blocks, 1 + 1 for one, all in the module bound first; there the
    // array and its one string live on, and the other module disposed of nothing.
    EXPECT_TRUE(has(r.output, "calls standin=5 lvrt=0 lvffrt=-1")) << r.output;
    EXPECT_TRUE(has(r.output, "live standin=2 lvrt=0")) << r.output;
}

// DSDisposeHandle is bound at the first handle a fill cuts off; a run-time without it ends
// the process there, with the message of any missing function.
TEST(Binding, MissingDisposeFunctionEndsTheProcessAtTheFirstCutOffHandle) {
    const ChildResult r = runSelf("no-dispose");
    EXPECT_EQ(1u, r.exitCode) << r.output;
    EXPECT_TRUE(has(r.output, "grow=2")) << r.output;
    EXPECT_TRUE(has(r.output, "same=2")) << r.output;
    EXPECT_TRUE(has(r.output, "caption=Fatal Error")) << r.output;
    EXPECT_TRUE(has(r.output, "text=LABVIEW.LIB could not locate \"DSDisposeHandle\".")) << r.output;
    EXPECT_TRUE(has(r.output, "icon=error")) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("shrink=")) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("after fill")) << r.output;
}

}  // namespace
