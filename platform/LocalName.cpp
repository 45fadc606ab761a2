#include "platform/LocalName.h"

#include <array>
#include <cstring>

namespace platform {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalsUpper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (upperAscii(text[i]) != upper[i])
            return false;
    return true;
}

bool isReservedCharacter(char c, bool wildcardsAllowed) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32)
        return true;
    if (c == '*' || c == '?')
        return !wildcardsAllowed;
    return std::strchr("<>:\"|\\/", c) != nullptr;
}

// The rules of the file system the names reach: Windows' own, or a POSIX one that holds any
// name without the reserved characters.
bool windowsKeepsName(std::string_view name) {
#ifdef _WIN32
    return !isDeviceName(name) && !endsInDotOrBlank(name);
#else
    (void)name;
    return true;
#endif
}

} // namespace

bool hasReservedCharacter(std::string_view name) {
    for (const char c : name)
        if (isReservedCharacter(c, false))
            return true;
    return false;
}

bool isDeviceName(std::string_view name) {
    // Windows reads the device from the part before the first dot (or stream mark), blanks
    // at its end dropped: "con .txt" and "CON.tar.gz" are the console too.
    std::string_view base = name.substr(0, name.find_first_of(".:"));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    static constexpr std::array<std::string_view, 7> plain = {"CON",    "PRN",     "AUX",   "NUL",
                                                              "CONIN$", "CONOUT$", "CLOCK$"};
    for (const std::string_view device : plain)
        if (equalsUpper(base, device))
            return true;
    if (base.size() < 4 ||
        !(equalsUpper(base.substr(0, 3), "COM") || equalsUpper(base.substr(0, 3), "LPT")))
        return false;
    const std::string_view digit = base.substr(3);
    if (digit.size() == 1)
        return digit[0] >= '0' && digit[0] <= '9';
    // The superscript one, two and three (UTF-8) count as digits here.
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool endsInDotOrBlank(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.back() == '.' || name.back() == ' ';
}

bool isUsableName(std::string_view name) {
    return !hasReservedCharacter(name) && windowsKeepsName(name);
}

bool isUsablePattern(std::string_view pattern) {
    for (const char c : pattern)
        if (isReservedCharacter(c, true))
            return false;
    // A pattern with a wildcard finds only entries that exist, never a device.
    if (pattern.find_first_of("*?") != std::string_view::npos)
        return true;
    return windowsKeepsName(pattern);
}

bool isUsableLocalPath(std::string_view localPath) {
    std::size_t pos = 0;
    if (localPath.size() >= 2 && localPath[1] == ':')
        pos = 2;
    else if (localPath.size() > 2 && isSeparator(localPath[0]) && isSeparator(localPath[1]))
        pos = 2; // "\\server\share\..." : the share's names are judged like any other
    while (pos <= localPath.size()) {
        std::size_t end = pos;
        while (end < localPath.size() && !isSeparator(localPath[end]))
            ++end;
        const std::string_view name = localPath.substr(pos, end - pos);
        if (!name.empty() && name != "." && name != ".." && !isUsableName(name))
            return false;
        pos = end + 1;
    }
    return true;
}

} // namespace platform
