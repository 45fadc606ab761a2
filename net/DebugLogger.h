#pragma once
// An optional sink for diagnostic lines of sockets and servers.

#include <set>
#include <string>

namespace net {

enum TLogOption { loProtSpecErr, loProtSpecInfo, loProtSpecDump };

class TDebugLogger {
public:
    virtual ~TDebugLogger() = default;
    std::set<TLogOption> LogOptions;
    virtual bool CheckLogOptions(TLogOption option) const { return LogOptions.count(option) > 0; }
    // Receives each line with the object that wrote it.
    virtual void DoDebugLog(const void* sender, const std::string& text) = 0;
};

} // namespace net
