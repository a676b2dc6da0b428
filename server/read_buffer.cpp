/*
 * Hands out free space after the unread bytes, sliding them to the front before it grows the
 * block. Callers use prepare(), write into the span, then commit(); a later prepare() may move the
 * bytes.
 */
#include "read_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace orvix_service {

void ReadBuffer::consume(size_t count) {
    begin_ += std::min(count, end_ - begin_);
    if (begin_ == end_) begin_ = end_ = 0;
}

std::pair<char*, size_t> ReadBuffer::prepare(size_t wanted) {
    if (capacity_ - end_ < wanted && begin_ > 0) {
        std::memmove(bytes_.get(), bytes_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (capacity_ - end_ < wanted && capacity_ < ceiling_) {
        // With no block yet, 4096 wanted and a ceiling of 65536, this allocates 4096 bytes.
        const size_t size = std::min(ceiling_, std::max(capacity_ * 2, end_ + wanted));
        auto bigger = std::make_unique_for_overwrite<char[]>(size);
        if (end_ > 0) std::memcpy(bigger.get(), bytes_.get(), end_);
        bytes_ = std::move(bigger);
        capacity_ = size;
    }
    return {bytes_.get() + end_, std::min(wanted, capacity_ - end_)};
}

void ReadBuffer::shrink(size_t keep) {
    if (empty() && capacity_ > keep) {
        bytes_.reset();
        capacity_ = begin_ = end_ = 0;
    }
}

}  // namespace orvix_service
