// A large load is thousands of separately allocated trees; freeing them on one
// thread costs a good part of the load. The read-ahead workers made most of them,
// each from its own allocator arena: the trees of one worker go to one thread, so
// threads free side by side without contending for an arena.
#include "directives/release.hpp"

#include <array>
#include <system_error>
#include <thread>
#include <utility>

#include "common/limits.hpp"

namespace corvane::directives {

using roundtrip::NodeKind;
using roundtrip::YamlNode;

namespace {
// Fewer pieces than this by one worker are left to the calling thread.
constexpr std::size_t min_pieces_per_thread = 64;
// Levels looked into for the trees of single files (directive results nest them).
constexpr int max_split_levels = 4;

struct Share {
    std::vector<YamlNode*> trees;
    std::vector<std::string*> texts;
    std::vector<std::unique_ptr<DecodedFile>*> decoded;
};
// By composer: the workers', and the files the walk's thread read ahead.
using Shares = std::array<Share, read_ahead_by_walk + 1>;

std::uint8_t composer_of(const FileTable& files, std::uint32_t id) {
    std::uint8_t by = id < files.composers.size() ? files.composers[id] : 0;
    return by <= read_ahead_by_walk ? by : 0;
}

// The subtrees whose root a worker composed, by worker; no piece lies inside
// another, since the walk stops at each.
void split(std::vector<YamlNode>& roots, FileTable& files, Shares& shares) {
    std::vector<std::pair<YamlNode*, int>> work;
    for (YamlNode& root : roots) work.emplace_back(&root, 0);
    for (YamlNode& leftover : files.leftovers) work.emplace_back(&leftover, 0);
    while (!work.empty()) {
        auto [node, level] = work.back();
        work.pop_back();
        if (std::uint8_t by = composer_of(files, node->span.file_id); by != 0) {
            shares[by].trees.push_back(node);
            continue;
        }
        if (level == max_split_levels) continue;
        if (node->kind() == NodeKind::Sequence) {
            for (YamlNode& item : node->items()) work.emplace_back(&item, level + 1);
        } else if (node->kind() == NodeKind::Mapping) {
            for (auto& entry : node->entries()) {
                work.emplace_back(&entry.key, level + 1);
                work.emplace_back(&entry.value, level + 1);
            }
        }
    }
    for (std::uint32_t id = 0; id < files.texts.size(); ++id) {
        std::uint8_t by = composer_of(files, id);
        if (by == 0) continue;
        shares[by].texts.push_back(&files.texts[id]);
        if (id < files.decoded.size() && files.decoded[id]) shares[by].decoded.push_back(&files.decoded[id]);
    }
}
}  // namespace

void release_load(std::vector<YamlNode>& roots, FileTable& files) {
    if (!files.composers.empty()) {
        Shares shares;
        split(roots, files, shares);
        std::vector<std::jthread> pool;
        for (Share& share : shares) {
            if (share.trees.size() < min_pieces_per_thread) continue;
            auto release = [&share] {
                for (YamlNode* tree : share.trees) roundtrip::drop_yaml_node_iterative(std::move(*tree));
                for (auto* decoded : share.decoded) decoded->reset();
                for (std::string* text : share.texts) std::string().swap(*text);
            };
            try {
                pool.emplace_back(release);
            } catch (const std::system_error&) {
                release();  // no thread to be had: this one does it
            }
        }
        pool.clear();  // joins
    }
    // Joined by now; the rest (all of a small load) goes here.
    std::vector<YamlNode>().swap(roots);
    files = FileTable{};
}

}  // namespace corvane::directives
