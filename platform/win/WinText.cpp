/*
 * Converts between UTF-8 and UTF-16 with MultiByteToWideChar and WideCharToMultiByte, maps Win32
 * error codes to errno values, and converts FILETIME to and from the layer's
 * seconds-and-nanoseconds time. Each text conversion calls the API twice: first with no buffer to
 * learn the length, then into a string of exactly that size. The Exact variants pass the
 * strict-error flags and turn a zero length into nullopt. wide and narrow pass no flags, so
 * invalid input is converted with replacements rather than refused.
 */
#include "platform/win/WinText.h"

#include <cerrno>

namespace platform::win {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochIn1601Ticks = 116444736000000000LL;

} // namespace

std::optional<std::wstring> wideExact(const std::string& utf8) {
    // Empty input returns at once, because the API reports a zero-length input as a failure
    // returning 0.
    if (utf8.empty())
        return std::wstring();
    // Sizing pass: with a null buffer and size 0 the call returns the count of UTF-16 units, and
    // MB_ERR_INVALID_CHARS makes any invalid byte sequence fail with 0.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        return std::nullopt;
    std::wstring result(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        result.data(), n);
    return result;
}

std::optional<std::string> narrowExact(const std::wstring& text) {
    if (text.empty())
        return std::string();
    // WC_ERR_INVALID_CHARS makes an unpaired surrogate fail the sizing call; for example, a lone
    // L'\xD800' gives 0 and so nullopt.
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::nullopt;
    std::string result(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        result.data(), n, nullptr, nullptr);
    return result;
}

std::wstring wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), n);
    return result;
}

std::string narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n,
                        nullptr, nullptr);
    return result;
}

// Many Win32 codes fold into one errno value; anything unlisted, ERROR_SUCCESS included, becomes
// EIO.
int errnoFromWin32(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    // A search that finds no more entries is reported as ENOENT.
    case ERROR_NO_MORE_FILES:
        return ENOENT;
    // Access denied maps to EACCES, while sharing and lock violations (another opener holds the
    // file) map to EBUSY.
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
        return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EIO;
    }
}

// Reads GetLastError itself, so it must be called right after the failing call, before another API
// call can overwrite the code.
bool failed() {
    errno = errnoFromWin32(GetLastError());
    return false;
}

FileTime fromFileTime(const FILETIME& ft) {
    // Joins the two 32-bit halves into one 100-ns count and moves its origin from 1601 to 1970;
    // times before 1970 give negative ticks.
    const int64_t ticks =
        static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) -
        kUnixEpochIn1601Ticks;
    // Division truncates toward zero, so a negative remainder is brought into [0, 10^7) by
    // borrowing a second: ticks -1 give seconds -1 and rest 9999999, that is 999999900 ns.
    int64_t seconds = ticks / 10000000;
    int64_t rest = ticks % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    return FileTime{seconds, static_cast<int32_t>(rest * 100)};
}

FILETIME toFileTime(const FileTime& time) {
    // Inverse conversion: seconds become 100-ns ticks, nanoseconds add whole ticks only (a
    // remainder below 100 ns is dropped), and the 1601 origin is restored; for example, {0, 250}
    // gives 116444736000000002.
    const uint64_t ticks = static_cast<uint64_t>(time.seconds * 10000000 + time.nanoseconds / 100 +
                                                 kUnixEpochIn1601Ticks);
    FILETIME ft;
    // Splits the 64-bit count into the low and high DWORDs that FILETIME stores.
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

} // namespace platform::win
