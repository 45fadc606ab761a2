#include "net/Reactor.h"

#include "net/NativeSocket.h"
#include "net/Socket.h"
#include "net/SocketQuirks.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#ifdef __linux__
#include <sys/epoll.h>
#include <unistd.h>
#define TESSARO_HAVE_EPOLL 1
#endif

namespace net {

namespace {
// Readiness events handled per activation of the epoll descriptor, so one busy activation
// cannot keep the rest of the event loop waiting.
constexpr int kMaxEventsPerActivation = 256;
// Rounds of deferred data-sent notifications per loop turn: a fast transfer may move this
// many blocks before other work gets its turn.
constexpr int kMaxDeferredRounds = 64;
} // namespace

struct Reactor::Impl {
    // One registered descriptor. The id outlives reuse of the descriptor number, so events
    // collected for a registration that has since gone are recognised and dropped.
    struct Entry {
        int fd = -1;
        Socket* socket = nullptr;
        bool wantRead = false;
        bool wantWrite = false;
        bool inEpollSet = false;
        QSocketNotifier* readNotifier = nullptr;
        QSocketNotifier* writeNotifier = nullptr;
    };

    Backend backend;
    QObject context; // receiver of queued calls and parent of the notifiers
    std::unordered_map<uint64_t, Entry> entries;
    std::unordered_map<int, uint64_t> idOfFd;
    uint64_t nextId = 1;

    std::vector<Socket*> deferred;
    std::vector<Socket*>* processing = nullptr; // round being delivered, for cancelDeferred
    bool deferredQueued = false;

#ifdef TESSARO_HAVE_EPOLL
    int epfd = -1;
    QSocketNotifier* epollNotifier = nullptr;
#endif

    Entry* find(uint64_t id) {
        auto it = entries.find(id);
        return it == entries.end() ? nullptr : &it->second;
    }

    void dispatch(uint64_t id, bool readable, bool writable, bool error) {
        Entry* e = find(id);
        if (!e)
            return;
        Socket* s = e->socket;
        if (error) {
            s->handleError();
            return;
        }
        if (readable) {
            s->handleReadable();
            e = find(id); // the handler may have closed or deleted the socket
            if (!e)
                return;
        }
        if (writable && e->wantWrite)
            e->socket->handleWritable();
    }

    // Where notifications can be lost (SocketQuirks::sweepMs), the connections that want
    // reading are looked at now and then, and one with something waiting (data, an end, an
    // error) is served as if notified; a read that finds nothing is harmless.
    QTimer* sweepTimer = nullptr;

    void startSweep() {
        if (sweepTimer || kQuirks.sweepMs == 0)
            return;
        sweepTimer = new QTimer(&context);
        QObject::connect(sweepTimer, &QTimer::timeout, &context, [this] { sweep(); });
        sweepTimer->start(kQuirks.sweepMs);
    }

    void sweep() {
        std::vector<native::Handle> handles;
        std::vector<uint64_t> ids;
        for (const auto& [id, e] : entries) {
            if (!e.wantRead || e.socket->state() != wsConnected)
                continue;
            handles.push_back(e.fd);
            ids.push_back(id);
        }
        std::vector<bool> readable;
        native::readableNow(handles, readable);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const Entry* e = find(ids[i]);
            if (readable[i] && e && e->wantRead && e->socket->state() == wsConnected)
                dispatch(ids[i], true, false, false);
        }
    }

#ifdef TESSARO_HAVE_EPOLL
    void applyEpoll(uint64_t id, Entry& e) {
        bool want = e.wantRead || e.wantWrite;
        // A descriptor with no interest leaves the set: epoll reports hang-up and error
        // conditions regardless of the mask, which would spin a paused socket.
        if (!want) {
            if (e.inEpollSet) {
                epoll_ctl(epfd, EPOLL_CTL_DEL, e.fd, nullptr);
                e.inEpollSet = false;
            }
            return;
        }
        epoll_event ev{};
        ev.events = (e.wantRead ? EPOLLIN : 0u) | (e.wantWrite ? EPOLLOUT : 0u);
        ev.data.u64 = id;
        if (epoll_ctl(epfd, e.inEpollSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, e.fd, &ev) == 0)
            e.inEpollSet = true;
    }

    void onEpollReady() {
        epoll_event events[kMaxEventsPerActivation];
        int n;
        do {
            n = epoll_wait(epfd, events, kMaxEventsPerActivation, 0);
        } while (n < 0 && errno == EINTR);
        for (int i = 0; i < n; ++i) {
            uint32_t ev = events[i].events;
            dispatch(events[i].data.u64, (ev & EPOLLIN) != 0, (ev & EPOLLOUT) != 0,
                     (ev & (EPOLLERR | EPOLLHUP)) != 0 && (ev & (EPOLLIN | EPOLLOUT)) == 0);
        }
    }
#endif

