#pragma once
// What the running listings hold in memory together, kept under a cap. A listing takes a share
// for the names it still has to send and gives it back as it sends them. A listing that would
// take the total past the cap is refused while other listings hold memory; one alone is never
// refused, however large, so every folder can be listed. Once large listings have given back
// enough, the freed memory is handed back to the system, so that a burst of them does not
// leave the program large.

#include <cstddef>
#include <memory>

namespace ftp {

class TListingMemory : public std::enable_shared_from_this<TListingMemory> {
public:
    // A running listing's share; given back when it is dropped.
    class Share {
    public:
        Share() = default;
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share();
        explicit operator bool() const { return owner_ != nullptr; }
        // What the listing holds now; only a smaller size is taken into account.
        void Shrink(std::size_t bytes);

    private:
        friend class TListingMemory;
        Share(std::shared_ptr<TListingMemory> owner, std::size_t bytes);
        void GiveBack();

        std::shared_ptr<TListingMemory> owner_;
        std::size_t bytes_ = 0;
    };

    // Freed memory is handed back only after large listings: once the listings running
    // together held this much and none holds any now, or, while they go on, each time this
    // much more came free. Small listings keep theirs for the next ones.
    static constexpr std::size_t LargeBytes = 1 << 20;
    static constexpr std::size_t ReturnEveryBytes = 16 << 20;

    // True when a new listing would be refused whatever its size.
    bool Full(std::size_t capBytes) const { return held_ > 0 && held_ >= capBytes; }
    // A share of bytes for a new listing; an empty share when the cap refuses it.
    Share Take(std::size_t bytes, std::size_t capBytes);
    std::size_t Held() const { return held_; }
    // How often freed memory was handed back to the system.
    int Returns() const { return returns_; }

private:
    void Give(std::size_t bytes);

    std::size_t held_ = 0;
    std::size_t mostHeldSinceReturn_ = 0;
    std::size_t freedSinceReturn_ = 0;
    int returns_ = 0;
};

} // namespace ftp
