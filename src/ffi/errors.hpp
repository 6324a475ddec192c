// Failures to Python exceptions and warnings to the "corvane" logger. The
// exception classes belong to the package (corvane.exceptions) and are looked up
// by name on first use, so the extension never defines a class users catch.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/span.hpp"
#include "ffi/pyref.hpp"

// Failure records of the core, taken by reference only; the raisers below read them.
namespace corvane::decode {
struct DecodeFailure;
}
namespace corvane::walk {
struct WalkError;
}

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

// Sets one attribute of an exception object being built, taking `value` (nullptr:
// making it failed, with that failure pending). False with the failure pending: the
// caller raises that (a MemoryError, as a rule) instead of an error that lacks the
// attribute.
[[nodiscard]] bool set_error_attribute(PyObject* exception, const char* name, Ref value) noexcept;

// Sets `file`, `line` and `column` (given 0-based, stored 1-based) on an exception
// object, in that order; false with the failure pending, as above.
[[nodiscard]] bool set_error_location(PyObject* exception, std::optional<std::string_view> file, std::uint32_t line,
                                      std::uint32_t column) noexcept;

// "{message} at line {line+1}, column {column+1}"
std::string position_text(std::string_view message, std::uint32_t line, std::uint32_t column);

// Raises a new exception of that class for a failure at `span`: the message with its
// position (and " in {file}" when a file is given) and the attributes `file`, `line`
// and `column`.
void raise_located(ErrorClass which, std::string_view message, const Span& span,
                   std::optional<std::string_view> file = std::nullopt) noexcept;

// Raises the exception for a decoder failure: the message with its position, the
// class by kind, and `file`, `line`, `column`. With `file_in_message` the message
// ends with " in {file}" as well (a position inside an included file).
void parse_error_to_pyerr(const decode::DecodeFailure& failure, std::optional<std::string_view> file,
                          bool file_in_message = false) noexcept;

// A composer failure as CorvaneParseError, and a duplicate key found in a node tree
// as CorvaneDuplicateKeyError: the message with its position; `file` None unless
// the key stands in an included file, which the message then names too.
void compose_error_to_pyerr(const walk::WalkError& error) noexcept;
void duplicate_key_error_to_pyerr(std::string_view message, const Span& span,
                                  std::optional<std::string_view> file = std::nullopt) noexcept;

// One WARNING record on the "corvane" logger. A failing handler or logging set-up
// (any Exception) is dropped and leaves an exception already pending alone; an
// interrupt or exit request (a BaseException that is not an Exception) is not ours to
// swallow: it is left raised and the result is false, so the caller stops.
[[nodiscard]] bool log_warning(std::string_view text) noexcept;
// Each text in order, one record apiece; stops at the first false.
[[nodiscard]] bool log_warnings(std::span<const std::string> texts) noexcept;

}  // namespace corvane::ffi
