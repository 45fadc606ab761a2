#include "ftp/core/PassiveListenerPark.h"

#include <algorithm>
#include <chrono>

namespace ftp {

namespace {

constexpr int64_t kParkedLifeMs = 1000;
// Connections shed in one go; more waiting raise the notification again.
constexpr int kShedBatch = 256;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes every connection waiting on the listener and closes it: none was asked for.
void ShedWaiting(net::Socket& listener) {
    for (int i = 0; i < kShedBatch; ++i) {
        const int handle = listener.accept();
        if (handle < 0) {
            // A connection reset while it waited is gone already; anything else ends the shedding.
            const int error = listener.lastError();
            if (error == net::WSAECONNRESET || error == net::WSAECONNABORTED)
                continue;
            return;
        }
        net::Socket unwanted(listener.reactor());
        unwanted.setHandle(handle);
        unwanted.close();
    }
}

} // namespace

TPassiveListenerPark::TPassiveListenerPark(QObject* owner) : QObject(owner) {
    sweep_.setInterval(static_cast<int>(kParkedLifeMs / 2));
    QObject::connect(&sweep_, &QTimer::timeout, this, [this] { Sweep(); });
}

void TPassiveListenerPark::Park(int port, std::unique_ptr<net::Socket> listener) {
    if (!listener)
        return;
    if (port <= 0 || listener->state() != net::wsListening) {
        listener->close();
        return;
    }
    net::Socket* parked = listener.get();
    listener->OnSessionAvailable = [parked](int) {
        ShedWaiting(*parked);
    };
    // One listener a port: an older one there would be a port bound twice.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [port](const Entry& e) { return e.Port == port; }),
                   entries_.end());
    entries_.push_back(Entry{port, std::move(listener), NowMs()});
    if (!sweep_.isActive())
        sweep_.start();
}

std::unique_ptr<net::Socket> TPassiveListenerPark::Take(int port) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [port](const Entry& e) { return e.Port == port; });
    if (it == entries_.end())
        return nullptr;
    std::unique_ptr<net::Socket> listener = std::move(it->Listener);
    entries_.erase(it);
    if (entries_.empty())
        sweep_.stop();
    ShedWaiting(*listener);
    listener->OnSessionAvailable = nullptr;
    if (listener->state() != net::wsListening)
        return nullptr;
    return listener;
}

void TPassiveListenerPark::Clear() {
    sweep_.stop();
    std::vector<Entry> gone;
    gone.swap(entries_);
}

void TPassiveListenerPark::Sweep() {
    const int64_t now = NowMs();
    entries_.erase(
        std::remove_if(entries_.begin(), entries_.end(),
                       [now](const Entry& e) { return now - e.ParkedAtMs >= kParkedLifeMs; }),
        entries_.end());
    if (entries_.empty())
        sweep_.stop();
}

} // namespace ftp
