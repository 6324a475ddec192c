// Failures to Python exceptions and warnings to the "corvane" logger. The
// exception classes belong to the package (corvane.exceptions) and are looked up
// by name on first use, so the extension never defines a class users catch.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ffi/pyref.hpp"

namespace corvane::ffi {

// The package's exception classes, in a fixed order.
enum class ErrorClass : std::uint8_t {
    Parse,
    Decode,
    Encode,
    EnvVar,
    Schema,
    Include,
    ComplexKey,
    DuplicateKey,
    IncludeDepth,
    SecretNotFound,
    Unserializable,
    CircularInclude,
    IncludeNotFound,
    IncludeConfinement,
};
inline constexpr std::size_t error_class_count = 14;

std::string_view error_class_name(ErrorClass which) noexcept;

// The class object (borrowed; kept for the life of the process), or nullptr with
// our internal error raised when the package cannot give it. A failed lookup is
// tried again next time.
PyObject* error_class(ErrorClass which) noexcept;

// A new exception object, made by calling the class with the message as its only
// argument; nullptr with an exception set on failure.
Ref new_error(ErrorClass which, std::string_view message) noexcept;

// Raises a new exception of that class (or whatever failure prevented it).
void raise_error(ErrorClass which, std::string_view message) noexcept;

// Sets `file`, `line` and `column` (given 0-based, stored 1-based) on an exception
// object, in that order. A failure to set one is dropped and the next is tried.
void set_error_location(PyObject* exception, std::optional<std::string_view> file, std::uint32_t line,
                        std::uint32_t column) noexcept;

// "{message} at line {line+1}, column {column+1}"
std::string position_text(std::string_view message, std::uint32_t line, std::uint32_t column);

// One WARNING record on the "corvane" logger. A failing handler or logging set-up
// (any Exception) is dropped and leaves an exception already pending alone; an
// interrupt or exit request (a BaseException that is not an Exception) is not ours to
// swallow: it is left raised and the result is false, so the caller stops.
[[nodiscard]] bool log_warning(std::string_view text) noexcept;
// Each text in order, one record apiece; stops at the first false.
[[nodiscard]] bool log_warnings(std::span<const std::string> texts) noexcept;

}  // namespace corvane::ffi
