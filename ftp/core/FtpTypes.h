#pragma once
// Types shared by the server object, the client session and the command handlers.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ftp {

// Single-byte string for keywords, parameters, replies, paths and names.
using TFtpString = std::string;

class FtpServerException : public std::runtime_error {
public:
    explicit FtpServerException(const std::string& msg) : std::runtime_error(msg) {}
};

class EFtpCtrlSocketException : public std::runtime_error {
public:
    explicit EFtpCtrlSocketException(const std::string& msg) : std::runtime_error(msg) {}
};

// Login state of a session.
enum TFtpCtrlState {
    ftpcInvalid,
    ftpcWaitingUserCode,
    ftpcWaitingPassword,
    ftpcReady,
    ftpcWaitingAnswer,
};

// The command a session is executing (its CommandKind).
enum TFtpCmdType {
    ftpcNone,
    ftpcPORT,
    ftpcSTOR,
    ftpcRETR,
    ftpcCWD,
    ftpcXPWD,
    ftpcPWD,
    ftpcUSER,
    ftpcPASS,
    ftpcLIST,
    ftpcRMD,
    ftpcTYPE,
    ftpcSYST,
    ftpcQUIT,
    ftpcDELE,
    ftpcRNFR,
    ftpcMKD,
    ftpcRNTO,
    ftpcNOOP,
    ftpcNLST,
    ftpcCDUP,
    ftpcSIZE,
    ftpcREST,
    ftpcAPPE,
    ftpcSTRU,
    ftpcMDTM,
    ftpcSTOU,
    ftpcFEAT,
    ftpcMLST,
    ftpcMLSD,
    ftpcMFMT,
    ftpcMD5,
    ftpcOPTS,
    ftpcEPRT,
    ftpcSITE,
};

// The program's own files, which no client may see or touch wherever a served folder reaches
// them (see HiddenEntries): everything with a code extension in its folder, and the names
// given here (its settings file, its plugin folders, executables without an extension).
struct TProgramFiles {
    TFtpString Folder; // local path of the program's folder; empty: nothing is hidden
    std::vector<TFtpString> Names;
};

enum TFtpsOption {
    ftpsCwdCheck,
    ftpsCdupHome,
    ftpsCalcMD5OnTheFly,
    ftpsNoPasvIpAddrInLan,
    ftpsNoPasvIpAddrSameSubnet,
};

// A set of TFtpsOption.
class TFtpsOptions {
public:
    constexpr TFtpsOptions() = default;
    constexpr TFtpsOptions(std::initializer_list<TFtpsOption> opts) {
        for (auto o : opts)
            bits_ |= bit(o);
    }
    constexpr bool contains(TFtpsOption o) const { return (bits_ & bit(o)) != 0; }
    constexpr void insert(TFtpsOption o) { bits_ |= bit(o); }
    constexpr void erase(TFtpsOption o) { bits_ &= ~bit(o); }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr bool operator==(const TFtpsOptions&) const = default;

private:
    static constexpr uint32_t bit(TFtpsOption o) { return 1u << static_cast<unsigned>(o); }
    uint32_t bits_ = 0;
};

// Text helpers with the engine's ASCII-only rules.
// Trimmed: characters with codes up to 32 removed at both ends.
TFtpString Trim(const TFtpString& s);
TFtpString UpperCase(const TFtpString& s); // a-z -> A-Z only
TFtpString LowerCase(const TFtpString& s); // A-Z -> a-z only
// Replaces the first "%s" (or "%d") of a reply pattern; used to keep reply texts literal.
TFtpString Format(const char* pattern, const TFtpString& arg);
TFtpString Format(const char* pattern, const TFtpString& arg1, const TFtpString& arg2);

// Local paths name one entry whatever the letter case of their ASCII letters.
bool SameLocalPath(const TFtpString& a, const TFtpString& b);
// The path is the folder itself or lies inside it.
bool LocalPathWithin(const TFtpString& path, const TFtpString& folder);

} // namespace ftp
