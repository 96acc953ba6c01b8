// Child-process side of the binding tests: each mode binds LabVIEW's memory manager its
// own way (binding happens once per process) and prints what happened on stdout.
#include "lvrt_standin.h"
#include "tallybox/tallybox.h"
#include "tallybox/tallybox_labview.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Resize calls seen by the stand-in copy loaded under `module` (-1: not loaded).
int callsOf(const char* module) {
    HMODULE m = GetModuleHandleA(module);
    if (!m) return -1;
    auto fn = reinterpret_cast<int32_t(__cdecl*)()>(reinterpret_cast<void*>(GetProcAddress(m, "standin_resizeCalls")));
    return fn ? fn() : -1;
}

void sayCounts() {
    char line[128];
    std::snprintf(line, sizeof line, "calls standin=%d lvrt=%d lvffrt=%d", callsOf("lvstandin.dll"),
                  callsOf("lvrt.dll"), callsOf("lvffrt.dll"));
    say(line);
}

// Handles alive in the stand-in copy loaded under `module` (-1: not loaded).
int liveOf(const char* module) {
    HMODULE m = GetModuleHandleA(module);
    if (!m) return -1;
    auto fn = reinterpret_cast<int32_t(__cdecl*)()>(reinterpret_cast<void*>(GetProcAddress(m, "standin_liveHandles")));
    return fn ? fn() : -1;
}

// Fills `arr` with the blocks of a store of `blocks` blocks and says "<label>=<result>".
void fillArrayFrom(int blocks, LvStringArrayHandle& arr, const char* label) {
    clearDataStore("child-array");
    for (int i = 0; i < blocks; ++i) storeNewData("child-array", 1, "a");
    say(std::string(label) + "=" + std::to_string(lv_getAllElements("child-array", &arr)));
}

void fill() {
    if (getVectorItemCount("child") < 1) storeNewData("child", 2, "ok");
    LvStringHandle h = nullptr;
    const int32_t r = lv_getDataByIndex("child", 0, &h);
    std::string got = h && *h ? std::string(reinterpret_cast<char*>((*h)->bytes), (*h)->count) : "<null>";
    say("fill=" + std::to_string(r) + " text=" + got);
}

HWND seenBox = nullptr;

bool buttonShown(HWND box, int id) {
    HWND button = GetDlgItem(box, id);
    return button && IsWindowVisible(button);
}

// Notices the first message box of this thread (dialog class "#32770"). Activation is
// the usual sign; creation is taken as well, since a box that never gets activated
// (a busy desktop) must still be seen.
LRESULT CALLBACK onCbt(int code, WPARAM wParam, LPARAM lParam) {
    if ((code == HCBT_ACTIVATE || code == HCBT_CREATEWND) && !seenBox) {
        HWND box = reinterpret_cast<HWND>(wParam);
        char cls[64] = {0};
        GetClassNameA(box, cls, sizeof cls);
        // Other programs' windows taking the activation are reported too under Wine.
        if (std::strcmp(cls, "#32770") == 0 && GetWindowThreadProcessId(box, nullptr) == GetCurrentThreadId())
            seenBox = box;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Runs from the message box's own loop: once the box has its text, reports caption,
// text, owner and buttons, then closes the box with OK.
void CALLBACK reportBox(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND box = seenBox;
    if (!box) return;
    char caption[512] = {0}, text[512] = {0};
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    if (!text[0]) return;  // not set up yet; look again at the next tick
    KillTimer(nullptr, timer);
    GetWindowTextA(box, caption, sizeof caption);
    say(std::string("caption=") + caption);
    say(std::string("text=") + text);
    say(std::string("owner=") + (GetWindow(box, GW_OWNER) ? "yes" : "none"));
    // The error icon: the box's icon control (20 on Windows; Wine's dialog may use
    // another id, so every static control is asked) shows the system's hand icon.
    HICON hand = LoadIconA(nullptr, IDI_HAND);
    bool errorIcon = false;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0)) == hand && hand) errorIcon = true;
    say(std::string("icon=") + (errorIcon ? "error" : "other"));
    say(std::string("buttons ok=") + (buttonShown(box, IDOK) ? "1" : "0") +
        " cancel=" + (buttonShown(box, IDCANCEL) ? "1" : "0"));
    PostMessageA(box, WM_COMMAND, IDOK, 0);
}

void hookMessageBoxes() {
    SetWindowsHookExA(WH_CBT, onCbt, nullptr, GetCurrentThreadId());
    SetTimer(nullptr, 0, 50, reportBox);
}

}  // namespace

int runChild(const std::string& mode) {
    HMODULE standin = GetModuleHandleA("lvstandin.dll");
    if (mode == "set-module") {
        LoadLibraryA("lvrt.dll");
        LoadLibraryA("lvffrt.dll");
        SetLVRTModule(standin);
        fill();
    } else if (mode == "lvrt") {
        LoadLibraryA("lvffrt.dll");
        LoadLibraryA("lvrt.dll");
        fill();
    } else if (mode == "lvffrt") {
        LoadLibraryA("lvffrt.dll");
        fill();
    } else if (mode == "later-set") {
        SetLVRTModule(standin);
        fill();
        SetLVRTModule(LoadLibraryA("lvrt.dll"));
        fill();
    } else if (mode == "bound-then-set") {
        LoadLibraryA("lvrt.dll");
        fill();
        SetLVRTModule(standin);
        fill();
    } else if (mode == "dispose-bound-module") {
        // The handle a shrinking fill cuts off goes back to the module that made it,
        // even after SetLVRTModule named another one.
        SetLVRTModule(standin);
        LvStringArrayHandle arr = nullptr;
        fillArrayFrom(2, arr, "grow");
        SetLVRTModule(LoadLibraryA("lvrt.dll"));
        fillArrayFrom(1, arr, "shrink");
        say("live standin=" + std::to_string(liveOf("lvstandin.dll")) + " lvrt=" + std::to_string(liveOf("lvrt.dll")));
    } else if (mode == "no-dispose") {
        // A run-time without DSDisposeHandle serves every fill that cuts nothing off.
        SetLVRTModule(LoadLibraryA("lvnodispose.dll"));
        hookMessageBoxes();
        LvStringArrayHandle arr = nullptr;
        fillArrayFrom(2, arr, "grow");
        fillArrayFrom(2, arr, "same");
        fillArrayFrom(1, arr, "shrink");
        say("after fill");
    } else if (mode == "no-runtime" || mode == "no-function") {
        if (mode == "no-function") SetLVRTModule(GetModuleHandleA("kernel32.dll"));
        // Everything that needs no resize works without LabVIEW.
        LvStringHandle h = nullptr;
        const int32_t stored = lv_storeNewData("child", &h);
        const int32_t missing = lv_getDataByIndex("nothing", 0, &h);
        const int32_t outside = lv_getDataByIndex("child", 1, &h);
        say("pre store=" + std::to_string(stored) + " missing=" + std::to_string(missing) +
            " outside=" + std::to_string(outside));
        hookMessageBoxes();
        fill();
        say("after fill");
    } else {
        say("unknown mode " + mode);
        return 99;
    }
    sayCounts();
    return 0;
}
