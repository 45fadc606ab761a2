// POSIX systems: names are the file system's bytes, and go on the wire as they are for every
// session; a UTF-8 session is told so, as the system's names are UTF-8 by convention.
#include "platform/WireText.h"

namespace platform {

std::optional<std::string> textFromWire(const std::string& bytes, bool) {
    return bytes;
}

std::optional<std::string> nameToWire(const std::string& text, bool) {
    return text;
}

std::string replyToWire(const std::string& text, bool) {
    return text;
}

} // namespace platform
