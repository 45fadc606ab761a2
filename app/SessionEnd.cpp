#include "app/SessionEnd.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <utility>

namespace app {

TSessionEnd::TSessionEnd(std::function<void()> query, std::function<void()> end)
    : query_(std::move(query)), end_(std::move(end)) {}

bool TSessionEnd::nativeEventFilter(const QByteArray&, void* message, qintptr*) {
#ifdef _WIN32
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_QUERYENDSESSION) {
        if (!queried_ && query_) {
            queried_ = true;
            query_();
        }
    } else if (msg->message == WM_ENDSESSION) {
        if (msg->wParam == FALSE) {
            queried_ = false; // called off: a later end asks again
        } else if (!ended_ && end_) {
            ended_ = true;
            end_();
        }
    }
#else
    (void)message;
#endif
    // Qt answers the messages itself (yes, the session may end).
    return false;
}

} // namespace app
