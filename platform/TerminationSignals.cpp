/*
 * Uses a self-pipe. The signal handler writes a byte to a non-blocking pipe, and a QSocketNotifier
 * on the read end wakes the context's event loop, which drains the pipe and runs the handler.
 * Every call shares the one pipe.
 */
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace platform {

namespace {

int signalPipe[2] = {-1, -1};

void writeToPipe(int) {
    const char byte = 1;
    // Only async-signal-safe calls here; a full pipe already means "signalled".
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

void onTerminationSignal(QObject* context, std::function<void()> handler) {
    if (signalPipe[0] < 0) {
        if (::pipe(signalPipe) != 0)
            return;
        // Non-blocking keeps the signal handler from stalling on a full pipe and lets the drain
        // loop end when the pipe is empty. Close-on-exec keeps child processes from inheriting the
        // pipe.
        for (int fd : signalPipe) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [handler = std::move(handler)] {
                         char buf[64];
                         // Reads every pending byte, so a burst of signals gives one handler call
                         // and the notifier does not fire again for them.
                         while (::read(signalPipe[0], buf, sizeof buf) > 0) {
                         }
                         handler();
                     });
    struct sigaction sa = {};
    sa.sa_handler = writeToPipe;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupted instead of failing them with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

} // namespace platform
