// Plain values for directive-free files (see decoded.hpp).
#include "directives/decoded.hpp"

#include "decode/decoder.hpp"

namespace corvane::directives {

namespace {
using decode::ValueKind;
using decode::YamlValue;
using roundtrip::MappingEntry;
using roundtrip::YamlNode;

// Counts the nodes the composer would make for `root` (one per scalar, collection
// and empty value; a pair is its key and its value), or none when the tree holds
// something the two readings treat apart: a tagged or shared value, or a
// collection as a key.
std::optional<std::uint64_t> plain_nodes(const YamlValue& root) {
    std::uint64_t nodes = 0;
    const bool plain = decode::visit_values(root, [&](const YamlValue& value) {
        if (value.is(ValueKind::Tagged) || value.is(ValueKind::Shared)) return false;
        if (value.is(ValueKind::Mapping))
            for (const decode::YamlPair& pair : value.pairs())
                if (pair.key.is(ValueKind::Sequence) || pair.key.is(ValueKind::Mapping)) return false;
        ++nodes;
        return true;
    });
    if (!plain) return std::nullopt;
    return nodes;
}

class Skeleton {
public:
    Skeleton(DecodedFile& file, std::uint32_t file_id) : file_(file), file_id_(file_id) {}

    // A root: a collection keeps its shape one level down, so that the directory
    // merges can take it apart; everything else is a single stand-in.
    YamlNode root(const YamlValue& value) {
        YamlNode node;
        if (value.kind() == ValueKind::Mapping) {
            std::vector<MappingEntry> entries;
            entries.reserve(value.pairs().size());
            for (const decode::YamlPair& pair : value.pairs())
                entries.push_back(MappingEntry{stand_in(pair.key), stand_in(pair.value)});
            node = YamlNode::mapping(std::move(entries));
        } else if (value.kind() == ValueKind::Sequence) {
            std::vector<YamlNode> items;
            items.reserve(value.items().size());
            for (const YamlValue& item : value.items()) items.push_back(stand_in(item));
            node = YamlNode::sequence(std::move(items));
        }
        node.span = at(value);
        return node;
    }

private:
    YamlNode stand_in(const YamlValue& value) {
        YamlNode node;
        node.span = at(value);
        return node;
    }
    Span at(const YamlValue& value) {
        file_.values.push_back(&value);
        return Span{file_id_, 0, 0, (file_.values.size() - 1) | DecodedFile::stand_in_mark};
    }

    DecodedFile& file_;
    std::uint32_t file_id_;
};
}  // namespace

std::optional<PlainFile> decode_plain_file(const std::string& text, std::uint32_t file_id, resolver::ResolveMode mode,
                                           bool reject_complex_keys) {
    // A text too long for node positions is left to the composer, which refuses it.
    if (mode == resolver::ResolveMode::Yaml11Compat || text.size() > limits::max_node_tree_bytes) return std::nullopt;
    const char* data = text.data();
    const auto* object = reinterpret_cast<const char*>(&text);
    if (data >= object && data < object + sizeof text) return std::nullopt;
    if (text.find_first_of("!&") != std::string::npos || text.find("<<") != std::string::npos) return std::nullopt;
    decode::DecodeFlags flags;
    flags.reject_complex = reject_complex_keys;  // a refused text is left to the composer, which reports it
    auto decoded = decode::decode_stream(text, mode, flags);
    if (!decoded) return std::nullopt;
    PlainFile out;
    out.decoded = std::make_unique<DecodedFile>();
    DecodedFile& file = *out.decoded;
    file.output = std::move(*decoded);
    for (const YamlValue& document : file.output.documents) {
        auto nodes = plain_nodes(document);
        if (!nodes) return std::nullopt;
        out.nodes += *nodes;
    }
    std::size_t stand_ins = 0;
    for (const YamlValue& document : file.output.documents)
        stand_ins += 1 + (document.kind() == ValueKind::Mapping    ? 2 * document.pairs().size()
                          : document.kind() == ValueKind::Sequence ? document.items().size()
                                                                   : 0);
    file.values.reserve(stand_ins);
    Skeleton skeleton(file, file_id);
    out.roots.reserve(file.output.documents.size());
    for (const YamlValue& document : file.output.documents) out.roots.push_back(skeleton.root(document));
    return out;
}

}  // namespace corvane::directives
