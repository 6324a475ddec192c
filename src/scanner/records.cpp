// Debug texts of the scanner records and the text arena's chunk management.
#include "scanner/records.hpp"

#include <algorithm>
#include <cstdio>

#include "common/debug_text.hpp"
#include "common/hot.hpp"

namespace corvane::scanner {

// The fields come to 38 bytes: an 8-byte pointer and offset, five 32-bit fields, the detail byte
// and the kind. Alignment to 8 rounds that to 40, so a field added beyond the two one-byte members
// trips this check.
static_assert(sizeof(Event) <= 40, "events are kept compact: a stream holds millions of them");

std::string_view name(ScalarStyle style) noexcept {
    switch (style) {
        case ScalarStyle::Plain:
            return "Plain";
        case ScalarStyle::SingleQuoted:
            return "SingleQuoted";
        case ScalarStyle::DoubleQuoted:
            return "DoubleQuoted";
        case ScalarStyle::Literal:
            return "Literal";
        case ScalarStyle::Folded:
            return "Folded";
    }
    // Reached only for a value outside the five enumerators, such as one cast from a raw byte.
    return "?";
}

std::string_view name(TokenKind kind) noexcept {
    static constexpr std::string_view names[] = {
        "StreamStart",
        "StreamEnd",
        "DocumentStart",
        "DocumentEnd",
        "Directive",
        "BlockMappingStart",
        "BlockSequenceStart",
        "BlockEnd",
        "BlockEntry",
        "FlowMappingStart",
        "FlowMappingEnd",
        "FlowSequenceStart",
        "FlowSequenceEnd",
        "FlowEntry",
        "Key",
        "Value",
        "Scalar",
        "Anchor",
        "Alias",
        "Tag",
    };
    // The enumerator value is the table index, so the table must keep TokenKind's order. A value
    // past the last entry gives "?" rather than reading out of bounds.
    auto i = static_cast<std::size_t>(kind);
    return i < std::size(names) ? names[i] : "?";
}

std::string_view name(EventKind kind) noexcept {
    static constexpr std::string_view names[] = {
        "StreamStart",   "StreamEnd",   "DocumentStart", "DocumentEnd", "MappingStart", "MappingEnd",
        "SequenceStart", "SequenceEnd", "BlockEnd",      "Key",         "Value",        "SequenceEntry",
        "FlowEntry",     "Scalar",      "Anchor",        "Alias",       "Tag",          "Directive",
    };
    auto i = static_cast<std::size_t>(kind);
    return i < std::size(names) ? names[i] : "?";
}

std::string Event::debug_text() const {
    std::string out(name(kind));
    switch (kind) {
        case EventKind::MappingStart:
        case EventKind::SequenceStart:
            // MappingStart and SequenceStart read the same flag bit that Key reads as
            // explicit_key, so the kind decides what the bit means.
            out += flow() ? " { flow: true }" : " { flow: false }";
            break;
        case EventKind::Key:
            out += explicit_key() ? " { explicit: true }" : " { explicit: false }";
            break;
        case EventKind::Scalar:
            out.push_back('(');
            append_debug_quoted(out, text());
            out += ", ";
            out += name(style());
            out.push_back(')');
            break;
        case EventKind::Anchor:
        case EventKind::Alias:
        case EventKind::Tag:
        case EventKind::Directive:
            out.push_back('(');
            append_debug_quoted(out, text());
            out.push_back(')');
            break;
        default:
            break;
    }
    return out;
}

void Event::set_wide_text(std::string_view text, bool owned, std::uint64_t end_offset, TextArena& arena) {
    // The text view and the 64-bit end go into an arena record, and text_data_ then points at that
    // record instead of at any text. The size and delta are zeroed, so only the wide bit leads
    // text() and end_offset() to the real values.
    auto* w = static_cast<Wide*>(arena.allocate(sizeof(Wide)));
    *w = Wide{text, end_offset};
    text_data_ = reinterpret_cast<const char*>(w);
    text_size_ = 0;
    end_delta_ = 0;
    detail_ = static_cast<std::uint8_t>(detail_ | wide_bit);
    detail_ = static_cast<std::uint8_t>(owned ? (detail_ | owned_bit) : (detail_ & ~owned_bit));
}

CORVANE_HOT void* TextArena::allocate(std::size_t size) {
    constexpr std::size_t align = alignof(std::max_align_t);
    // The padding brings the cursor up to the next multiple of align. With align 16, a cursor at
    // an address ending in 0x28 has 0x28 % 16 = 8, so pad becomes 8.
    std::size_t pad = reinterpret_cast<std::uintptr_t>(cursor_) % align;
    if (pad != 0) pad = align - pad;
    // A null cursor means no storage yet; a room given to start_in counts as storage until left_
    // runs short.
    if (cursor_ == nullptr || left_ < size + pad) {
        // A text larger than the usual chunk gets a chunk of its own, so a huge
        // scalar does not waste the rest of the current chunk.
        std::size_t chunk = std::max(next_chunk_, size + align);
        cursor_ = new_chunk(chunk);
        left_ = chunk;
        pad = 0;  // new[] storage is aligned for max_align_t
    }
    char* out = cursor_ + pad;
    cursor_ = out + size;
    left_ -= size + pad;
    // used_ counts payload only; padding and abandoned chunk tails are not included.
    used_ += size;
    return out;
}

CORVANE_HOT std::string_view TextArena::store(std::string_view text) {
    // An empty text takes no storage and does not open a chunk.
    if (text.empty()) return {};
    constexpr std::size_t align = alignof(std::max_align_t);
    char* out;
    // Because store packs texts byte by byte, a later allocate may need padding.
    if (cursor_ != nullptr && left_ >= text.size()) {
        // Texts need no alignment: pack them.
        out = cursor_;
        cursor_ += text.size();
        left_ -= text.size();
        used_ += text.size();
    } else {
        std::size_t chunk = std::max(next_chunk_, text.size() + align);
        out = new_chunk(chunk);
        cursor_ = out + text.size();
        left_ = chunk - text.size();
        used_ += text.size();
    }
    std::memcpy(out, text.data(), text.size());
    return {out, text.size()};
}

CORVANE_HOT char* TextArena::new_chunk(std::size_t size) {
    chunks_.push_back(Chunk{std::make_unique_for_overwrite<char[]>(size), size});
    // Only a chunk of the standard size doubles the next one: 4096, 8192, and so on up to 1 MiB,
    // where growth stops. A chunk made for one huge text leaves next_chunk_ alone.
    if (size == next_chunk_ && next_chunk_ < (std::size_t{1} << 20)) next_chunk_ *= 2;
    return chunks_.back().bytes.get();
}

void TextArena::release_before(const char* oldest_live) noexcept {
    // With one chunk or none there is nothing to free, since the last chunk is the one in use.
    if (chunks_.size() < 2) return;
    std::size_t keep = chunks_.size() - 1;  // the chunk in use, at least
    if (oldest_live != nullptr) {
        const auto at = reinterpret_cast<std::uintptr_t>(oldest_live);
        std::size_t found = chunks_.size();
        // The search stops at the first chunk whose byte range holds the pointer. A pointer into a
        // start_in room matches no chunk, so the function returns early at the check below.
        for (std::size_t i = 0; i < chunks_.size() && found == chunks_.size(); ++i) {
            const auto start = reinterpret_cast<std::uintptr_t>(chunks_[i].bytes.get());
            if (at >= start && at - start < chunks_[i].size) found = i;
        }
        if (found == chunks_.size()) return;  // not ours: nothing is known to be dead
        // keep is the number of leading chunks to erase. Taking the minimum with the last index
        // means the chunk in use is never erased.
        keep = std::min(keep, found);
    }
    // When the oldest live text sits in the first chunk, every chunk is still needed.
    if (keep == 0) return;
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(keep));
}

void TextArena::absorb(TextArena&& other) {
    // The other arena's chunks are appended after this arena's own, and this arena's cursor stays
    // where it was. The source is emptied, so its next text opens a new chunk.
    for (auto& chunk : other.chunks_) chunks_.push_back(std::move(chunk));
    used_ += other.used_;
    other.chunks_.clear();
    other.cursor_ = nullptr;
    other.left_ = 0;
    other.used_ = 0;
}

}  // namespace corvane::scanner
