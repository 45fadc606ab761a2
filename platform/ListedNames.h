#pragma once
// The names a listing still has to send, in listing order, packed side by side: a tag byte,
// the name and a NUL per entry, in blocks of up to 64 KiB. A block is freed as soon as its
// last name has been taken, so a listing read halfway holds about half its names, and a name
// costs its own length and two bytes, not a string of its own.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ListedNames {
public:
    // Appends a name (holding no NUL) with a tag the caller gives meaning to.
    void add(std::string_view name, unsigned char tag);
    // Gives back the memory a growing last block keeps beyond what it holds.
    void seal();
    // Takes the next name in the order they were added; false at the end.
    bool take(std::string& name, unsigned char& tag);
    void clear();

    std::size_t size() const { return count_; } // names added
    std::size_t heldBytes() const { return held_; }

    static constexpr std::size_t BlockBytes = 64 * 1024;

private:
    std::vector<std::string> blocks_;
    std::size_t block_ = 0; // the block the next name is taken from
    std::size_t at_ = 0;    // its position there
    std::size_t count_ = 0;
    std::size_t held_ = 0; // capacity of the blocks not freed yet
};

} // namespace platform
