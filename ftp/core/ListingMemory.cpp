/*
 * Keeps a running total of the bytes that listings hold. Take adds a share's size and returns a
 * Share holding a reference to this object. Each Share gives its bytes back through Give when
 * shrunk, moved over or destroyed, so the total stays the sum of the live shares.
 */
#include "ftp/core/ListingMemory.h"

#include "platform/Machine.h"

#include <algorithm>
#include <utility>

namespace ftp {

TListingMemory::Share::Share(std::shared_ptr<TListingMemory> owner, std::size_t bytes)
    : owner_(std::move(owner)), bytes_(bytes) {}

TListingMemory::Share::Share(Share&& other) noexcept
    : owner_(std::move(other.owner_)), bytes_(std::exchange(other.bytes_, 0)) {}

TListingMemory::Share& TListingMemory::Share::operator=(Share&& other) noexcept {
    // Gives this share's own bytes back first; otherwise they would be lost from the count.
    if (this != &other) {
        GiveBack();
        owner_ = std::move(other.owner_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

TListingMemory::Share::~Share() {
    GiveBack();
}

void TListingMemory::Share::Shrink(std::size_t bytes) {
    if (owner_ && bytes < bytes_) {
        owner_->Give(bytes_ - bytes);
        bytes_ = bytes;
    }
}

void TListingMemory::Share::GiveBack() {
    if (owner_) {
        owner_->Give(bytes_);
        owner_.reset();
    }
    bytes_ = 0;
}

TListingMemory::Share TListingMemory::Take(std::size_t bytes, std::size_t capBytes) {
    // held_ is below the cap here, so the subtraction cannot wrap: with a cap of 10 and 8 held, 3
    // bytes are refused, and with nothing held any size passes.
    if (held_ > 0 && (held_ >= capBytes || bytes > capBytes - held_))
        return Share();
    held_ += bytes;
    mostHeldSinceReturn_ = std::max(mostHeldSinceReturn_, held_);
    return Share(shared_from_this(), bytes);
}

void TListingMemory::Give(std::size_t bytes) {
    held_ -= bytes;
    // A peak under LargeBytes returns nothing and is reset once everything is given back.
    if (mostHeldSinceReturn_ < LargeBytes) {
        if (held_ == 0)
            mostHeldSinceReturn_ = 0;
        return;
    }
    freedSinceReturn_ += bytes;
    if (held_ == 0 || freedSinceReturn_ >= ReturnEveryBytes) {
        mostHeldSinceReturn_ = held_;
        freedSinceReturn_ = 0;
        ++returns_;
        platform::releaseFreeMemory();
    }
}

} // namespace ftp
