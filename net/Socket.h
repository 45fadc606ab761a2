#pragma once
// Asynchronous, notification-driven TCP socket on Qt's event loop.
// Every socket belongs to one Reactor (see Reactor.h); all notifications run on its thread.

#include "net/ConnectionTable.h"
#include "net/SocketAddress.h"
#include "net/SocketError.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace net {

class Reactor;

enum TSocketState { wsClosed, wsListening, wsConnecting, wsConnected };

enum ShutdownHow { ShutdownReceive = 0, ShutdownSend = 1, ShutdownBoth = 2 };

class Socket {
public:
    explicit Socket(Reactor& reactor); // the reactor must outlive the socket
    virtual ~Socket();                 // closes an open handle without raising OnSessionClosed
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    Reactor& reactor() const { return reactor_; }

    // --- configuration (remote/listen side and outgoing bind) ---
    // Changing Addr, Port or Proto while the socket is not closed raises
    // ESocketException("Cannot change Addr/Port/Proto if not closed") style texts.
    // Addresses are IPv4 or IPv6 (see resolveSocketAddress); a listener's "any" takes both
    // families, "0.0.0.0" IPv4 alone, "::" IPv6 alone.
    void setAddr(const std::string& addr);
    void setPort(const std::string& port);   // number or service name ("ftp", "ftp-data")
    void setProto(const std::string& proto); // only "tcp" is supported
    // Outgoing bind address; "" or a wildcard is any address of the remote's family.
    void setLocalAddr(const std::string& addr);
    void setLocalPort(const std::string& port); // outgoing bind port, "" or "0" = any
    const std::string& addr() const { return addr_; }
    const std::string& port() const { return port_; }

    // Component option wsoNoReceiveLoop: exactly one read per readiness notification.
    // Without it, OnDataAvailable is raised repeatedly within one notification while data remains.
    void setNoReceiveLoop(bool on) { noReceiveLoop_ = on; }
    void setLingerOff(); // close returns at once and the system finishes sending
    void setNoDelay();   // small writes go out at once (TCP_NODELAY), no Nagle hold-back
    // Urgent data (a client's ABOR sent with MSG_OOB) stays in the byte stream instead of
    // being taken out of it, so the line it ends is complete.
    void setUrgentInline();
    // Debug/diagnostic name ("ServerSocket", "ClientSocket1", "DataSocket1").
    void setName(const std::string& name) { name_ = name; }
    const std::string& name() const { return name_; }

    // --- operations ---
    // Binds Addr:Port with SO_REUSEADDR and listens with the system's largest backlog (a
    // connection the queue cannot hold would hang, see Socket.cpp). Raises ESocketException
    // with the layer's error text ("Address already in use (#10048)") on failure.
    void listen();
    // Starts an asynchronous connect to Addr:Port (bound to LocalAddr:LocalPort when given).
    // Setup errors (unresolvable address or port, "Connect: No Port Specified", socket not
    // closed, bind refused) raise ESocketException. The outcome arrives as OnSessionConnected;
    // a failed connect is followed by a close that raises OnSessionClosed with the same code.
    void connect();
    // Accepts one pending connection of a listening socket; returns its handle, or -1 with
    // lastError() set. Accept never throws: a failed accept only concerns that one connection.
    // The peer's address as the connection arrived goes to peerAddr; it is known even when
    // the peer has reset the connection since.
    int accept(IpAddress* peerAddr = nullptr);
    // Takes over an accepted handle; the socket becomes wsConnected and starts receiving
    // notifications. Raises when this socket is not closed.
    void setHandle(int handle);
    int handle() const { return fd_; }

    // Reads at most len bytes. Returns n > 0, 0 at end of stream, -1 on error or when no data is
    // available (lastError() says which: 10035 would block). Re-arms a paused read notification.
    int receive(void* buf, std::size_t len);
    // Queues all bytes: they are written at once as far as the kernel takes them, the rest
    // later. OnDataSent follows (never inside send()) once everything has gone out.
    // Raises ESocketException when the socket is not connected. A write that fails (peer
    // reset, broken pipe) closes the socket with the error, OnSessionClosed(10054), and no
    // OnDataSent; when the failure happens inside send() the close follows on a later turn.
    void send(const void* data, std::size_t len);
    void send(const std::string& s) { send(s.data(), s.size()); }
    // True where sendFile() hands file bytes to the system without copying them through
    // this process (Linux); elsewhere the caller reads and send()s.
    static bool sendsFiles();
    // Like send() for up to len bytes of an open file (a descriptor the caller keeps open
    // until OnDataSent or the close), from offset: the system takes them straight from the
    // file, the rest when the socket becomes writable, and OnDataSent follows once the range
    // is handed over. A file that ends inside the range ends it early; fileBytesHanded() then
    // tells how many bytes of the last range went. Raises like send(); a file read error
    // closes the socket with that error. Only where sendsFiles().
    void sendFile(int fileHandle, int64_t offset, std::size_t len);
    int64_t fileBytesHanded() const { return fileHanded_; }
    bool allSent() const { return sendBuf_.size() == sendPos_ && fileLeft_ == 0; }
    // Bytes handed to the system that the peer has not acknowledged yet; 0 when the system
    // cannot tell. Winsock gives no count: there it is 0 or 1 (something is unacknowledged).
    int64_t unacknowledgedBytes() const;
    std::size_t bufferedBytes() const { return sendBuf_.size() - sendPos_ + fileLeft_; }

