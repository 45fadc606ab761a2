#pragma once
// A listing built whole in memory, moved by the send pipeline like a file.

#include "ftp/core/TransferStream.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace ftp {

class TListingStream : public TTransferStream {
public:
    int64_t Read(char* buf, int64_t len) override {
        const int64_t n = std::clamp<int64_t>(Size() - pos_, 0, std::max<int64_t>(len, 0));
        std::memcpy(buf, bytes_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += n;
        return n;
    }
    int64_t Write(const char* buf, int64_t len) override {
        if (len <= 0)
            return 0;
        const auto end = static_cast<std::size_t>(pos_ + len);
        if (end > bytes_.size())
            bytes_.resize(end);
        std::memcpy(bytes_.data() + pos_, buf, static_cast<std::size_t>(len));
        pos_ += len;
        return len;
    }
    int64_t Seek(int64_t pos) override {
        pos_ = std::clamp<int64_t>(pos, 0, Size());
        return pos_;
    }

    void Append(const std::string& text) {
        Seek(Size());
        Write(text.data(), static_cast<int64_t>(text.size()));
    }
    int64_t Size() const { return static_cast<int64_t>(bytes_.size()); }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
    int64_t pos_ = 0;
};

} // namespace ftp
