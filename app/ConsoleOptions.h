#pragma once
// Command-line options of the console host tessaro-ftpd.

#include <optional>
#include <string>
#include <vector>

namespace app {

struct ConsoleOptions {
    std::string Root; // native folder; default: the current directory
    std::string User = "QX";
    std::string Password = "zq";
    std::string Addr = "any"; // every IPv4 and IPv6 address
    std::string Port = "21";
    int MaxClients = 0;
    int PasvRangeStart = 16384;
    int PasvRangeSize = 0;
    std::string PasvAddr;
    bool Help = false;
};

// Parses argv (without the program name). On a bad option returns nullopt and sets error.
std::optional<ConsoleOptions> ParseConsoleOptions(const std::vector<std::string>& args,
                                                  std::string& error);
std::string ConsoleUsage();

} // namespace app
