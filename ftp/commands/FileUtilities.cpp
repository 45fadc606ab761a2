/*
 * Converts between TDateTime values (whole days as a double, with the time of day as the fraction,
 * where day 25569 is the Unix epoch) and calendar fields, using integer Gregorian day arithmetic.
 * It also parses MDTM timestamps and number text, and reads or sets a file's size and last-write
 * time through the platform layer. Encoding and decoding both pass through days since the epoch.
 * Setting a time goes through fileDateOf, which limits years to 1980 to 2107, before the value
 * reaches the platform as Unix seconds.
 */
#include "ftp/commands/FileUtilities.h"

#include "platform/DirSearch.h"
#include "platform/FileSystem.h"
#include "platform/LocalTime.h"

#include <cmath>
#include <cstdio>

namespace ftp {

namespace {

constexpr int64_t kUnixEpochDay = 25569; // 1970-01-01 as a time value
constexpr int64_t kMsPerDay = 86400000;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d) {
    // January and February count with the previous year, so the leap day falls at the end of a
    // March-based year. Eras are 400-year blocks of 146097 days, and subtracting 719468 makes day
    // 0 the Unix epoch.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    // This is the inverse of daysFromCivil. For example, z = 0 gives era 4 and doe 135080, then
    // yoe 369, doy 306 and mp 10, which comes back as year 1970, month 1, day 1.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Decimal value of text[pos, pos + len), or -1 when a character is no digit.
int digitsAt(const TFtpString& text, size_t pos, size_t len) {
    // The text must hold pos + len characters; each caller tests the length first.
    int value = 0;
    for (size_t i = pos; i < pos + len; ++i) {
        if (!isDigit(text[i]))
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A time value as broken-down time to the second, within the years a file date can hold
// (1980 to 2107). The exact second is kept: a client that sets a time and reads it back
// (sync tools compare them) must find what it set.
std::optional<platform::CivilTime> fileDateOf(TDateTime value) {
    const TDecodedTime t = DecodeDateTime(value);
    // A year outside the range gives no time, and setFileTime then returns false without touching
    // the file.
    if (t.year < 1980 || t.year > 2107)
        return std::nullopt;
    return platform::CivilTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

bool setFileTime(const TFtpString& path, TDateTime value, bool isUtc) {
    const std::optional<platform::CivilTime> civil = fileDateOf(value);
    if (!civil)
        return false;
    int64_t seconds = platform::unixSecondsFromUtc(*civil);
    // A local time becomes UTC with the offset in effect now, whatever the date.
    if (!isUtc)
        seconds += int64_t{platform::currentUtcBiasMinutes()} * 60;
    // Only whole seconds are passed, so the fraction field of FileTime is always 0.
    return platform::setLastWriteTime(path, platform::FileTime{seconds, 0});
}

} // namespace

std::optional<TDateTime> EncodeDateTime(int year, int month, int day, int hour, int minute,
                                        int second, int millisecond) {
    // Every field out of range is rejected rather than rolled over, including day 30 in month 2.
    // For example, 12:00:00.000 becomes 43200000 ms, which is 0.5 of a day.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month))
        return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        return std::nullopt;
    const double days = static_cast<double>(daysFromCivil(year, month, day) + kUnixEpochDay);
    const double ms = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond;
    return days + ms / kMsPerDay;
}

TDecodedTime DecodeDateTime(TDateTime value) {
    // floor keeps the fraction positive for negative values. Rounding to milliseconds can reach a
    // whole day, which is then carried into the next day at midnight.
    int64_t days = static_cast<int64_t>(std::floor(value));
    int64_t ms = std::llround((value - static_cast<double>(days)) * kMsPerDay);
    if (ms >= kMsPerDay) {
        ++days;
        ms -= kMsPerDay;
    }
    TDecodedTime t{};
    civilFromDays(days - kUnixEpochDay, t.year, t.month, t.day);
    t.millisecond = static_cast<int>(ms % 1000);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.hour = static_cast<int>(ms / 3600000);
    return t;
}

int64_t LocalFileSize(const TFtpString& path) {
    // One file, named as it is: a wildcard would let a name stand for another.
    if (path.find_first_of("*?") != TFtpString::npos)
        return -1;
    platform::DirSearch search;
    if (!search.findFirst(path, platform::faReadOnly | platform::faHidden | platform::faSysFile |
                                    platform::faArchive))
        return -1;
    return search.current().Size;
}

TDateTime MdtmTimeToDateTime(const TFtpString& text) {
    // A short or non-numeric date gives 0, and an impossible date gives -1. MDTM treats both of
    // these, and any value below 10, as a syntax error.
    if (text.size() < 14)
        return 0;
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 4, 2);
    const int day = digitsAt(text, 6, 2);
    if (year < 0 || month <= 0 || month > 12 || day <= 0 || day > 31)
        return 0;
    // The date is checked alone first, so a day such as 31 in a 30-day month returns -1 before the
    // time fields are read.
    if (!EncodeDateTime(year, month, day, 0, 0, 0, 0))
        return -1;
    const int hour = digitsAt(text, 8, 2);
    const int minute = digitsAt(text, 10, 2);
    const int second = digitsAt(text, 12, 2);
    // Milliseconds are read from positions 15 to 17 only when 18 characters are present. MDTM
    // passes just 14 characters, so it always gets 0.
    const int ms = text.size() >= 18 ? digitsAt(text, 15, 3) : 0;
    const std::optional<TDateTime> value =
        EncodeDateTime(year, month, day, hour, minute, second, ms);
    return value ? *value : -1;
}

// The parse reads leading spaces, a run of sign characters, then digits. A leading '-' makes the
// result negative, so "+060" gives 60 and "-120" gives -120. The value accumulates as unsigned, so
// it wraps rather than overflowing.
int ParseSignedInt(const TFtpString& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    const size_t signPos = i;
    while (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    unsigned value = 0;
    while (i < text.size() && isDigit(text[i]))
        value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    const bool negative = signPos + 1 < text.size() && text[signPos] == '-';
    return static_cast<int>(negative ? 0u - value : value);
}

TFtpString FileUtcTimeText(const TFtpString& path) {
    const std::optional<platform::FileTime> time = platform::lastWriteTime(path);
    if (!time)
        return {};
    const int64_t seconds = time->seconds;
    // The year range is tested on local time while the text is written in UTC, so a time near
    // either edge can be refused by its local year.
    const platform::CivilTime local = platform::localCivilTime(seconds);
    if (local.year < 1980 || local.year > 2107)
        return {};
    const platform::CivilTime utc = platform::utcCivilTime(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.000", utc.year, utc.month, utc.day,
                  utc.hour, utc.minute, utc.second);
    return text;
}

bool SetFileTimeLocal(const TFtpString& path, TDateTime localTime) {
    return setFileTime(path, localTime, false);
}

bool SetFileTimeUtc(const TFtpString& path, TDateTime utcTime) {
    return setFileTime(path, utcTime, true);
}

// No sign is read, so "-5" gives 0. Digits accumulate unsigned, and the cast back wraps any value
// above the int64 maximum.
int64_t ParseInt64Text(const TFtpString& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    uint64_t value = 0;
    while (i < text.size() && isDigit(text[i]))
        value = value * 10 + static_cast<uint64_t>(text[i++] - '0');
    return static_cast<int64_t>(value);
}

} // namespace ftp
