// The state of one directive pass: the include directory and its confinement root,
// the file table that gives every source text an id, the warnings and missing names
// found on the way, the per-call cache of secrets files, and the failure record.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/hash.hpp"
#include "common/limits.hpp"
#include "common/span.hpp"
#include "directives/decoded.hpp"
#include "directives/files.hpp"
#include "roundtrip/composer.hpp"
#include "roundtrip/node.hpp"

namespace corvane::directives {

using roundtrip::YamlNode;

// The three directive switches of one call.
struct IncludeFlags {
    bool includes = false;
    bool secrets = false;
    bool env_var = false;
};

// One included file on the way down: its canonical path and the 0-based line of
// the directive that included it, in the file one level further out.
struct IncludeFrame {
    std::string path;
    std::uint32_t line = 0;
    friend bool operator==(const IncludeFrame&, const IncludeFrame&) = default;
};
// Outermost first; extended only on copies, never shared.
using IncludeStack = std::vector<IncludeFrame>;

enum class IncludeFailureKind : std::uint8_t {
    NotFound,
    Circular,
    Depth,
    Confinement,
    SecretNotFound,
    EnvVar,
    Parse,
    ComplexKey,  // a collection used as a key where the load refuses those
    Include,
};

struct IncludeFailure {
    std::optional<Span> position;  // parse failures and missing names only
    std::string message;           // without position or file
    std::string file;              // the file the failure is reported against
    IncludeStack include_stack;
    IncludeFailureKind kind = IncludeFailureKind::Include;
};

// A tolerated missing secret or variable: the name, the file holding the directive
// and the directive's 0-based line.
struct MissingName {
    std::string name;
    std::string file;
    std::uint32_t line = 0;
    friend bool operator==(const MissingName&, const MissingName&) = default;
};

using SecretsTable = std::unordered_map<std::string, YamlNode, TextHash, std::equal_to<>>;

struct IncludeContext {
    std::string include_dir;  // as the caller gave it
    std::string root;         // canonical include_dir, or its lexical form when that fails
    std::vector<std::string> file_paths;
    std::vector<std::string> file_texts;
    std::vector<std::string> warnings;
    std::vector<MissingName> missing_secrets;
    std::vector<MissingName> missing_env_vars;
    std::unordered_map<std::string, SecretsTable, TextHash, std::equal_to<>> secrets_cache;
    // The directory each file's !secret search starts from, by file id, once found.
    std::vector<std::optional<std::string>> secret_start_dirs;
    // Canonical forms of the directories those files lie in, by the path as given.
    std::unordered_map<std::string, std::optional<std::string>, TextHash, std::equal_to<>> canonical_directories;
    // The tables a search from a start directory has come to so far, in order, and
    // where it goes on (the tables live in secrets_cache).
    struct SecretsSearch {
        std::vector<const SecretsTable*> tables;
        std::string next;       // the directory to look in next
        bool complete = false;  // no directory is left
    };
    std::unordered_map<std::string, SecretsSearch, TextHash, std::equal_to<>> secrets_searches;
    // Set when the result is plain objects and nothing reads the trees but the
    // conversion: included files are then decoded under this mode where that
    // serves (see decoded.hpp), their values kept here by file id.
    std::optional<resolver::ResolveMode> plain_values;
    DecodedFiles decoded;
    // What the directory merges emptied (the files' roots, their entries moved out),
    // kept to be released with the trees.
    std::vector<YamlNode> leftovers;
    // Every open of the load is made beneath this descriptor of `root`.
    ConfinedRoot confined;
    // Reads `name` from the environment; the caller may route it (the Python layer
    // takes the interpreter around it, since Python code may change the environment).
    std::function<std::optional<std::string>(std::string_view)> read_env;
    // The load's budget, counted across every file (limits.hpp).
    std::uint64_t files_loaded = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t entries_listed = 0;
    std::uint64_t nodes_made = 0;
    bool includes = false;
    bool secrets = false;
    bool env_var = false;
    // Only values and positions are read from the trees (not a round-trip load): files
    // are composed without comments, blank lines or raw block-scalar texts.
    bool values_only = false;
    // The node rules every text is read by, as on the plain road: aliases held to its
    // budget on every road, complex keys refused where asked.
    walk::WalkOptions walk;
    // The main text holds one document: a second one fails where it begins.
    bool single_document = false;
    bool include_dir_recursive = false;
    bool secret_soft_missing = false;
    bool env_var_soft_missing = false;
};

// The file table handed out at the end: paths and texts by file id.
struct FileTable {
    std::vector<std::string> paths;
    std::vector<std::string> texts;
    DecodedFiles decoded;             // see IncludeContext::plain_values
    std::vector<YamlNode> leftovers;  // see IncludeContext::leftovers
};

IncludeContext new_include_context(std::string include_dir, IncludeFlags flags);
// Appends (path, text) and returns the new entry's id.
std::uint32_t register_source_file(IncludeContext& ctx, std::string path, std::string text);
// Composes a text the directives read, as the load needs it (see values_only and walk).
roundtrip::ComposeResult compose_source(const IncludeContext& ctx, std::string_view text, std::uint32_t file_id);
// A failure to compose `file` as the load reports it.
IncludeFailure compose_failure(walk::WalkError&& error, std::string file, const IncludeStack& stack);
// The path of file `id`; include_dir when the id is past the end of the table.
std::string source_file_path(const IncludeContext& ctx, std::uint32_t id);
// Moves the file table out and releases the rest of the context.
FileTable finish_include_context(IncludeContext& ctx);

// "{message} in {file}", then "\n  included from {path}, line {line+1}" per frame,
// outermost first. Paths become text with U+FFFD for invalid bytes.
std::string include_chain_message(const IncludeFailure& failure);

// A failure record with a copy of `stack` (position and kind as given).
IncludeFailure make_failure(IncludeFailureKind kind, std::string message, std::string file, const IncludeStack& stack,
                            std::optional<Span> position = std::nullopt);

}  // namespace corvane::directives
