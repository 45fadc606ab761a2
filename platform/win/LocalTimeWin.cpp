// The machine's time zone on Windows, from the system's time-zone information.
#include "platform/LocalTime.h"

#include "platform/win/WinText.h"

namespace platform {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms);
// used for UTC, which needs no zone rules and holds for any year.
int64_t daysFromCivil(int64_t y, int m, int d) {
    // Counts the year from March, so January and February belong to the year before and a leap day
    // falls at its end: 2000-01-15 is computed as the eleventh month of 1999.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year: March 1 gives 0, January 1 gives 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Traced for 1970-01-01: y is 1969, era 4, yoe 369, doy 306, doe 135080, so 4 × 146097 +
    // 135080 − 719468 = 0.
    return era * 146097 + doe - 719468;
}

CivilTime civilFromUnix(int64_t t) {
    // Division truncates toward zero, so a time before 1970 borrows a day: t = −1 gives days −1
    // and secs 86399, that is 1969-12-31 23:59:59.
    int64_t days = t / 86400;
    int64_t secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Month indexes 10 and 11 of the March-based year are January and February, which also move
    // the year forward by one below.
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int64_t y = yoe + era * 400 + (m <= 2);
    return CivilTime{static_cast<int>(y),
                     m,
                     d,
                     static_cast<int>(secs / 3600),
                     static_cast<int>(secs / 60 % 60),
                     static_cast<int>(secs % 60)};
}

SYSTEMTIME toSystemTime(const CivilTime& c) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(c.year);
    st.wMonth = static_cast<WORD>(c.month);
    st.wDay = static_cast<WORD>(c.day);
    st.wHour = static_cast<WORD>(c.hour);
    st.wMinute = static_cast<WORD>(c.minute);
    st.wSecond = static_cast<WORD>(c.second);
    return st;
}

CivilTime fromSystemTime(const SYSTEMTIME& st) {
    return CivilTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

} // namespace

int currentUtcBiasMinutes() {
    TIME_ZONE_INFORMATION tz{};
    const DWORD which = GetTimeZoneInformation(&tz);
    // With no zone information the offset is taken as zero, as for UTC.
    if (which == TIME_ZONE_ID_INVALID)
        return 0;
    // The bias is in minutes with UTC = local + bias, so a zone at UTC+1 in summer time has Bias
    // −60 and DaylightBias −60, giving −120.
    if (which == TIME_ZONE_ID_DAYLIGHT)
        return static_cast<int>(tz.Bias + tz.DaylightBias);
    return static_cast<int>(tz.Bias + tz.StandardBias);
}

CivilTime utcCivilTime(int64_t unixSeconds) {
    return civilFromUnix(unixSeconds);
}

CivilTime localCivilTime(int64_t unixSeconds) {
    const CivilTime utc = civilFromUnix(unixSeconds);
    // The system's date range is years 1601 to 30827; outside it the UTC fields come back
    // unchanged.
    if (utc.year < 1601 || utc.year > 30827)
        return utc;
    const SYSTEMTIME in = toSystemTime(utc);
    SYSTEMTIME out{};
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &in, &out))
        return utc;
    return fromSystemTime(out);
}

int64_t unixSecondsFromUtc(const CivilTime& utc) {
    return daysFromCivil(utc.year, utc.month, utc.day) * 86400 + utc.hour * 3600 + utc.minute * 60 +
           utc.second;
}

std::optional<int64_t> unixSecondsFromLocal(const CivilTime& local) {
    if (local.year < 1601 || local.year > 30827 || local.month < 1 || local.month > 12)
        return std::nullopt;
    const SYSTEMTIME in = toSystemTime(local);
    SYSTEMTIME out{};
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &in, &out))
        return std::nullopt;
    return unixSecondsFromUtc(fromSystemTime(out));
}

} // namespace platform
