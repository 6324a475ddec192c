// Component-wise path handling for the directive pass. Paths stay bytes until a
// message or an annotation needs text; comparisons never normalise case or Unicode.
#include "directives/paths.hpp"

#include "common/utf8.hpp"

namespace corvane::directives {

PathParts split_path(std::string_view path) {
    PathParts parts;
    std::size_t i = 0;
    // The loop runs to `i == path.size()` so the name after the last "/" is taken; empty names
    // from "//" or a trailing "/" are skipped. For "/a//b/" this yields absolute with names "a",
    // "b"; an empty path yields no names and no flags.
    if (!path.empty() && path[0] == '/') {
        parts.absolute = true;
        i = 1;
    }
    bool first = true;
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(i, end - i);
        if (!name.empty()) {
            if (name == ".") {
                // Only a leading "." of a relative path counts as a component.
                if (first && !parts.absolute) parts.leading_dot = true;
            } else {
                parts.names.push_back(name);
            }
            // `first` stays true past empty names, so in "//" or "./" it is the first non-empty
            // name that decides the leading dot.
            first = false;
        }
        i = end + 1;
    }
    return parts;
}

namespace {
// Rebuilds the marker ("/" or ".") and the first `names` components; `leading_dot` never occurs
// with `absolute`, so at most one marker is written.
std::string build(const PathParts& parts, std::size_t names) {
    std::string out;
    if (parts.absolute) out = "/";
    if (parts.leading_dot) out = ".";
    for (std::size_t i = 0; i < names; ++i) {
        if (!out.empty() && out.back() != '/') out += '/';
        out.append(parts.names[i]);
    }
    return out;
}
}  // namespace

std::optional<std::string> parent_path(std::string_view path) {
    PathParts parts = split_path(path);
    // "/a" gives "/", "./a" gives ".", and a bare "a" gives the empty path.
    if (!parts.names.empty()) return build(parts, parts.names.size() - 1);
    if (parts.leading_dot) return std::string();  // the parent of "." is the empty path
    return std::nullopt;
}

std::string join_path(std::string_view base, std::string_view relative) {
    // An absolute `relative` is returned as it is, so an include argument starting with "/"
    // ignores the base directory.
    if (!relative.empty() && relative[0] == '/') return std::string(relative);
    std::string out;
    out.reserve(base.size() + 1 + relative.size());  // one allocation, not a second for the name
    out.append(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(relative);
    return out;
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
    // The root and a leading "." are components of their own, so "/a" does not
    // start with "a" and "./a" does not start with "a" either.
    PathParts p = split_path(path), r = split_path(prefix);
    // A marked prefix needs the same marker on the path; an unmarked prefix with names rejects any
    // marked path. An unmarked prefix without names matches every path.
    bool r_marker = r.absolute || r.leading_dot;
    if (r_marker && (p.absolute != r.absolute || p.leading_dot != r.leading_dot)) return false;
    if (!r_marker && !r.names.empty() && (p.absolute || p.leading_dot)) return false;
    if (r.names.size() > p.names.size()) return false;
    for (std::size_t i = 0; i < r.names.size(); ++i)
        if (p.names[i] != r.names[i]) return false;
    return true;
}

bool path_equal(std::string_view a, std::string_view b) { return split_path(a) == split_path(b); }

bool path_within(std::string_view path, std::string_view root) {
    PathParts r = split_path(root);
    // Without this, an empty root would contain every path through the empty-prefix case of
    // `path_starts_with`.
    if (!r.absolute && !r.leading_dot && r.names.empty()) return false;
    return path_starts_with(path, root);
}

std::string normalize_path_lexically(std::string_view path) {
    PathParts parts = split_path(path);
    std::vector<std::string_view> kept;
    for (std::string_view name : parts.names) {
        if (name == "..") {
            // ".." with nothing kept is dropped: "/../a" gives "/a" and "../a" gives "a". A
            // leading "." is not written back.
            if (!kept.empty()) kept.pop_back();
        } else {
            kept.push_back(name);
        }
    }
    std::string out = parts.absolute ? "/" : "";
    for (std::string_view name : kept) {
        if (!out.empty() && out.back() != '/') out += '/';
        out.append(name);
    }
    return out;
}

std::string_view file_name(std::string_view path) {
    PathParts parts = split_path(path);
    // "a/.." names a directory, not a file, so it has no file name.
    if (parts.names.empty() || parts.names.back() == "..") return {};
    return parts.names.back();
}

std::string_view file_stem(std::string_view name) {
    std::size_t dot = name.rfind('.');
    // A name that starts with "." and has no other dot, such as ".env", is all stem and has no
    // extension.
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string_view file_extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string path_text(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    while (!path.empty()) {
        auto checked = utf8::validate(path);
        if (checked) {
            out.append(path);
            break;
        }
        const auto& error = checked.error();
        out.append(path.substr(0, error.valid_up_to));
        out.append("\xEF\xBF\xBD");
        // Each failed round keeps the valid prefix and skips the bad sequence, then validates the
        // rest. A length of zero drops everything after the valid prefix. For "a\xFFb", this
        // writes "a", one replacement character, then "b".
        std::size_t skip = error.length == 0 ? path.size() - error.valid_up_to : std::size_t(error.length);
        path.remove_prefix(error.valid_up_to + skip);
    }
    return out;
}

}  // namespace corvane::directives
