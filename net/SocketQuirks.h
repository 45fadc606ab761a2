#pragma once
// Where Winsock, or Wine's emulation of it, behaves differently from POSIX sockets beyond its
// calls, named once. The socket machine consults these; each says what was seen and where.
// Everything else the systems do alike, and their calls differ only in NativeSocket.h.

namespace net {

struct SocketQuirks {
    // Wine reports a connection the peer reset as an orderly end of stream (recv and a peek
    // give 0) and keeps the reset for the next send; a send of nothing finds it without
    // sending anything. Found by the protocol test under Wine: an upload reset by its
    // client was told 226 and its partial file kept.
    bool resetReadsAsEndOfStream;
    // Winsock reports a peer's close once (FD_CLOSE), and a close that comes while reading is
    // paused has no notification left to bring it: it is looked for on resumeReading and
    // after each OnDataSent.
    bool closeNotifiedOnce;
    // A failed connect may be reported as a close (FD_CLOSE) rather than as its outcome
    // (FD_CONNECT), so a connecting socket also watches for reading.
    bool failedConnectReportedAsClose;
    // Under Wine a connect that completed before its notification was asked for is never
    // reported (the protocol test's PORT transfers whose client accepted and reset at once
    // never got their final reply), so its outcome is looked for once on the next turn.
    bool earlyConnectUnreported;
    // Windows answers data that arrives after SD_RECEIVE with a reset, so the reply still
    // being sent to a client that is cut off (an over-long line) would be lost. The receive
    // side is left open and only its notifications stop.
    bool receiveShutdownResets;
    // Winsock keeps no count of the bytes the peer has not acknowledged, and under Wine
    // nothing on the socket tells a reset after our end of stream from an orderly end
    // (recv 0, a peek 0, a send of nothing 10058, SO_ERROR 0). Only the system's connection
    // table tells (ConnectionTable.h). Without it, downloads and listings cut or reset by
    // their client were told 226 under Wine.
    bool deliveryFromConnectionTable;
    // Under Wine a socket's notification is lost when it comes while Qt switches the socket's
    // notifications off and on around another one; every this many milliseconds the reactor
    // looks at the connections that want reading (0: never). Found by the protocol test: an
    // upload whose client had closed waited for ever for its final reply.
    int sweepMs;
};

#ifdef _WIN32
constexpr SocketQuirks kQuirks{true, true, true, true, true, true, 250};
#else
constexpr SocketQuirks kQuirks{false, false, false, false, false, false, 0};
#endif

} // namespace net
