// The four directory directives and the directory walk they share: which files of
// a directory take part, in which order, and how their documents are combined.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "directives/files.hpp"
#include "directives/includes.hpp"

namespace corvane::directives {

struct IncludeDirEntry {
    std::string stem;  // file name without its last extension, as text
    std::string path;  // canonical path
    // The listed directory, when the entry was a regular file there: the file is
    // opened relative to it by `name`. Otherwise the file is opened by `path`.
    std::shared_ptr<const UniqueFd> directory;
    std::string name;
};

// Byte-wise on the raw names; a prefix sorts first.
bool dir_entry_name_less(std::string_view a, std::string_view b) noexcept;

std::expected<std::vector<IncludeDirEntry>, IncludeFailure> list_include_dir(IncludeContext& ctx,
                                                                             std::string_view directory,
                                                                             std::uint32_t file_id,
                                                                             const IncludeStack& stack);

NodeResult include_dir_list(IncludeContext& ctx, const YamlNode& node, const IncludeStack& stack);
NodeResult include_dir_named(IncludeContext& ctx, const YamlNode& node, const IncludeStack& stack);
NodeResult include_dir_merge_list(IncludeContext& ctx, const YamlNode& node, const IncludeStack& stack);
NodeResult include_dir_merge_named(IncludeContext& ctx, const YamlNode& node, const IncludeStack& stack);

}  // namespace corvane::directives
