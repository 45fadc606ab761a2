#pragma once
// TTransfer: the one transfer (upload, download or listing) a session may have, from its
// command's 150 reply to its final reply. Every transfer command starts one afresh, so
// nothing of an earlier transfer (stream, path, offset, outcome) can leak into it; its final
// reply depends on its own kind, never on the commands that arrived while it ran.

#include "ftp/core/FtpTypes.h"

#include <cstdint>

namespace ftp {

enum class TTransferState {
    None,    // no transfer: the session may start one
    Waiting, // 150 sent; waiting for the data connection (or for the send to be started)
    Running, // the data connection is open and bytes move
    Ending,  // download: every byte is handed to the network, waiting for the client's close
};

enum class TTransferKind { None, Stor, Appe, Stou, Retr, List, Nlst, Mlsd };

struct TTransfer {
    TTransferState State = TTransferState::None;
    TTransferKind Kind = TTransferKind::None;
    unsigned Id = 0;          // tells a deferred message of an earlier transfer from this one's
    TFtpString Name;          // the name the final reply of STOU quotes
    TFtpString Path;          // the local file; empty for listings
    TFtpString ReservedTwin;  // STOU's empty ".tmp" file, removed when the upload fails
    int64_t RestartPos = 0;   // where the file is read or written from
    bool FileCreated = false; // an append created its file, so a failure removes it again
    bool Failed = false;      // given up: no more data moves, the final reply is a failure
    TFtpString Message;       // why it failed; empty for a silent wind-down
    int ConnectError = 0;     // a failed active connect, for the close that follows
    bool PeerClosed = false;  // the client closed its end cleanly after the last byte
    bool EndOfData = false;   // send: the stream is exhausted
    bool Prepared = false;    // its connection may start it (a RETR waits for MsgStartSend)
    // A download the system takes straight from its file: the next piece's start, the file's
    // end as last seen (-1 until the first piece) and the size of the piece in flight.
    int64_t FilePos = 0;
    int64_t FileEnd = -1;
    int64_t PieceAsked = 0;

    bool IsUpload() const {
        return Kind == TTransferKind::Stor || Kind == TTransferKind::Appe ||
               Kind == TTransferKind::Stou;
    }
    bool IsListing() const {
        return Kind == TTransferKind::List || Kind == TTransferKind::Nlst ||
               Kind == TTransferKind::Mlsd;
    }
    bool Active() const { return State != TTransferState::None; }
};

} // namespace ftp
