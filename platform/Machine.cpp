#include "platform/Machine.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>

namespace platform {

std::string computerName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return {};
    return buf;
}

std::string userName() {
    if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    return {};
}

std::string workgroup() {
    char buf[256] = {};
    if (getdomainname(buf, sizeof buf - 1) != 0)
        return {};
    std::string name = buf;
    // glibc reports "(none)" when no NIS domain is set.
    if (name == "(none)")
        return {};
    return name;
}

} // namespace platform
