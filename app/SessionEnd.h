#pragma once
// The end of the user's Windows session (logoff, shutdown, restart) as the window program
// sees it: WM_QUERYENDSESSION asks whether the session may end, WM_ENDSESSION tells that it
// ends, and the system ends the process once that message has been answered. Elsewhere no
// such message comes.

#include <QAbstractNativeEventFilter>

#include <functional>

namespace app {

class TSessionEnd : public QAbstractNativeEventFilter {
public:
    // query runs at the question (the answer stays yes), end when the session ends; each
    // once, though every top-level window receives the messages.
    TSessionEnd(std::function<void()> query, std::function<void()> end);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void()> query_;
    std::function<void()> end_;
    bool queried_ = false;
    bool ended_ = false;
};

} // namespace app
