// Windows: the engine's UTF-8 and the session's ANSI code page, through UTF-16, with
// WC_NO_BEST_FIT_CHARS and a check that the conversion comes back the same.
#include "platform/WireText.h"

#include "platform/win/WinText.h"

namespace platform {

namespace {

// A system whose ANSI code page is UTF-8 (a setting of Windows 10 and later) needs no second
// encoding; the conversion flags below are not allowed for it either.
bool ansiIsUtf8() {
    return GetACP() == CP_UTF8;
}

std::optional<std::wstring> wideFromAnsi(const std::string& bytes) {
    if (bytes.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(),
                                      static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0)
        return std::nullopt;
    std::wstring result(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                        result.data(), n);
    return result;
}

// The ANSI bytes of a text, characters without an exact match given as "?"; exact is cleared
// when one was.
std::string ansiFromWide(const std::wstring& text, bool& exact) {
    exact = true;
    if (text.empty())
        return {};
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0, "?", &usedDefault);
    if (n <= 0) {
        exact = false;
        return {};
    }
    std::string result(static_cast<size_t>(n), '\0');
    usedDefault = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                        result.data(), n, "?", &usedDefault);
    // Some code pages map a character to bytes that read back as another one.
    exact = usedDefault == FALSE && wideFromAnsi(result) == text;
    return result;
}

} // namespace

std::optional<std::string> textFromWire(const std::string& bytes, bool utf8) {
    if (utf8 || ansiIsUtf8())
        return win::wideExact(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    const std::optional<std::wstring> text = wideFromAnsi(bytes);
    if (!text)
        return std::nullopt;
    bool exact = false;
    if (ansiFromWide(*text, exact) != bytes || !exact)
        return std::nullopt;
    return win::narrowExact(*text);
}

std::optional<std::string> nameToWire(const std::string& text, bool utf8) {
    const std::optional<std::wstring> wide = win::wideExact(text);
    if (!wide)
        return std::nullopt;
    if (utf8 || ansiIsUtf8())
        return text;
    bool exact = false;
    std::string bytes = ansiFromWide(*wide, exact);
    if (!exact)
        return std::nullopt;
    return bytes;
}

std::string replyToWire(const std::string& text, bool utf8) {
    if (utf8 || ansiIsUtf8())
        return text;
    bool exact = false;
    return ansiFromWide(win::wide(text), exact);
}

} // namespace platform
