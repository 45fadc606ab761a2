/*
 * Byte-level string helpers: ASCII trimming and case conversion, positional %s/%d substitution,
 * and ASCII case-insensitive comparison of backslash-separated local paths, with LocalPathWithin
 * built on SameLocalPath.
 */
#include "ftp/core/FtpTypes.h"

#include <algorithm>

namespace ftp {

TFtpString Trim(const TFtpString& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    // Bytes up to 32 (controls and space) count as blanks; the unsigned cast keeps bytes of 128
    // and above from being trimmed. "  ab\t" yields "ab", and an all-blank string yields "".
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return s.substr(b, e - b);
}

TFtpString UpperCase(const TFtpString& s) {
    TFtpString r = s;
    // Only ASCII letters change; other bytes are copied as they are.
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return r;
}

TFtpString LowerCase(const TFtpString& s) {
    TFtpString r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

namespace {

// Replaces the next "%s" or "%d" at or after pos; returns the position after the insertion.
std::size_t substitute(TFtpString& text, std::size_t pos, const TFtpString& arg) {
    // The i + 1 bound guarantees two characters remain, so a lone trailing '%' is never matched.
    for (std::size_t i = pos; i + 1 < text.size(); ++i) {
        if (text[i] == '%' && (text[i + 1] == 's' || text[i + 1] == 'd')) {
            text.replace(i, 2, arg);
            return i + arg.size();
        }
    }
    // With no placeholder left, returning the end makes any later substitution a no-op, so surplus
    // arguments are dropped.
    return text.size();
}

} // namespace

TFtpString Format(const char* pattern, const TFtpString& arg) {
    TFtpString text = pattern;
    substitute(text, 0, arg);
    return text;
}

TFtpString Format(const char* pattern, const TFtpString& arg1, const TFtpString& arg2) {
    TFtpString text = pattern;
    std::size_t pos = substitute(text, 0, arg1);
    // Scanning resumes after the inserted text, so a "%s" inside arg1 is not replaced. Format("%s
    // of %d", "a", "b") gives "a of b".
    substitute(text, pos, arg2);
    return text;
}

bool SameLocalPath(const TFtpString& a, const TFtpString& b) {
    // The four-iterator std::equal also requires equal lengths.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) ==
               (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
    });
}

bool LocalPathWithin(const TFtpString& path, const TFtpString& folder) {
    TFtpString bare = folder;
    // Trailing backslashes are stripped so "C:\Data\" and "C:\Data" behave alike.
    while (!bare.empty() && bare.back() == '\\')
        bare.pop_back();
    if (SameLocalPath(path, bare))
        return true;
    // The byte after the prefix must be a backslash: with folder "C:\Data", path "C:\Data\x"
    // matches but "C:\Database" fails at index 7. An empty bare folder matches any path that
    // starts with a backslash.
    return path.size() > bare.size() && path[bare.size()] == '\\' &&
           SameLocalPath(path.substr(0, bare.size()), bare);
}

} // namespace ftp
