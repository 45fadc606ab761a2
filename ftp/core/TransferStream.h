#pragma once
// The stream a transfer moves: an open local file or a listing built in memory.

#include <cstdint>

namespace ftp {

class TTransferStream {
public:
    virtual ~TTransferStream() = default;
    // Each returns the bytes moved, or throws FtpServerException with the system's message.
    virtual int64_t Read(char* buf, int64_t len) = 0;
    virtual int64_t Write(const char* buf, int64_t len) = 0;
    // Positions from the start; returns the resulting position.
    virtual int64_t Seek(int64_t pos) = 0;
    // A stream over a plain local file offers its descriptor and its size now, so that a
    // download can be taken by the system straight from the file; -1 for any other stream.
    virtual int FileHandle() const { return -1; }
    virtual int64_t FileSize() const { return -1; }
    // Makes an upload's bytes durable before its success is reported: flushed to stable
    // storage and, for a whole file written aside, given its name. Runs on a worker thread;
    // throws FtpServerException. Streams that write nothing have nothing to do.
    virtual void Commit() {}
};

} // namespace ftp
