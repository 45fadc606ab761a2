#pragma once
// Local files as transfer streams, with the sharing rules of transfers: a download shares the
// file with other readers, an upload, append or restart holds it alone. A conflicting opener
// is refused at once (never waits) with a sharing-violation message.

#include "ftp/core/FtpTypes.h"
#include "ftp/core/TransferStream.h"

#include <cstdint>
#include <memory>

namespace ftp {

enum class TransferOpenMode {
    Read,           // download: read only, shared
    Append,         // append: each write goes to the end of the file as it is then
    WriteExisting,  // restarted upload into an existing file: exclusive, kept as it is
    CreateTruncate, // new upload: created when missing, exclusive, then emptied
};

// Opens the local (drive-letter) path; raises FtpServerException with the file system's
// message when the file cannot be opened or is in use.
std::unique_ptr<TTransferStream> OpenTransferFile(const TFtpString& localPath,
                                                  TransferOpenMode mode);

// Size of a plain file, or -1 when there is none.
int64_t TransferFileSize(const TFtpString& localPath);

// Creates an empty file named "FTP" + hex digits + ".tmp" in the local directory (which ends
// in a backslash), never reusing an existing name; returns its full local path.
// Raises FtpServerException when no such file can be made there.
TFtpString CreateUniqueTempFile(const TFtpString& localDirectory);

} // namespace ftp
