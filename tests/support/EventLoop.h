#pragma once
// Waiting on the Qt event loop with a deadline, for tests.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace testsupport {

// Turns the event loop until cond() holds or the deadline passes; returns cond().
inline bool pumpUntil(const std::function<bool()>& cond, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        // Leave the CPU to the peer process when nothing is pending.
        QThread::yieldCurrentThread();
    }
    return true;
}

// Turns the event loop for the events that are ready now (a few rounds).
inline void pumpPending(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
    }
}

} // namespace testsupport
