// The `data` argument of every reading operation, turned into one UTF-8 text.
// str and bytes are immutable, so their storage is read in place; anything that
// can change under us (bytearray, buffers) is copied first.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ffi/pyref.hpp"

namespace corvane::ffi {

class InputText {
public:
    std::string_view text() const noexcept { return is_owned_ ? std::string_view(owned_) : borrowed_; }
    // The immutable object whose storage text() is, or nullptr for a text of our own.
    PyObject* owner() const noexcept { return is_owned_ ? nullptr : keep_.get(); }

private:
    friend std::optional<InputText> extract_yaml_text(PyObject* data) noexcept;
    Ref keep_;                   // the immutable object `borrowed_` points into
    std::string_view borrowed_;  // storage of keep_, when it is usable as it stands
    std::string owned_;          // transcoded or copied text otherwise
    bool is_owned_ = false;      // (a view into owned_ would not survive a move)
};

// The input text, or nullopt with the exception to raise set.
std::optional<InputText> extract_yaml_text(PyObject* data) noexcept;

// Byte input to UTF-8: UTF-32 and UTF-16 are recognised by a byte-order mark or by
// the pattern of zero bytes at the start, everything else must be UTF-8. Returns
// nullopt when the bytes are usable as they stand (valid UTF-8), the transcoded
// text otherwise, or the message of the decode failure.
std::expected<std::optional<std::string>, std::string> decode_input_bytes(std::string_view bytes);

std::expected<std::string, std::string> decode_utf16(std::string_view bytes, bool big_endian);
std::expected<std::string, std::string> decode_utf32(std::string_view bytes, bool big_endian);

}  // namespace corvane::ffi
