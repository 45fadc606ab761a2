// Ctrl+C, Ctrl+Break and closing the console window end a console program in order: the
// console's handler thread posts the call to the Qt event loop and, for a close, waits for
// it, since Windows ends the process once the handler returns.
#include "platform/TerminationSignals.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <windows.h>

#include <memory>

namespace platform {

namespace {

QPointer<QObject> target;
std::shared_ptr<std::function<void()>> callback;
HANDLE handledEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    QObject* context = target.data();
    if (context == nullptr)
        return FALSE;
    auto call = callback;
    ResetEvent(handledEvent);
    QMetaObject::invokeMethod(
        context,
        [call] {
            (*call)();
            SetEvent(handledEvent);
        },
        Qt::QueuedConnection);
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT)
        return TRUE;
    // The process ends when this returns: give the orderly stop its time (the system
    // allows about five seconds).
    WaitForSingleObject(handledEvent, 4000);
    return TRUE;
}

} // namespace

void onTerminationSignal(QObject* context, std::function<void()> handler) {
    target = context;
    callback = std::make_shared<std::function<void()>>(std::move(handler));
    if (handledEvent == nullptr)
        handledEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

} // namespace platform
