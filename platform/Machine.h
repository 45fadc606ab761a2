#pragma once
// Facts about the machine and the account the program runs under.

#include <string>

namespace platform {

std::string computerName(); // the host name
std::string userName();     // the login name of the account that runs the program
std::string workgroup();    // the NIS/DNS domain, empty when there is none

} // namespace platform
