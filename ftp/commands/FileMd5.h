#pragma once
// The MD5 digest (RFC 1321) of a local file, as the MD5 command and its worker report it.

#include "ftp/core/FtpTypes.h"

#include <functional>

namespace ftp {

// Bytes read and digested at a time; a stop test is asked after each full block.
constexpr int Md5BlockSize = 102400;

// The digest of the file at the local path as 32 upper-case hex digits. The file is read
// shared with other readers, never with a writer. With a stop test, an empty text comes back
// as soon as the test says stop. Raises platform::FileError when the file cannot be opened
// or read.
TFtpString FileMd5(const TFtpString& localPath, const std::function<bool()>& stop = nullptr);

} // namespace ftp
