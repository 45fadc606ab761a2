/*
 * Parses the arguments of PORT and EPRT. ParsePortCommand calls ParsePortArgument six times with
 * one shared position, and each call consumes one comma-separated field. TPortArgument turns the
 * fields into a dotted address and a port. ParseEprtCommand splits the text at its own first
 * character and requires short decimal protocol and port fields.
 */
#include "ftp/commands/PortArgument.h"

#include <string>
#include <vector>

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
        // Unsigned arithmetic wraps modulo 2^32 on long digit runs instead of failing.
        value = value * 10u + static_cast<uint32_t>(text[pos] - '0');
        ++pos;
    }
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    // At the end of the text no comma is needed, so later calls read 0: "1,2,3" gives 1,2,3,0,0,0.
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
    // Example: fields 4 and 1 give 4*256+1 = 1025; in 64 bits, out-of-range fields give a large
    // port and do not wrap.
    return uint64_t{Fields[4]} * 256u + Fields[5];
}

TPortArgument ParsePortCommand(const TFtpString& params) {
    TPortArgument arg;
    std::size_t pos = 0;
    for (auto& field : arg.Fields)
        field = ParsePortArgument(params, pos);
    return arg;
}

TEprtArgument ParseEprtCommand(const TFtpString& params) {
    const auto bad = [] {
        return FtpServerException("Invalid EPRT argument");
    };
    TFtpString text = params;
    while (!text.empty() && IsBlank(text.back()))
        text.pop_back();
    if (text.size() < 2 || text[0] < 33 || text[0] > 126 || text.back() != text[0])
        throw bad();
    const char d = text[0];
    std::vector<TFtpString> fields;
    std::size_t start = 1;
    // Each delimiter after the first closes a field, so exactly four delimiters are needed; a
    // delimiter inside the address adds a field and is refused.
    for (std::size_t end; (end = text.find(d, start)) != TFtpString::npos; start = end + 1)
        fields.push_back(text.substr(start, end - start));
    if (fields.size() != 3)
        throw bad();
    const auto number = [&bad](const TFtpString& digits) {
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != TFtpString::npos)
            throw bad();
        // At most five digits keeps stoull within range.
        return std::stoull(digits);
    };
    TEprtArgument arg;
    arg.Protocol = static_cast<int>(number(fields[0]));
    arg.Address = fields[1];
    arg.Port = number(fields[2]);
    return arg;
}

} // namespace ftp
