/*
 * Builds and recognizes the names of replacing uploads' temporary files and decides from them
 * which entries clients never see. hiddenFromClients applies that rule to one name.
 * pathNamesHiddenEntry applies it to every component of a native path. Names are compared with
 * ASCII-only case folding.
 */
#include "platform/HiddenNames.h"

#include <cstdio>

namespace platform {

namespace {

constexpr std::string_view UploadTempPrefix = ".tessaro-upload-";
constexpr std::string_view UploadTempSuffix = ".tmp";
// Sixteen digits hold any 64-bit value in hexadecimal, so uploadTempName's "%016llx" always fills
// them exactly.
constexpr std::size_t UploadTempDigits = 16;

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the text is folded, so the second argument must already be lower case, as the prefix and
// suffix are.
bool sameLetters(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lowerAscii(text[i]) != lower[i])
            return false;
    return true;
}

bool isHexDigit(char c) {
    c = lowerAscii(c);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

} // namespace

bool hiddenFromClients(std::string_view name) {
    // A replacing upload's file before it takes its name (and what a killed server left).
    return isUploadTempName(name);
}

// Empty components from a leading, trailing or doubled separator fail the end > start test and are
// skipped. In "/a//b", only "a" and "b" are checked.
bool pathNamesHiddenEntry(std::string_view nativePath, char separator) {
    std::size_t start = 0;
    while (start < nativePath.size()) {
        std::size_t end = nativePath.find(separator, start);
        if (end == std::string_view::npos)
            end = nativePath.size();
        if (end > start && hiddenFromClients(nativePath.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

std::string uploadTempName(uint64_t unique) {
    // The buffer holds 16 digits plus the terminating NUL. For example, unique 255 gives
    // "00000000000000ff".
    char digits[UploadTempDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(unique));
    return std::string(UploadTempPrefix) + digits + std::string(UploadTempSuffix);
}

bool isUploadTempName(std::string_view name) {
    // A temp name is 16 prefix bytes, 16 digits and 4 suffix bytes, so 36 in all. Any other length
    // is rejected before a character is read.
    const std::size_t size = UploadTempPrefix.size() + UploadTempDigits + UploadTempSuffix.size();
    if (name.size() != size ||
        !sameLetters(name.substr(0, UploadTempPrefix.size()), UploadTempPrefix))
        return false;
    for (std::size_t i = 0; i < UploadTempDigits; ++i)
        if (!isHexDigit(name[UploadTempPrefix.size() + i]))
            return false;
    return sameLetters(name.substr(size - UploadTempSuffix.size()), UploadTempSuffix);
}

} // namespace platform