    // ShutdownSend waits for the buffered bytes. After ShutdownReceive the rest still queued
    // can be read with receive(), but no read notification or end-of-stream close follows.
    void shutdown(ShutdownHow how);
    // Closes the handle. If the socket was open, OnSessionClosed runs synchronously inside the
    // call with error 0; a closed socket stays closed and raises nothing.
    void close();

    // Pause and resume read notifications (the data stays queued in the kernel).
    void pauseReading();
    void resumeReading();

    TSocketState state() const { return state_; }
    int lastError() const { return lastError_; }

    // Addresses of a connected (or listening) socket, empty when unknown (they raise nothing);
    // an IPv4 peer of a dual-stack socket reads as IPv4. The texts are IpAddress::toString's.
    IpAddress peerAddress() const;
    std::string peerAddr() const;
    // Peer address lookup that raises ESocketException naming "GetPeerName" on failure.
    void getPeerName(std::string& addr, IpAddress& ip, uint16_t& port) const;
    IpAddress localAddress() const;
    std::string localAddr() const;
    int localPort() const; // host order; -1 when unknown

    // --- notifications (level-triggered; the error argument is a Winsock-numbered code) ---
    // Listening socket: a connection waits. Raised again after each accept() while more wait;
    // a notification that calls no accept() is the last until accept() is called.
    std::function<void(int error)> OnSessionAvailable;
    std::function<void(int error)> OnSessionConnected; // outgoing connect finished
    std::function<void(int error)> OnSessionClosed;    // the connection has closed
    std::function<void(int error)> OnDataAvailable;    // data (or end of stream) can be read
    std::function<void(int error)> OnDataSent;         // the send buffer has drained
    std::function<void(TSocketState oldState, TSocketState newState)> OnChangeState;

    // Called by the reactor backends. An exception escaping a notification handler is caught
    // here; the socket is then closed (OnChangeState, OnSessionClosed(0)).
    void handleReadable();
    void handleWritable();
    void handleError();
    // Also delivers what must not be raised inside the call that caused it: a connect that
    // failed at once and a write error met inside send().
    void handleDeferredDataSent();

protected:
    // The notifications go through these; a derived socket may override one (the control
    // session assembles lines in TriggerDataAvailable). Defaults raise the matching event.
    virtual void TriggerSessionAvailable(int error);
    virtual void TriggerSessionConnected(int error);
    virtual void TriggerSessionClosed(int error);
    virtual void TriggerDataAvailable(int error);
    virtual void TriggerDataSent(int error);

private:
    void setState(TSocketState s);
    void updateInterest();
    void closeWithError(int error);
    void flushSendBuffer();
    int handFileRange();
    int copyFileRange();
    void setCorked(bool on);
    // Shorter ranges (a small file) leave at once with the end of stream that follows them.
    static constexpr std::size_t CorkedRangeBytes = 128 * 1024;
    void ensureClosed(const char* what) const;
    void finishConnect(int error);
    template <typename F> void guarded(F f);
    void onReadable();
    void onWritable();
    void onDeferred();
    void deliverReadNotifications();
    void prepareConnection(); // keepalive, no SIGPIPE, linger on a new connection
    void openConnection(int fd, TSocketState state);
    void resetConnectionState();

    Reactor& reactor_;
    int fd_ = -1;
    int spareFd_ = -1; // kept by a listener to shed connections when descriptors run out
    TSocketState state_ = wsClosed;
    std::string name_;
    std::string addr_ = "0.0.0.0";
    std::string port_;
    std::string proto_ = "tcp";
    std::string localAddr_;
    std::string localPort_;
    bool noReceiveLoop_ = false;
    bool lingerOff_ = false;
    bool noDelay_ = false;
    bool urgentInline_ = false;
    bool readPaused_ = false;
    bool readDuringNotification_ = false;
    bool eofSeen_ = false;
    int readError_ = 0;
    bool sendShutdown_ = false;    // shut the sending side once the buffer has drained
    bool receiveShut_ = false;     // receiving side shut down by us: no read notifications
    bool dataSentPending_ = false; // OnDataSent owed once the buffer is empty
    int deferredError_ = 0;        // connect or send failure delivered on a later turn
    std::string sendBuf_;
    std::size_t sendPos_ = 0;
    // The file range sendFile() still has to hand over (after sendBuf_).
    int fileFd_ = -1;
    int64_t fileOffset_ = 0;
    std::size_t fileLeft_ = 0;
    int64_t fileHanded_ = 0;
    bool corked_ = false; // long file ranges leave in full segments only (TCP_CORK)
    mutable int lastError_ = 0;
    // Where the system counts no unacknowledged bytes, its connection table tells instead,
    // looked up by the connection's ends, noted when it is made.
    void noteConnectionEnds();
    void shutSendSide();
    mutable ConnectionWatch watch_;
    bool sendSideShut_ = false; // our end of stream has been handed to the system
    // Counts opened connections, so a notification path notices that a callback closed the
    // socket and opened a new connection on it.
    unsigned generation_ = 0;
    // Cleared in the destructor so that callbacks running up the stack notice the deletion.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace net
