/*
 * Returns the TESSARO_VERSION macro, the version built in.
 */
#include "platform/ProgramVersion.h"

namespace platform {

std::string programVersion() {
    return TESSARO_VERSION;
}

} // namespace platform
