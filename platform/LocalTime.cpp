/*
 * Converts between Unix seconds and CivilTime with the C library: gmtime_r and timegm for UTC,
 * localtime_r and mktime for the machine's zone. Two helpers map CivilTime to std::tm and back,
 * shifting the year by 1900 and the month by one.
 */
#include "platform/LocalTime.h"

#include <ctime>

namespace platform {

namespace {

CivilTime fromTm(const std::tm& tm) {
    return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

std::tm toTm(const CivilTime& c) {
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    return tm;
}

} // namespace

int currentUtcBiasMinutes() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_gmtoff is seconds east of UTC, so negating it gives the bias: +3600 in Central European
    // winter time becomes -60.
    return static_cast<int>(-tm.tm_gmtoff / 60);
}

CivilTime utcCivilTime(int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fromTm(tm);
}

CivilTime localCivilTime(int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return fromTm(tm);
}

int64_t unixSecondsFromUtc(const CivilTime& utc) {
    std::tm tm = toTm(utc);
    return static_cast<int64_t>(timegm(&tm));
}

std::optional<int64_t> unixSecondsFromLocal(const CivilTime& local) {
    std::tm tm = toTm(local);
    tm.tm_isdst = -1; // let the zone rules of that date decide
    const std::time_t t = mktime(&tm);
    // mktime returns -1 both on failure and for the real second before the epoch. Comparing the
    // input with the local form of -1 keeps that one second valid.
    if (t == static_cast<std::time_t>(-1) && !(local == localCivilTime(-1)))
        return std::nullopt;
    return static_cast<int64_t>(t);
}

} // namespace platform
