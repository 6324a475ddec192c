// The growing byte buffer every writer appends its output to. It tracks where the
// current line starts as bytes go in, so the current column is a subtraction, never
// a scan back through what was written.
//
// A buffer may be told to set what it holds aside: when it fills, the bytes before
// the current line (or all of them) go to a list of blocks, and only the current
// line stays where the writer reads it. Offsets (`size()`, `line_start()`) count
// every byte written, set aside or not, and cutting back may reach into the blocks.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class OutBuffer {
public:
    OutBuffer() noexcept = default;
    explicit OutBuffer(std::size_t initial_capacity);
    OutBuffer(OutBuffer&& other) noexcept;
    OutBuffer& operator=(OutBuffer&& other) noexcept;
    OutBuffer(const OutBuffer&) = delete;
    OutBuffer& operator=(const OutBuffer&) = delete;
    ~OutBuffer();

    // One byte; a line feed starts a new line.
    void push(char c) {
        if (size_ == capacity_) grow(1);
        data_[size_++] = c;
        if (c == '\n') line_start_ = size_;
    }
    // Bytes that the caller knows hold no line feed (escaped text, words, digits).
    void append_inline(std::string_view s) {
        if (capacity_ - size_ < s.size()) grow(s.size());
        if (!s.empty()) std::memcpy(data_ + size_, s.data(), s.size());
        size_ += s.size();
    }
    // Any bytes; the line start moves past the last line feed among them.
    void append(std::string_view s);
    void newline() { push('\n'); }
    void spaces(std::size_t n) {
        if (n == 0) return;
        if (capacity_ - size_ < n) grow(n);
        std::memset(data_ + size_, ' ', n);
        size_ += n;
    }
    // Room for n more bytes at `tail()`; `commit(k)` then counts k of them written
    // (they must hold no line feed, unless a line feed pushed next sets the line
    // start again before anyone asks for it).
    char* tail(std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        return data_ + size_;
    }
    void commit(std::size_t k) noexcept { size_ += k; }

    // Bytes since the last line feed (or since the start).
    std::size_t column() const noexcept { return size_ - line_start_; }
    // Offset where the current line begins.
    std::size_t line_start() const noexcept { return spilled_ + line_start_; }
    // The current line so far.
    std::string_view current_line() const noexcept { return {data_ + line_start_, size_ - line_start_}; }
    // What was written from `offset` on, which must lie on the current line in a
    // buffer that keeps it when it spills.
    std::string_view view_from(std::size_t offset) const noexcept {
        return {data_ + (offset - spilled_), spilled_ + size_ - offset};
    }
    // Free room at `tail()` before the buffer must grow.
    std::size_t room() const noexcept { return capacity_ - size_; }

    // The whole text: only for a buffer that does not spill.
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return spilled_ + size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size() == 0; }
    char back() const noexcept { return data_[size_ - 1]; }
    std::string_view view() const noexcept { return {data_, size_}; }
    std::string str() const { return std::string(view()); }
    // Drops bytes from the end, back to `size` (never past a line feed that stays).
    void truncate(std::size_t size) noexcept;

    // From now on, when the buffer holds at least `block` bytes and fills, it sets
    // aside the lines before the current one, or with `keep_line` false everything
    // it holds, instead of growing (the column then counts from the last such
    // point). Only for a buffer with storage of its own.
    void spill(std::size_t block, bool keep_line = true) noexcept {
        spill_block_ = block;
        keep_line_ = keep_line;
    }
    // Copies the whole text, set aside or not, to `to` (room for `size()` bytes).
    void copy_to(char* to) const noexcept;

    // Moves the bytes of storage the caller owns to room for at least `capacity`
    // bytes and returns it (`capacity` raised to the room made, when it made
    // more), or nullptr to leave it as it is. It throws std::bad_alloc when
    // growing failed and the bytes are gone; the buffer is then fit only to be
    // destroyed.
    using Regrow = char* (*)(void* context, std::size_t& capacity);

    // Writes go to `capacity` bytes the caller owns (a result object, say). When
    // they are full, the bytes move to storage of the buffer's own and
    // `external()` turns false. Given `regrow`, the caller's storage is grown
    // instead, as long as it agrees; once it declines, a buffer that spills sets
    // that storage aside as it is, its first block, and writes on in storage of
    // its own. Only for an empty buffer.
    void use_external(char* data, std::size_t capacity, Regrow regrow = nullptr, void* context = nullptr) noexcept;
    bool external() const noexcept { return external_; }
    // How many bytes from the start lie in the caller's storage: all of them while
    // external() holds, those of the first block when it was set aside, else none.
    std::size_t external_size() const noexcept {
        if (external_) return size();
        return !spilled_blocks_.empty() && !spilled_blocks_.front().owned ? spilled_blocks_.front().size : 0;
    }
    // Copies the text from offset `from` on to `to` (room for `size() - from` bytes).
    void copy_from(std::size_t from, char* to) const noexcept;

private:
    void grow(std::size_t extra);
    bool set_aside(std::size_t extra);
    void release() noexcept;

    struct Spilled {
        char* data;
        std::size_t size;
        std::size_t capacity;
        bool owned;  // false for the caller's storage
    };

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t line_start_ = 0;
    bool external_ = false;
    Regrow regrow_ = nullptr;
    void* regrow_context_ = nullptr;
    std::size_t spill_block_ = 0;  // 0: never spills
    bool keep_line_ = true;
    std::size_t spilled_ = 0;  // bytes set aside, which come before data_
    std::vector<Spilled> spilled_blocks_;
};

}  // namespace corvane
