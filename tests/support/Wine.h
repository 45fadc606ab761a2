#pragma once
// Tells whether a Windows test program runs under Wine, for the few tests that meet a
// limit of Wine's (each skip names its reason).

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

inline bool runningUnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

} // namespace testsupport
