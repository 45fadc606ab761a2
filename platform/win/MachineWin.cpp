// Facts about the machine on Windows: its NetBIOS name, the account and the workgroup or
// domain it belongs to.
#include "platform/Machine.h"

#include "platform/win/WinText.h"

#include <lm.h>

namespace platform {

std::string computerName() {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buf, &size))
        return {};
    return win::narrow(std::wstring(buf, size));
}

std::string userName() {
    wchar_t buf[UNLEN + 1] = {};
    DWORD size = UNLEN + 1;
    if (!GetUserNameW(buf, &size) || size == 0)
        return {};
    return win::narrow(std::wstring(buf, size - 1)); // the size counts the final NUL
}

std::string workgroup() {
    LPWSTR name = nullptr;
    NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
    if (NetGetJoinInformation(nullptr, &name, &status) != NERR_Success || name == nullptr)
        return {};
    std::string result;
    if (status == NetSetupWorkgroupName || status == NetSetupDomainName)
        result = win::narrow(name);
    NetApiBufferFree(name);
    return result;
}

// The Windows heap keeps freed blocks for reuse by itself.
void keepFreedMemoryForReuse() {}

// The Windows heap gives large freed blocks back by itself.
void releaseFreeMemory() {}

} // namespace platform
