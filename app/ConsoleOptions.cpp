/*
 * Turns the console host's arguments into a ConsoleOptions, starting from the struct's defaults
 * and letting each option overwrite its field. A repeated option therefore keeps its last value.
 * "--help" only sets a flag, so parsing goes on and later errors are still reported. The first bad
 * argument stops the parse: error is set and nullopt is returned. The usage text lists the same
 * eight options the parser accepts.
 */
#include "app/ConsoleOptions.h"

#include "ftp/commands/PasvAddress.h"

#include <charconv>

namespace app {

namespace {

// Accepts the text only if all of it is one decimal int within [lo, hi]. For example, "12a" fails
// because parsing stops before the end, and an empty text or an out-of-range value also fails. On
// failure out is left untouched.
bool parseInt(const std::string& text, int lo, int hi, int& out) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || p != end || value < lo || value > hi)
        return false;
    out = value;
    return true;
}

} // namespace

std::string ConsoleUsage() {
    return "Usage: tessaro-ftpd [options]\n"
           "Serves one folder over FTP under one account, without a window.\n"
           "\n"
           "  --root DIR            folder to serve (default: the current directory)\n"
           "  --user NAME           account name (default: QX)\n"
           "  --password TEXT       account password (default: zq)\n"
           "  --addr ADDRESS        local IPv4 or IPv6 address to listen on (default: any,\n"
           "                        all of both; 0.0.0.0 all IPv4, :: all IPv6)\n"
           "  --port PORT           port number or service name (default: 21)\n"
           "  --max-clients N       largest number of simultaneous clients (default: 0, no limit)\n"
           "  --pasv-range START:SIZE  passive port range (default: 16384:0, system-chosen ports)\n"
           "  --pasv-addr ADDRESS   address announced in passive replies (default: the local one)\n"
           "  --help                show this text\n"
           "\n"
#ifdef _WIN32
           "Log entries go to standard output. Ctrl+C, Ctrl+Break or closing the console\n"
           "stops the server and disconnects every client.\n";
#else
           "Log entries go to standard output. SIGINT or SIGTERM stops the server and\n"
           "disconnects every client.\n";
#endif
}

std::optional<ConsoleOptions> ParseConsoleOptions(const std::vector<std::string>& args,
                                                  std::string& error) {
    ConsoleOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            o.Help = true;
            continue;
        }
        // There are no positional arguments: anything not starting with "--", other than "-h", is
        // an error.
        if (a.rfind("--", 0) != 0) {
            error = "unexpected argument '" + a + "'";
            return std::nullopt;
        }
        std::string name = a;
        std::string value;
        bool hasValue = false;
        // The "--name=value" form splits at the first '=' only, so "--password=a=b" gives the
        // password "a=b". "--user=" gives an empty value.
        if (auto eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        // The name is checked before any value is taken, so "--bogus x" reports the option, not
        // "x".
        const bool known = name == "--root" || name == "--user" || name == "--password" ||
                           name == "--addr" || name == "--port" || name == "--max-clients" ||
                           name == "--pasv-range" || name == "--pasv-addr";
        if (!known) {
            error = "unknown option '" + name + "'";
            return std::nullopt;
        }
        // The separate form takes the next argument as it stands, even if it starts with "--". For
        // example, "--password --root" sets the password to "--root".
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                error = "option '" + name + "' needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }
        if (name == "--root") {
            o.Root = value;
        } else if (name == "--user") {
            o.User = value;
        } else if (name == "--password") {
            o.Password = value;
        } else if (name == "--addr") {
            o.Addr = value;
        } else if (name == "--port") {
            // An empty port can only come from "--port=" or an empty argument; service names are
            // not checked here.
            if (value.empty()) {
                error = "--port needs a port number or service name";
                return std::nullopt;
            }
            o.Port = value;
        } else if (name == "--max-clients") {
            if (!parseInt(value, 0, 1000000, o.MaxClients)) {
                error = "--max-clients needs a number from 0 up";
                return std::nullopt;
            }
        } else if (name == "--pasv-range") {
            // Splits at the first colon. "16384:100" gives ports 16384 to 16483 and passes.
            // "65500:100" would end at 65599 and fails. "1:2:3" fails because "2:3" is not a whole
            // number. A size of 0 skips the end check.
            const auto colon = value.find(':');
            if (colon == std::string::npos ||
                !parseInt(value.substr(0, colon), 0, 65535, o.PasvRangeStart) ||
                !parseInt(value.substr(colon + 1), 0, 65535, o.PasvRangeSize) ||
                (o.PasvRangeSize > 0 && o.PasvRangeStart + o.PasvRangeSize - 1 > 65535)) {
                error = "--pasv-range needs START:SIZE with ports up to 65535";
                return std::nullopt;
            }
        } else if (name == "--pasv-addr") {
            // Checked here, so that a bad address stops the start instead of every PASV.
            const auto parsed = ftp::ParseDottedIPv4(value);
            // Rejects both a failed parse and a parse that yields 0xFFFFFFFF.
            if (!parsed || *parsed == 0xFFFFFFFFu) {
                error = "--pasv-addr needs an IPv4 address in dotted form, such as 192.168.1.10";
                return std::nullopt;
            }
            o.PasvAddr = value;
        }
    }
    // Returned even when Help is set; the caller decides what Help means.
    return o;
}

} // namespace app
