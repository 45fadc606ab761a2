/*
 * On POSIX, every start counts as the first copy, no message is a show request, and no listening
 * mark is made or found.
 */
#include "platform/Instance.h"

namespace platform {

bool claimFirstWindowInstance() {
    return true;
}

bool isShowRequest(const void*) {
    return false;
}

ListeningMark::ListeningMark(int) {}

ListeningMark::~ListeningMark() = default;

bool listeningMarkExists(int) {
    return false;
}

void useUtf8Console() {}

} // namespace platform
