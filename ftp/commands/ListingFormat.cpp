/*
 * Turns directory search entries into listing text: LIST's ls -l columns, NLST's bare names and
 * MLSD/MLST facts lines, each ended with CR LF by AppendListingLine. A TListingClock from System
 * gives the long line its local-time conversion and the current year. ParseListingArgument splits
 * a leading option word such as "-la" from the path. A name holding CR or LF is never listed, and
 * neither long nor facts listings show a volume label.
 */
#include "ftp/commands/ListingFormat.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

namespace ftp {

namespace {

// English month names whatever the machine's language, as clients parse them.
const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Only a three-character extension counts: "run.exe" has its dot at 3 and size 7, so 7 - 3 = 4.
// The letters are upper-cased by hand and then compared with EXE, COM and BAT.
bool IsExecutableName(const TFtpString& name) {
    const auto dot = name.find_last_of('.');
    if (dot == TFtpString::npos || name.size() - dot != 4)
        return false;
    char ext[3];
    for (int i = 0; i < 3; ++i) {
        const char c = name[dot + 1 + static_cast<std::size_t>(i)];
        ext[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const std::string_view e(ext, 3);
    return e == "EXE" || e == "COM" || e == "BAT";
}

// Appends text right-aligned in a field of the given width.
void AppendRight(TFtpString& out, std::string_view text, std::size_t width) {
    if (text.size() < width)
        out.append(width - text.size(), ' ');
    out.append(text);
}

// The decimal digits of a number, with zeros in front up to minDigits.
std::string_view Digits(char (&buf)[24], int64_t value, int minDigits = 1) {
    // The digits are written from buf + 2, so at most two zeros can be put in front by stepping
    // back. A negative value gets no zeros. Day 5 with minDigits 2 gives "05".
    char* end = std::to_chars(buf + 2, buf + sizeof buf, value).ptr;
    char* begin = buf + 2;
    while (value >= 0 && end - begin < minDigits && begin > buf)
        *--begin = '0';
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

bool IsDirectory(const platform::SearchRec& entry) {
    return (entry.Attr & platform::faDirectory) != 0;
}

bool IsVolumeLabel(const platform::SearchRec& entry) {
    return (entry.Attr & platform::faVolumeID) != 0;
}

} // namespace

TListingClock TListingClock::System() {
    TListingClock clock;
    // The entries of a folder often share their time to the second: the zone's conversion is
    // made once for a run of them.
    clock.ToLocal = [known = int64_t{0},
                     local = std::optional<platform::CivilTime>{}](int64_t seconds) mutable {
        if (!local || seconds != known) {
            local = platform::localCivilTime(seconds);
            known = seconds;
        }
        return *local;
    };
    // The year is read once, when the clock is made, and every line made with this clock is
    // compared against it.
    clock.CurrentYear = platform::localCivilTime(static_cast<int64_t>(std::time(nullptr))).year;
    return clock;
}

// Two scans of the whole name: find_first_of would look each character up in the set.
bool HasListableName(const platform::SearchRec& entry) {
    const TFtpString& name = entry.Name;
    return std::memchr(name.data(), '\r', name.size()) == nullptr &&
           std::memchr(name.data(), '\n', name.size()) == nullptr;
}

// The text starts writable for all. Read-only clears the three w's at 2, 5 and 8, and an
// executable name sets x at 3, 6 and 9, so a read-only "a.bat" gives "-r-xr-xr-x".
TFtpString PermissionText(const platform::SearchRec& entry) {
    TFtpString perm = "-rw-rw-rw-";
    if (IsDirectory(entry))
        perm[0] = 'd';
    if ((entry.Attr & platform::faReadOnly) != 0)
        perm[2] = perm[5] = perm[8] = '-';
    if (IsExecutableName(entry.Name))
        perm[3] = perm[6] = perm[9] = 'x';
    return perm;
}

// Appends the LIST line (without CR LF): the columns an ls -l reader expects, made without a
// formatted print per field, since a listing of a large folder makes thousands of them.
void AppendLongLine(TFtpString& out, const platform::SearchRec& entry,
                    const platform::CivilTime& localModified, int currentYear) {
    char digits[24];
    char clock[24];
    std::string_view timeOrYear;
    const auto twoDigits = [](int v) {
        return v >= 0 && v <= 99;
    };
    // A time from another year shows that year in the last column, and one from this year shows
    // HH:MM. An hour or minute outside 0 to 99 falls to snprintf, which writes its full digits.
    if (localModified.year != currentYear) {
        timeOrYear = Digits(clock, localModified.year);
    } else if (twoDigits(localModified.hour) && twoDigits(localModified.minute)) {
        clock[0] = static_cast<char>('0' + localModified.hour / 10);
        clock[1] = static_cast<char>('0' + localModified.hour % 10);
        clock[2] = ':';
        clock[3] = static_cast<char>('0' + localModified.minute / 10);
        clock[4] = static_cast<char>('0' + localModified.minute % 10);
        timeOrYear = std::string_view(clock, 5);
    } else {
        std::snprintf(clock, sizeof clock, "%2.2d:%2.2d", localModified.hour, localModified.minute);
        timeOrYear = clock;
    }
    // A month outside 1 to 12 is shown as Jan, so the MonthNames index stays in range.
    const int month =
        localModified.month >= 1 && localModified.month <= 12 ? localModified.month : 1;
    out += PermissionText(entry);
    out += "   1 ftp      ftp  ";
    char sizeDigits[24];
    // A directory shows size 0. The size is right-aligned in 11 columns, so 1234 becomes seven
    // blanks followed by "1234".
    AppendRight(out, Digits(sizeDigits, IsDirectory(entry) ? 0 : entry.Size), 11);
    out += ' ';
    out += MonthNames[month - 1];
    out += ' ';
    out += Digits(digits, localModified.day, 2);
    out += ' ';
    AppendRight(out, timeOrYear, 5);
    out += ' ';
    out += entry.Name;
}

// A volume label gives an empty line. Any other entry gives the long line without CR LF.
TFtpString LongLine(const platform::SearchRec& entry, const platform::CivilTime& localModified,
                    int currentYear) {
    TFtpString line;
    if (!IsVolumeLabel(entry))
        AppendLongLine(line, entry, localModified, currentYear);
    return line;
}

TFtpString FactsTime(const platform::FileTime& utc) {
    const platform::CivilTime t = platform::utcCivilTime(utc.seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

TFtpString FactsText(const platform::SearchRec& entry) {
    if (IsVolumeLabel(entry))
        return TFtpString();
    TFtpString facts;
    // "type" comes first: lftp tells a facts line from a long line by its start.
    if (IsDirectory(entry)) {
        // The folder listed is "." (cdir) and its parent is ".." (pdir). Any other directory is a
        // plain dir with size 0.
        const char* type = entry.Name == "." ? "cdir" : entry.Name == ".." ? "pdir" : "dir";
        facts = TFtpString("type=") + type + ";size=0;perm=fdelcmp;";
    } else {
        const bool readOnly = (entry.Attr & platform::faReadOnly) != 0;
        facts = "type=file;size=" + std::to_string(entry.Size) +
                ";perm=" + (readOnly ? "rw;" : "fdrwa;");
    }
    // Both times are shown in UTC to the second, with a blank between the last fact and the name,
    // as the facts format requires.
    return facts + "create=" + FactsTime(entry.CreationTime) +
           ";modify=" + FactsTime(entry.LastWriteTime) + "; " + entry.Name;
}

// False means the entry is left out, and every such return comes before anything is appended, so
// out is unchanged. True means one line plus CR LF was added.
bool AppendListingLine(TFtpString& out, ListingKind kind, const platform::SearchRec& entry,
                       const TListingClock& clock) {
    if (!HasListableName(entry))
        return false;
    switch (kind) {
    case ListingKind::Names:
        // NLST never lists the dot entries or an empty name. Names listings also skip the
        // volume-label test that the other kinds make.
        if (entry.Name == "." || entry.Name == ".." || entry.Name.empty())
            return false;
        out += entry.Name;
        break;
    case ListingKind::Long:
        if (IsVolumeLabel(entry))
            return false;
        AppendLongLine(out, entry, clock.ToLocal(entry.LastWriteTime.seconds), clock.CurrentYear);
        break;
    case ListingKind::Facts:
        if (IsVolumeLabel(entry))
            return false;
        out += FactsText(entry);
        break;
    }
    out += "\r\n";
    return true;
}

// Gives an empty string for an entry that AppendListingLine leaves out.
TFtpString ListingLine(ListingKind kind, const platform::SearchRec& entry,
                       const TListingClock& clock) {
    TFtpString line;
    AppendListingLine(line, kind, entry, clock);
    return line;
}

// Only an argument starting with '-' has options. The option word runs to the first blank or tab,
// and 'a' or 'A' anywhere in it selects all entries, while only lowercase 'a' also shows the dot
// entries. The path is whatever follows the blanks, so "-lA sub" gives AllEntries, no DotEntries
// and Path "sub", and "-la" alone leaves Path empty.
TListingArgument ParseListingArgument(const TFtpString& argument) {
    TListingArgument parsed;
    if (argument.empty() || argument[0] != '-') {
        parsed.Path = argument;
        return parsed;
    }
    size_t end = argument.find_first_of(" \t");
    if (end == TFtpString::npos)
        end = argument.size();
    parsed.AllEntries = argument.find_first_of("aA", 1) < end;
    parsed.DotEntries = argument.find('a', 1) < end;
    const size_t path = argument.find_first_not_of(" \t", end);
    if (path != TFtpString::npos)
        parsed.Path = argument.substr(path);
    return parsed;
}

} // namespace ftp
