#include "platform/LocalPath.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

namespace platform {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// Characters that a Windows file name can never hold; refusing them keeps a name that
// works here from being one that the engine's rules treat as a wildcard or drive mark.
bool isForbiddenInName(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 32 || std::strchr("<>:\"|?*", c) != nullptr;
}

} // namespace

std::optional<std::string> toNativePath(const std::string& localPath) {
    if (localPath.size() < 2 || localPath[1] != ':' || (localPath[0] != 'C' && localPath[0] != 'c'))
        return std::nullopt;
    if (localPath.size() == 2)
        return std::string("/");
    if (!isSeparator(localPath[2]))
        return std::nullopt; // drive-relative ("C:name"): there is no per-drive directory
    std::string native;
    native.reserve(localPath.size());
    for (size_t i = 2; i < localPath.size(); ++i) {
        const char c = localPath[i];
        if (isSeparator(c)) {
            native += '/';
        } else {
            if (isForbiddenInName(c))
                return std::nullopt;
            native += c;
        }
    }
    return native;
}

std::string toLocalPath(const std::string& nativePath) {
    std::string absolute = nativePath;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return {};
        std::string base = cwd;
        if (base.empty() || base.back() != '/')
            base += '/';
        absolute = base + absolute;
    }
    // Resolve "." and ".." and doubled slashes, which the directory rules would refuse.
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < absolute.size()) {
        size_t end = absolute.find('/', pos);
        if (end == std::string::npos)
            end = absolute.size();
        const std::string name = absolute.substr(pos, end - pos);
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        pos = end + 1;
    }
    std::string local = "C:";
    for (const std::string& name : names)
        local += "\\" + name;
    if (names.empty() || absolute.back() == '/')
        local += '\\';
    return local;
}

} // namespace platform