    void applyNotifiers(uint64_t id, Entry& e) {
        auto make = [&](QSocketNotifier::Type type) {
            auto* n = new QSocketNotifier(e.fd, type, &context);
            n->setEnabled(false);
            QObject::connect(n, &QSocketNotifier::activated, &context,
                             [this, id, type](QSocketDescriptor, QSocketNotifier::Type) {
                                 dispatch(id, type == QSocketNotifier::Read,
                                          type == QSocketNotifier::Write, false);
                             });
            return n;
        };
        if (e.wantRead && !e.readNotifier)
            e.readNotifier = make(QSocketNotifier::Read);
        if (e.wantWrite && !e.writeNotifier)
            e.writeNotifier = make(QSocketNotifier::Write);
        if (e.readNotifier && e.readNotifier->isEnabled() != e.wantRead)
            e.readNotifier->setEnabled(e.wantRead);
        if (e.writeNotifier && e.writeNotifier->isEnabled() != e.wantWrite)
            e.writeNotifier->setEnabled(e.wantWrite);
    }

    static void dropNotifier(QSocketNotifier*& n) {
        if (!n)
            return;
        // It may be the very notifier whose activation is running right now.
        n->setEnabled(false);
        n->disconnect();
        n->deleteLater();
        n = nullptr;
    }

    void queueDeferred() {
        if (deferredQueued || deferred.empty())
            return;
        deferredQueued = true;
        QMetaObject::invokeMethod(
            &context, [this] { runDeferred(); }, Qt::QueuedConnection);
    }

    void runDeferred() {
        deferredQueued = false;
        for (int round = 0; round < kMaxDeferredRounds && !deferred.empty(); ++round) {
            std::vector<Socket*> batch;
            batch.swap(deferred);
            processing = &batch;
            for (std::size_t i = 0; i < batch.size(); ++i) {
                Socket* s = batch[i];
                if (!s)
                    continue;
                batch[i] = nullptr;
                s->handleDeferredDataSent();
            }
            processing = nullptr;
        }
        queueDeferred();
    }
};

Reactor::Backend Reactor::defaultBackend() {
    const char* env = std::getenv("TESSARO_NET_BACKEND");
    if (env && std::strcmp(env, "notifier") == 0)
        return Backend::Notifier;
#ifdef TESSARO_HAVE_EPOLL
    return Backend::Epoll;
#else
    return Backend::Notifier;
#endif
}

Reactor::Reactor(Backend backend) : impl_(std::make_unique<Impl>()) {
#ifndef TESSARO_HAVE_EPOLL
    backend = Backend::Notifier;
#endif
    impl_->backend = backend;
#ifdef TESSARO_HAVE_EPOLL
    if (backend == Backend::Epoll) {
        impl_->epfd = epoll_create1(EPOLL_CLOEXEC);
        if (impl_->epfd < 0) {
            impl_->backend = Backend::Notifier;
        } else {
            impl_->epollNotifier =
                new QSocketNotifier(impl_->epfd, QSocketNotifier::Read, &impl_->context);
            Impl* impl = impl_.get();
            QObject::connect(
                impl_->epollNotifier, &QSocketNotifier::activated, &impl_->context,
                [impl](QSocketDescriptor, QSocketNotifier::Type) { impl->onEpollReady(); });
        }
    }
#endif
}

Reactor::~Reactor() {
#ifdef TESSARO_HAVE_EPOLL
    if (impl_->epfd >= 0) {
        delete impl_->epollNotifier;
        ::close(impl_->epfd);
    }
#endif
    // Notifiers still owned by the context are deleted with it.
}

Reactor::Backend Reactor::backend() const {
    return impl_->backend;
}

void Reactor::add(int fd, Socket* socket) {
    remove(fd);
    uint64_t id = impl_->nextId++;
    Impl::Entry e;
    e.fd = fd;
    e.socket = socket;
    impl_->entries.emplace(id, e);
    impl_->idOfFd[fd] = id;
    impl_->startSweep();
}

void Reactor::update(int fd, bool wantRead, bool wantWrite) {
    auto it = impl_->idOfFd.find(fd);
    if (it == impl_->idOfFd.end())
        return;
    uint64_t id = it->second;
    Impl::Entry& e = impl_->entries.at(id);
    if (e.wantRead == wantRead && e.wantWrite == wantWrite)
        return;
    e.wantRead = wantRead;
    e.wantWrite = wantWrite;
#ifdef TESSARO_HAVE_EPOLL
    if (impl_->backend == Backend::Epoll) {
        impl_->applyEpoll(id, e);
        return;
    }
#endif
    impl_->applyNotifiers(id, e);
}

void Reactor::remove(int fd) {
    auto it = impl_->idOfFd.find(fd);
    if (it == impl_->idOfFd.end())
        return;
    auto eit = impl_->entries.find(it->second);
    Impl::Entry& e = eit->second;
#ifdef TESSARO_HAVE_EPOLL
    if (e.inEpollSet)
        epoll_ctl(impl_->epfd, EPOLL_CTL_DEL, fd, nullptr);
#endif
    Impl::dropNotifier(e.readNotifier);
    Impl::dropNotifier(e.writeNotifier);
    impl_->entries.erase(eit);
    impl_->idOfFd.erase(it);
}

void Reactor::deferDataSent(Socket* socket) {
    auto& d = impl_->deferred;
    if (std::find(d.begin(), d.end(), socket) == d.end())
        d.push_back(socket);
    impl_->queueDeferred();
}

void Reactor::cancelDeferred(Socket* socket) {
    auto& d = impl_->deferred;
    d.erase(std::remove(d.begin(), d.end(), socket), d.end());
    if (impl_->processing)
        std::replace(impl_->processing->begin(), impl_->processing->end(), socket,
                     static_cast<Socket*>(nullptr));
}

} // namespace net
