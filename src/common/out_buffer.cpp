// Growth of the output buffer: capacity grows geometrically, so appending n bytes
// in total costs O(n) copying however the bytes arrive.
#include "common/out_buffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace corvane {

namespace {

// Past this size the room grows by a quarter at each step, not twofold. The last
// step then asks for at most a quarter more than the text needs, so a large text
// stays in memory the allocator keeps and hands out again; twice its size landed
// past what the allocator serves from its heap (32 MiB by glibc's default), in a
// fresh mapping of its own at every call, faulted in page by page and handed back
// to the system when the text was freed.
constexpr std::size_t quarter_growth_from = std::size_t(8) << 20;

}  // namespace

OutBuffer::OutBuffer(std::size_t initial_capacity) {
    if (initial_capacity != 0) grow(initial_capacity);
}

OutBuffer::OutBuffer(OutBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      line_start_(std::exchange(other.line_start_, 0)),
      external_(std::exchange(other.external_, false)),
      regrow_(std::exchange(other.regrow_, nullptr)),
      regrow_context_(std::exchange(other.regrow_context_, nullptr)),
      spill_block_(std::exchange(other.spill_block_, 0)),
      keep_line_(other.keep_line_),
      spilled_(std::exchange(other.spilled_, 0)),
      spilled_blocks_(std::move(other.spilled_blocks_)) {
    other.spilled_blocks_.clear();
}

OutBuffer& OutBuffer::operator=(OutBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        line_start_ = std::exchange(other.line_start_, 0);
        external_ = std::exchange(other.external_, false);
        regrow_ = std::exchange(other.regrow_, nullptr);
        regrow_context_ = std::exchange(other.regrow_context_, nullptr);
        spill_block_ = std::exchange(other.spill_block_, 0);
        keep_line_ = other.keep_line_;
        spilled_ = std::exchange(other.spilled_, 0);
        spilled_blocks_ = std::move(other.spilled_blocks_);
        other.spilled_blocks_.clear();
    }
    return *this;
}

OutBuffer::~OutBuffer() { release(); }

void OutBuffer::release() noexcept {
    for (const Spilled& block : spilled_blocks_)
        if (block.owned) std::free(block.data);
    spilled_blocks_.clear();
    spilled_ = 0;
    if (!external_) std::free(data_);
    data_ = nullptr;
    external_ = false;
    regrow_ = nullptr;
    regrow_context_ = nullptr;
}

void OutBuffer::use_external(char* data, std::size_t capacity, Regrow regrow, void* context) noexcept {
    release();
    data_ = data;
    size_ = 0;
    capacity_ = capacity;
    line_start_ = 0;
    external_ = true;
    regrow_ = regrow;
    regrow_context_ = context;
}

void OutBuffer::append(std::string_view s) {
    if (s.empty()) return;
    append_inline(s);
    if (const void* lf = ::memrchr(s.data(), '\n', s.size())) {
        line_start_ = size_ - s.size() + (static_cast<const char*>(lf) - s.data()) + 1;
    }
}

void OutBuffer::truncate(std::size_t size) noexcept {
    if (size >= spilled_ + size_) return;
    // Back into what was set aside: the blocks after the cut are dropped, and the
    // one holding it is the storage again.
    while (size < spilled_) {
        Spilled last = spilled_blocks_.back();
        spilled_blocks_.pop_back();
        std::free(data_);
        data_ = last.data;
        external_ = !last.owned;
        capacity_ = last.capacity;
        spilled_ -= last.size;
        line_start_ = last.size + 1;  // found again below
    }
    size_ = size - spilled_;
    if (line_start_ > size_) {
        // Only reached when a caller cuts back across a line feed: find the line again.
        const void* lf = size_ == 0 ? nullptr : ::memrchr(data_, '\n', size_);
        line_start_ = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data_) + 1 : 0;
    }
}

void OutBuffer::copy_to(char* to) const noexcept { copy_from(0, to); }

void OutBuffer::copy_from(std::size_t from, char* to) const noexcept {
    for (const Spilled& block : spilled_blocks_) {
        if (from < block.size) {
            std::memcpy(to, block.data + from, block.size - from);
            to += block.size - from;
            from = 0;
        } else {
            from -= block.size;
        }
    }
    if (from < size_) std::memcpy(to, data_ + from, size_ - from);
}

// Sets the finished lines (or everything) aside when they are at least half of
// what the storage holds: the storage itself goes to the list, and what is kept
// moves to new storage of the same size, which the allocator hands back from its
// free blocks. Growing a large block instead copies it whole whenever realloc
// cannot extend it, and the copy lands on fresh pages, each of which the system
// must map on first touch: that made a large document cost more per megabyte
// than a small one.
bool OutBuffer::set_aside(std::size_t extra) {
    // The caller's storage is set aside only once it no longer grows.
    if (spill_block_ == 0 || regrow_ != nullptr || capacity_ < spill_block_) return false;
    const std::size_t cut = keep_line_ ? line_start_ : size_;
    if (cut == 0 || cut < size_ / 2) return false;
    const std::size_t keep = size_ - cut;
    // Storage of the buffer's own after the caller's starts again at the block size.
    std::size_t next = external_ ? spill_block_ : capacity_;
    while (next < keep + extra) next *= 2;
    spilled_blocks_.reserve(spilled_blocks_.size() + 1);
    void* p = std::malloc(next);
    if (p == nullptr) throw std::bad_alloc();
    if (keep != 0) std::memcpy(p, data_ + cut, keep);
    spilled_blocks_.push_back({data_, cut, capacity_, !external_});
    spilled_ += cut;
    external_ = false;
    data_ = static_cast<char*>(p);
    capacity_ = next;
    size_ = keep;
    line_start_ -= std::min(line_start_, cut);
    return true;
}

void OutBuffer::grow(std::size_t extra) {
    if (set_aside(extra)) return;
    std::size_t want = size_ + extra;
    std::size_t next = capacity_ == 0 ? 64 : capacity_;
    if (next >= quarter_growth_from) next = std::max(want, next + next / 4);
    while (next < want) next *= 2;
    if (regrow_ != nullptr) {
        char* p = nullptr;
        try {
            p = regrow_(regrow_context_, next);  // may raise `next`
        } catch (...) {
            // The bytes went with the storage that failed to grow.
            data_ = nullptr;
            size_ = capacity_ = line_start_ = 0;
            external_ = false;
            regrow_ = nullptr;
            throw;
        }
        if (p != nullptr) {
            data_ = p;
            capacity_ = next;
            return;
        }
        regrow_ = nullptr;
        if (set_aside(extra)) return;
    }
    if (external_) {
        // The caller's storage cannot grow: what was written moves to our own.
        void* p = std::malloc(next);
        if (p == nullptr) throw std::bad_alloc();
        if (size_ != 0) std::memcpy(p, data_, size_);
        data_ = static_cast<char*>(p);
        external_ = false;
    } else {
        void* p = std::realloc(data_, next);
        if (p == nullptr) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
    }
    capacity_ = next;
}

}  // namespace corvane
