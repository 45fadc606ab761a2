#pragma once
// Facts about the machine and the account the program runs under.

#include <string>

namespace platform {

std::string computerName(); // the host name
std::string userName();     // the login name of the account that runs the program
std::string workgroup();    // the NIS/DNS domain, empty when there is none

// Keeps what the program frees for its next use rather than handing it back to the system
// at once: listings and uploads take and free the same large blocks again and again, and
// every fresh page costs a fault. Called once, at the start.
void keepFreedMemoryForReuse();
// Hands back to the system what the program has freed and kept: called after large listings,
// whose memory would otherwise stay with the program.
void releaseFreeMemory();

} // namespace platform
