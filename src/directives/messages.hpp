// Every message and warning text of the directive pass in one table, so they can
// be reviewed at a glance. "{}" marks where a value is filled in (corvane::format).
// None of them ever takes a secret's value: names and paths only.
#pragma once
#include <string_view>

namespace corvane::directives::messages {

// Arguments, limits and confinement.
inline constexpr std::string_view needs_argument = "{} needs an argument";
inline constexpr std::string_view max_depth = "include chain exceeds the maximum depth of {}";
inline constexpr std::string_view max_files =
    "include expansion exceeded the maximum of {} files (a fan-out of nested includes)";
inline constexpr std::string_view outside_root = "'{}' resolves outside the configured include directory";
inline constexpr std::string_view circular = "circular include detected: '{}'";
inline constexpr std::string_view max_file_bytes =
    "included file is {} bytes, above the limit of {} bytes per file (max_include_file_bytes)";
inline constexpr std::string_view max_total_bytes =
    "include expansion would read more than the limit of {} bytes in one load (max_include_total_bytes)";
inline constexpr std::string_view max_dir_entries =
    "directory listings exceeded the limit of {} entries in one load (max_include_dir_entries)";
inline constexpr std::string_view max_nodes =
    "directives produced more than the limit of {} nodes in one load (max_directive_nodes)";

// Reading files and directories.
inline constexpr std::string_view cannot_read_file = "cannot read included file '{}': {}";
inline constexpr std::string_view dangling_link = "cannot read included file '{}': not found";
inline constexpr std::string_view cannot_read_directory = "cannot read directory: {}";
inline constexpr std::string_view invalid_utf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view nul_in_path = "file name contained an unexpected NUL byte";
inline constexpr std::string_view not_regular_file = "not a regular file";

// Secrets.
inline constexpr std::string_view secret_not_found = "secret '{}' is not defined in any secrets.yaml";
inline constexpr std::string_view invalid_secrets_file = "invalid secrets.yaml: {}";
inline constexpr std::string_view secrets_not_mapping = "secrets.yaml does not contain a dictionary";
inline constexpr std::string_view secret_in_secrets_file = "secrets not supported in a secrets.yaml file";
inline constexpr std::string_view logger_warning =
    "secrets.yaml: 'logger: debug' expected, but a different value was found";

// Environment variables.
inline constexpr std::string_view env_var_not_defined = "environment variable {} is not defined";

// The text form of a failure and its include chain.
inline constexpr std::string_view failure_in_file = "{} in {}";
inline constexpr std::string_view included_from = "\n  included from {}, line {}";

// Reports of tolerated missing names (logged by the Python layer).
inline constexpr std::string_view missing_secret_report = "secret '{}' is not defined in any secrets.yaml at {}:{}";
inline constexpr std::string_view missing_env_var_report = "environment variable '{}' is not defined at {}:{}";

}  // namespace corvane::directives::messages
