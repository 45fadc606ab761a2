/*
 * Counts successful flushes atomically and runs an optional test observer before each flush. The
 * observer is copied as a shared_ptr under the mutex and called outside it. A concurrent
 * setFlushObserver therefore cannot destroy it mid-call or block on it.
 */
#include "platform/StableStorage.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace platform {

namespace {

std::atomic<uint64_t> flushes{0};
std::mutex observerMutex;
std::shared_ptr<const std::function<void()>> observer;

} // namespace

bool stableFlush(const std::function<bool()>& flush) {
    std::shared_ptr<const std::function<void()>> watching;
    {
        std::lock_guard<std::mutex> lock(observerMutex);
        watching = observer;
    }
    if (watching)
        (*watching)();
    const bool ok = flush();
    if (ok)
        ++flushes;
    return ok;
}

uint64_t flushCount() {
    return flushes.load();
}

void setFlushObserver(std::function<void()> newObserver) {
    std::lock_guard<std::mutex> lock(observerMutex);
    observer = newObserver ? std::make_shared<const std::function<void()>>(std::move(newObserver))
                           : nullptr;
}

} // namespace platform
