#pragma once
// A real X desktop for window tests: a virtual X server (Xvfb) with a small real window
// manager (openbox), started before the application connects and ended with this object.

#include <string>

#include <sys/types.h>

namespace desktoptest {

class XDesktop {
public:
    XDesktop() = default;
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;
    ~XDesktop();

    // Starts both on a free display and points DISPLAY at it. Returns why not, or "".
    // Call before any thread exists: it forks.
    std::string Start(int width, int height);

private:
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
};

// Why the tests have no desktop; empty when they have one.
const std::string& NoDesktopReason();
void SetNoDesktopReason(std::string reason);

} // namespace desktoptest
