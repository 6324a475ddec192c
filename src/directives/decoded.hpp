// Plain values for files of a directive load whose result is plain objects. A file
// with nothing for the pass to do is read by the plain decoder instead of the
// composer: the decoder is the cheaper of the two, and its compact value trees
// convert several times faster once the interpreter is held again. The pass still
// gets node trees to take apart and splice (a root and what it holds directly), but
// as a skeleton: every node of it is a blank stand-in whose offset, marked, is the
// index of the value it stands for.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/limits.hpp"
#include "decode/value.hpp"
#include "resolver/resolve.hpp"
#include "roundtrip/node.hpp"

namespace corvane::directives {

struct DecodedFile {
    // Set in the offset of every stand-in, and in no offset of a text: nodes the pass
    // makes itself for such a file (the key naming it in a directory mapping) are
    // told apart by it. Node offsets are four bytes wide.
    static constexpr std::uint64_t stand_in_mark = std::uint64_t{1} << 31;
    static_assert(limits::max_node_tree_bytes < stand_in_mark);

    decode::DecodeOutput output;
    // By the offset of the stand-in (without the mark).
    std::vector<const decode::YamlValue*> values;

    // The value a node of this file at `offset` stands for; nullptr for any other node.
    const decode::YamlValue* value(std::uint64_t offset) const noexcept {
        if ((offset & stand_in_mark) == 0) return nullptr;
        std::uint64_t index = offset & ~stand_in_mark;
        return index < values.size() ? values[index] : nullptr;
    }
};

// By file id; empty for files that were composed.
using DecodedFiles = std::vector<std::unique_ptr<DecodedFile>>;

struct PlainFile {
    std::unique_ptr<DecodedFile> decoded;
    std::vector<roundtrip::YamlNode> roots;  // the skeleton, one root per document
    std::uint64_t nodes = 0;                 // as many as the composer would make
};

// The plain reading of `text` (file `file_id`) under `mode`, or none where it could
// differ from what the composed trees convert to, or where the composer could judge
// the text otherwise: a text that could hold a tag (so also a directive), an anchor
// (so also an alias) or a merge key, a collection used as a key, the compatible
// mode (whose plain timestamps the node roads read otherwise), a text the decoder
// refuses (the composer then reports it), and a text short enough to live inside
// its string object (values point into the text, which moves later).
std::optional<PlainFile> decode_plain_file(const std::string& text, std::uint32_t file_id, resolver::ResolveMode mode,
                                           bool reject_complex_keys = false);

}  // namespace corvane::directives
