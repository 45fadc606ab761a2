#pragma once
// Local files as transfer streams, with the sharing rules of transfers: a download shares the
// file with everyone and may see it replaced (it keeps reading what it opened); an append
// shares it with downloads and other appends, a resumed upload with downloads; an upload of a
// whole file writes aside and replaces the file only when its commit succeeds. A conflicting
// opener is refused at once (never waits) with a sharing-violation message.

#include "ftp/core/FtpTypes.h"
#include "ftp/core/TransferStream.h"

#include <cstdint>
#include <memory>

namespace ftp {

enum class TransferOpenMode {
    Read,    // download
    Append,  // each write goes to the end of the file as it is then; created when missing
    Resume,  // restarted upload into an existing file, written in place from its offset
    Replace, // upload of a whole file: written aside, put in place by Commit()
};

// Opens the local (drive-letter) path; raises FtpServerException with the file system's
// message when the file cannot be opened or is in use. newEntry says that the open creates
// the file's folder entry (an append to a missing file), so its commit flushes the folder too.
std::unique_ptr<TTransferStream> OpenTransferFile(const TFtpString& localPath,
                                                  TransferOpenMode mode, bool newEntry = false);

// Size of a plain file, or -1 when there is none.
int64_t TransferFileSize(const TFtpString& localPath);

// Creates an empty file named "FTP" + hex digits + ".tmp" in the local directory (which ends
// in a backslash), never reusing an existing name; returns its full local path.
// Raises FtpServerException when no such file can be made there.
TFtpString CreateUniqueTempFile(const TFtpString& localDirectory);

} // namespace ftp
