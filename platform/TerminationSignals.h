#pragma once
// Turns SIGINT and SIGTERM into a call on the Qt event loop, so a program can end in order.

#include <functional>

class QObject;

namespace platform {

// Installs handlers for SIGINT and SIGTERM; `handler` runs on the thread of `context` the
// next time its event loop turns after a signal arrived. Call once per process.
void onTerminationSignal(QObject* context, std::function<void()> handler);

} // namespace platform
