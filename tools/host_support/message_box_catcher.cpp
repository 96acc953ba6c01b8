#include "tools/host_support/message_box_catcher.h"

#include <algorithm>

namespace {
thread_local std::vector<CaughtBox>* sink = nullptr;
thread_local HHOOK currentHook = nullptr;
// Boxes recorded and not yet destroyed: a box activates again when another
// program's window took the focus meanwhile, and is still one box.
thread_local std::vector<HWND> openBoxes;
}  // namespace

MessageBoxCatcher::MessageBoxCatcher() {
    hook_ = SetWindowsHookExA(WH_CBT, &MessageBoxCatcher::hook, nullptr, GetCurrentThreadId());
    sink = &boxes_;
    currentHook = hook_;
}

MessageBoxCatcher::~MessageBoxCatcher() {
    if (hook_) UnhookWindowsHookEx(hook_);
    sink = nullptr;
    currentHook = nullptr;
}

LRESULT CALLBACK MessageBoxCatcher::hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_DESTROYWND) {
        HWND gone = reinterpret_cast<HWND>(wParam);
        openBoxes.erase(std::remove(openBoxes.begin(), openBoxes.end(), gone), openBoxes.end());
    }
    if (code == HCBT_ACTIVATE && sink) {
        HWND box = reinterpret_cast<HWND>(wParam);
        // Wine tells the hook also of other programs' windows that take the
        // activation; only this thread's own boxes are ours to catch.
        if (GetWindowThreadProcessId(box, nullptr) != GetCurrentThreadId() ||
            std::find(openBoxes.begin(), openBoxes.end(), box) != openBoxes.end())
            return CallNextHookEx(currentHook, code, wParam, lParam);
        char className[64] = {};
        GetClassNameA(box, className, sizeof className);
        if (std::string(className) == "#32770") {
            CaughtBox caught;
            char buf[1024] = {};
            GetWindowTextA(box, buf, sizeof buf);
            caught.caption = buf;
            buf[0] = 0;
            GetDlgItemTextA(box, 0xFFFF, buf, sizeof buf);
            caught.text = buf;
            // The icon of a message box is a static control holding it.
            caught.icon = nullptr;
            for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                HICON icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
                if (icon) caught.icon = icon;
            }
            caught.window = box;
            sink->push_back(caught);
            openBoxes.push_back(box);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(currentHook, code, wParam, lParam);
}

std::string describeBoxes(const std::vector<CaughtBox>& boxes) {
    std::string text;
    char window[32];
    for (const CaughtBox& box : boxes) {
        wsprintfA(window, "%p", static_cast<void*>(box.window));
        text += std::string("[") + window + "] " + box.caption + ": " + box.text + "\n";
    }
    return text;
}
