#include "tools/monitor/message_box_catcher.h"

#include <windows.h>

#include <algorithm>

namespace monitor {

namespace {

// One catcher per thread at a time; the hook procedure has no context argument.
thread_local HHOOK t_hook = nullptr;
thread_local std::vector<MessageBoxCatcher::Box>* t_boxes = nullptr;
// Boxes answered and not yet gone: a box activates again when another program's
// window took the focus meanwhile, and must be reported once.
thread_local std::vector<HWND> t_open;

LRESULT CALLBACK catchBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_DESTROYWND) {
        HWND gone = reinterpret_cast<HWND>(wParam);
        t_open.erase(std::remove(t_open.begin(), t_open.end(), gone), t_open.end());
    }
    // Wine tells the hook also of other programs' windows that take the
    // activation; only this thread's own boxes are answered.
    if (code == HCBT_ACTIVATE && GetWindowThreadProcessId(reinterpret_cast<HWND>(wParam), nullptr) == GetCurrentThreadId() &&
        std::find(t_open.begin(), t_open.end(), reinterpret_cast<HWND>(wParam)) == t_open.end()) {
        HWND window = reinterpret_cast<HWND>(wParam);
        char className[16] = {};
        GetClassNameA(window, className, sizeof className);
        // Other windows (an input-method window) activate as well.
        if (lstrcmpA(className, "#32770") == 0 && t_boxes) {
            char caption[256] = {};
            char text[1024] = {};
            GetWindowTextA(window, caption, sizeof caption);
            GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
            t_boxes->push_back({caption, text});
            t_open.push_back(window);
            PostMessageA(window, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(t_hook, code, wParam, lParam);
}

}  // namespace

MessageBoxCatcher::MessageBoxCatcher() {
    t_boxes = &boxes_;
    t_hook = SetWindowsHookExA(WH_CBT, catchBox, nullptr, GetCurrentThreadId());
    hook_ = t_hook;
}

MessageBoxCatcher::~MessageBoxCatcher() {
    if (hook_) UnhookWindowsHookEx(static_cast<HHOOK>(hook_));
    t_hook = nullptr;
    t_boxes = nullptr;
}

}  // namespace monitor
