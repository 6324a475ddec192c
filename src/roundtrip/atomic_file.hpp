// Whole-file writes that a reader never sees half done: the bytes go to a fresh
// temporary file beside the target, which one rename then puts in its place. A failed
// write leaves the old file as it was.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::roundtrip {

// Why a write failed: a system error number, or (number 0) a fixed message.
struct FileWriteError {
    int error_number = 0;
    std::string message;
    // The text callers show: the fixed message, or "<system message> (os error N)".
    std::string text() const;
};

inline constexpr std::string_view bad_target_message = "cannot write a path that ends in `..` or is empty";
inline constexpr std::string_view nul_in_path_message = "file name contained an unexpected NUL byte";
inline constexpr std::string_view short_write_message = "failed to write whole buffer";

// Replaces the file at `path` (bytes, absolute or relative to the working directory)
// by `data`. The new file gets fresh permission bits and this process's owner.
std::expected<void, FileWriteError> write_file_atomic(std::string_view path, std::string_view data);

// The value the next temporary file name would take (for tests; it only grows).
std::uint64_t peek_temporary_counter() noexcept;

}  // namespace corvane::roundtrip
