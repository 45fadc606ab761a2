#pragma once
// File facts for tests through std::filesystem, independent of the platform layer that the
// tests check, and alike on every system.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

inline int64_t mtimeSeconds(const std::string& nativePath) {
#ifdef _WIN32
    // The C library's stat() misreads times after 2038 under Wine; ask the system.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(std::filesystem::path(nativePath).c_str(), GetFileExInfoStandard,
                              &data))
        return -1;
    const int64_t ticks =
        static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                             data.ftLastWriteTime.dwLowDateTime);
    return ticks / 10000000 - 11644473600LL; // 100-ns ticks since 1601
#endif
    using namespace std::chrono;
    const auto t = file_clock::to_sys(std::filesystem::last_write_time(nativePath));
    return floor<seconds>(t).time_since_epoch().count();
}

inline void setMtimeSeconds(const std::string& nativePath, int64_t seconds) {
    using namespace std::chrono;
    std::filesystem::last_write_time(
        nativePath, file_clock::from_sys(sys_seconds(std::chrono::seconds(seconds))));
}

// Clears every write permission: the read-only attribute on Windows.
inline void makeReadOnly(const std::string& nativePath) {
    using std::filesystem::perms;
    std::filesystem::permissions(nativePath,
                                 perms::owner_read | perms::group_read | perms::others_read);
}

inline int64_t utcSeconds(int y, int mo, int d, int h, int mi, int s) {
    using namespace std::chrono;
    const sys_days day{year{y} / month{static_cast<unsigned>(mo)} / static_cast<unsigned>(d)};
    return day.time_since_epoch().count() * 86400 + h * 3600 + mi * 60 + s;
}

} // namespace testsupport
