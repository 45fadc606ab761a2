// Named objects of the desktop session ("Local\"): a mutex held by the first window program,
// one per listening port, and a registered message that asks the running window to show.
#include "platform/Instance.h"

#include "platform/win/WinText.h"

#include <string>

namespace platform {

namespace {

UINT showRequestMessage() {
    static const UINT message = RegisterWindowMessageW(L"Tessaro FTP: show the window");
    return message;
}

std::wstring portMarkName(int port) {
    return L"Local\\Tessaro FTP listening on port " + std::to_wstring(port);
}

} // namespace

bool claimFirstWindowInstance() {
    // Kept for the life of the process; the system closes it at the end.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\Tessaro FTP window");
    if (mutex == nullptr || GetLastError() != ERROR_ALREADY_EXISTS)
        return true;
    CloseHandle(mutex);
    // The running copy may take the foreground, which only a program the user started may
    // hand over.
    AllowSetForegroundWindow(ASFW_ANY);
    PostMessageW(HWND_BROADCAST, showRequestMessage(), 0, 0);
    return false;
}

bool isShowRequest(const void* nativeMessage) {
    const UINT request = showRequestMessage();
    return request != 0 && static_cast<const MSG*>(nativeMessage)->message == request;
}

ListeningMark::ListeningMark(int port) {
    handle_ = CreateMutexW(nullptr, FALSE, portMarkName(port).c_str());
}

ListeningMark::~ListeningMark() {
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
}

bool listeningMarkExists(int port) {
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, portMarkName(port).c_str());
    if (h == nullptr)
        return false;
    CloseHandle(h);
    return true;
}

void useUtf8Console() {
    SetConsoleOutputCP(CP_UTF8);
}

} // namespace platform
