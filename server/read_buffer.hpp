#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

namespace orvix_service {

// The bytes a connection has read and not yet used: one block that grows on demand up to a
// ceiling and shrinks again between requests, so that a waiting connection holds only a little.
class ReadBuffer {
public:
    explicit ReadBuffer(size_t ceiling) : ceiling_(ceiling) {}

    std::string_view data() const { return {bytes_.get() + begin_, end_ - begin_}; }
    bool empty() const { return begin_ == end_; }
    void consume(size_t count);

    // Room for up to `wanted` more bytes after the data (less when the ceiling is near); an
    // empty span when the buffer is full up to its ceiling.
    std::pair<char*, size_t> prepare(size_t wanted);
    void commit(size_t count) { end_ += count; }

    void clear() { begin_ = end_ = 0; }
    // Lets a block larger than `keep` go while no data is held.
    void shrink(size_t keep);

private:
    size_t ceiling_;
    std::unique_ptr<char[]> bytes_;
    size_t capacity_ = 0;
    size_t begin_ = 0;
    size_t end_ = 0;
};

}  // namespace orvix_service
