/*
 * Packs names into string blocks, and tracks the blocks' capacity in held_ so heldBytes() reports
 * real memory use.
 */
#include "platform/ListedNames.h"

#include <cstring>

namespace platform {

void ListedNames::add(std::string_view name, unsigned char tag) {
    const std::size_t need = name.size() + 2;
    // A new block starts when the entry (tag, name and NUL) would overflow the last one. A name
    // longer than a block still goes whole into one block, which then exceeds BlockBytes.
    if (blocks_.empty() || blocks_.back().size() + need > BlockBytes) {
        if (!blocks_.empty()) {
            // Only the first block grows by doubling; the others are made to measure.
            std::string& full = blocks_.back();
            held_ -= full.capacity();
            full.shrink_to_fit();
            held_ += full.capacity();
        }
        blocks_.emplace_back();
        if (blocks_.size() > 1)
            blocks_.back().reserve(BlockBytes);
        held_ += blocks_.back().capacity();
    }
    std::string& block = blocks_.back();
    const std::size_t before = block.capacity();
    block.push_back(static_cast<char>(tag));
    block.append(name);
    block.push_back('\0');
    // Counting the capacity change includes the first block's growth by doubling.
    held_ += block.capacity() - before;
    ++count_;
}

void ListedNames::seal() {
    if (blocks_.empty())
        return;
    std::string& last = blocks_.back();
    held_ -= last.capacity();
    last.shrink_to_fit();
    held_ += last.capacity();
}

bool ListedNames::take(std::string& name, unsigned char& tag) {
    while (block_ < blocks_.size()) {
        std::string& block = blocks_[block_];
        if (at_ < block.size()) {
            tag = static_cast<unsigned char>(block[at_]);
            const char* start = block.data() + at_ + 1;
            const std::size_t length = std::strlen(start);
            name.assign(start, length);
            // Steps past the tag, the name and its NUL. A name "ab" takes 4 bytes.
            at_ += length + 2;
            return true;
        }
        // Every name of this block has been taken.
        held_ -= block.capacity();
        // Swapping with an empty string releases the block's memory.
        std::string().swap(block);
        ++block_;
        at_ = 0;
    }
    return false;
}

void ListedNames::clear() {
    // The swap frees the vector's storage too. Resetting the position lets the object be filled
    // again.
    std::vector<std::string>().swap(blocks_);
    block_ = at_ = count_ = held_ = 0;
}

} // namespace platform
