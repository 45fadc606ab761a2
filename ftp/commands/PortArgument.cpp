#include "ftp/commands/PortArgument.h"

#include <string>

namespace ftp {

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
} // namespace

uint32_t ParsePortArgument(const TFtpString& text, std::size_t& pos) {
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    uint32_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10u + static_cast<uint32_t>(text[pos] - '0');
        ++pos;
    }
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    if (pos < text.size()) {
        if (text[pos] != ',')
            throw FtpServerException("GetInteger: unexpected char");
        ++pos;
    }
    return value;
}

TFtpString TPortArgument::Address() const {
    return std::to_string(Fields[0]) + "." + std::to_string(Fields[1]) + "." +
           std::to_string(Fields[2]) + "." + std::to_string(Fields[3]);
}

uint64_t TPortArgument::Port() const {
    return uint64_t{Fields[4]} * 256u + Fields[5];
}

TPortArgument ParsePortCommand(const TFtpString& params) {
    TPortArgument arg;
    std::size_t pos = 0;
    for (auto& field : arg.Fields)
        field = ParsePortArgument(params, pos);
    return arg;
}

} // namespace ftp
