#pragma once
// Flushes to stable storage. Every flush of the layer goes through stableFlush(), so a test can
// count them (a reply that must wait for one can be checked against the count) or hold one
// half-way (to end a session or the server while it runs).

#include <cstdint>
#include <functional>

namespace platform {

// Runs the flush, after the observer if one is set; counts it when it succeeded. Returns its
// result. Callable from any thread.
bool stableFlush(const std::function<bool()>& flush);

// Flushes that succeeded in this process so far.
uint64_t flushCount();

// Runs on the flushing thread just before each flush; an empty function removes it.
void setFlushObserver(std::function<void()> observer);

} // namespace platform
