#pragma once
// A listing moved by the send pipeline like a file. The engine's listings are made as they
// are read: the lines come from a source one at a time as the data connection drains, so a
// reader that never reads holds back a few lines, not the whole text. A host may also fill a
// stream itself (Append, Write) or add text after the lines (Append from OnAlterDirectory).

#include "ftp/core/TransferStream.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace ftp {

class TListingStream : public TTransferStream {
public:
    // Appends the next line (CR LF included) to the text; false when there is none left.
    using LineSource = std::function<bool(std::string& text)>;

    TListingStream() = default;
    explicit TListingStream(LineSource source) : source_(std::move(source)), made_(true) {}

    int64_t Read(char* buf, int64_t len) override {
        int64_t done = 0;
        while (done < len) {
            if (pos_ >= static_cast<int64_t>(bytes_.size()) && !Refill(len - done))
                break;
            const int64_t n =
                std::min<int64_t>(static_cast<int64_t>(bytes_.size()) - pos_, len - done);
            std::memcpy(buf + done, bytes_.data() + pos_, static_cast<std::size_t>(n));
            pos_ += n;
            done += n;
        }
        if (made_ && pos_ > 0) {
            // What was read is not held: at most the rest of one line stays.
            dropped_ += pos_;
            bytes_.erase(0, static_cast<std::size_t>(pos_));
            pos_ = 0;
        }
        return done;
    }
    int64_t Write(const char* buf, int64_t len) override {
        if (len <= 0)
            return 0;
        Materialize();
        const auto end = static_cast<std::size_t>(pos_ + len);
        if (end > bytes_.size())
            bytes_.resize(end);
        std::memcpy(bytes_.data() + pos_, buf, static_cast<std::size_t>(len));
        pos_ += len;
        return len;
    }
    // Positions from the start. Staying where the stream is costs nothing; any other position
    // makes the remaining lines first.
    int64_t Seek(int64_t pos) override {
        if (source_ && pos == dropped_ + pos_)
            return pos;
        Materialize();
        pos_ = std::clamp<int64_t>(pos - dropped_, 0, static_cast<int64_t>(bytes_.size()));
        return dropped_ + pos_;
    }

    // Adds text at the end, after every line still to come.
    void Append(const std::string& text) {
        if (source_) {
            tail_ += text;
            return;
        }
        Seek(Size());
        Write(text.data(), static_cast<int64_t>(text.size()));
    }
    // The whole length and text (the lines still to come are made now); Bytes() holds the
    // text from the first byte not yet read once reading has begun.
    int64_t Size() {
        Materialize();
        return dropped_ + static_cast<int64_t>(bytes_.size());
    }
    const std::string& Bytes() {
        Materialize();
        return bytes_;
    }
    // Lines still to come (for tests that guard what a listing holds).
    bool Pending() const { return static_cast<bool>(source_); }
    std::size_t HeldBytes() const { return bytes_.size() + tail_.size(); }

private:
    // Drops what was read and makes lines until about wanted bytes wait; false when none
    // are left.
    bool Refill(int64_t wanted) {
        if (!source_)
            return false;
        dropped_ += pos_;
        bytes_.erase(0, static_cast<std::size_t>(pos_));
        pos_ = 0;
        while (static_cast<int64_t>(bytes_.size()) < wanted) {
            if (!source_(bytes_)) {
                Finish();
                break;
            }
        }
        return pos_ < static_cast<int64_t>(bytes_.size());
    }
    void Materialize() {
        while (source_) {
            if (!source_(bytes_))
                Finish();
        }
    }
    void Finish() {
        source_ = nullptr;
        bytes_ += tail_;
        tail_.clear();
        tail_.shrink_to_fit();
    }

    std::string bytes_; // made (or written) text not dropped yet
    int64_t pos_ = 0;   // read position within bytes_
    int64_t dropped_ = 0;
    LineSource source_;
    bool made_ = false; // made from a source as it is read, so what was read is dropped
    std::string tail_;  // appended while lines are still to come
};

} // namespace ftp
