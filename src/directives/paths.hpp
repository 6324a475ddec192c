// Paths as byte strings, handled by components the way the include rules need
// them: parent, join, component-wise prefix and equality, lexical normal form,
// and a lossy text form for messages. None of these touches the file system.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::directives {

// The components of a path: runs of "/" count as one, a leading "/" is the root,
// a leading "." is kept (as in "./x"), other "." components are dropped and ".."
// is kept as a name.
struct PathParts {
    bool absolute = false;
    bool leading_dot = false;
    std::vector<std::string_view> names;
    friend bool operator==(const PathParts&, const PathParts&) = default;
};
PathParts split_path(std::string_view path);

// The path without its last component; none for the root alone or an empty path.
// The parent of a bare file name is the empty path.
std::optional<std::string> parent_path(std::string_view path);
// An absolute relative part replaces the base; otherwise base + "/" + relative.
std::string join_path(std::string_view base, std::string_view relative);
// Component-wise: /srv/app/a.yaml starts with /srv/app, /srv/application/a.yaml does not.
bool path_starts_with(std::string_view path, std::string_view prefix);
bool path_equal(std::string_view a, std::string_view b);
// Confinement test: like path_starts_with, except that a root without any component
// (an empty include directory) contains nothing rather than everything.
bool path_within(std::string_view path, std::string_view root);
// "." dropped, ".." removes the last name (never climbing above the root or the
// start of a relative path), names joined with "/".
std::string normalize_path_lexically(std::string_view path);

// The last component when it is a name; empty otherwise.
std::string_view file_name(std::string_view path);
// The name up to its last ".", unless that "." is its first character.
std::string_view file_stem(std::string_view name);
// The part after that "."; empty when there is none.
std::string_view file_extension(std::string_view name);

// The path as text: every maximal invalid UTF-8 sequence becomes one U+FFFD.
std::string path_text(std::string_view path);

}  // namespace corvane::directives
