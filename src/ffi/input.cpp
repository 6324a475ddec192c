// Input detection and transcoding. The zero-byte patterns follow the YAML rule of
// thumb: text starts with an ASCII character, so its zero bytes give the width and
// byte order away even without a byte-order mark.
#include "ffi/input.hpp"

#include <cstdint>

#include "common/hot.hpp"
#include "common/utf8.hpp"
#include "ffi/errors.hpp"
#include "ffi/runtime.hpp"

namespace corvane::ffi {

namespace {
constexpr const char* unusable_data = "loads() requires str, bytes, bytearray, or a buffer (e.g. memoryview)";

inline std::uint32_t unit16(const unsigned char* p, bool big) noexcept {
    return big ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
}
inline std::uint32_t unit32(const unsigned char* p, bool big) noexcept {
    return big ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
               : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// Formats a buffer of single unsigned bytes may carry: "B" or "c", optionally after
// one byte-order or size prefix character, which means nothing for one-byte items.
bool is_byte_format(const char* format) noexcept {
    if (format == nullptr) return true;
    if (*format == '@' || *format == '=' || *format == '<' || *format == '>' || *format == '!') ++format;
    return (format[0] == 'B' || format[0] == 'c') && format[1] == '\0';
}
}  // namespace

std::expected<std::string, std::string> decode_utf16(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 2 != 0) return std::unexpected("invalid UTF-16: byte count is not a multiple of 2");
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t units = bytes.size() / 2;
    std::string out;
    out.reserve(units);  // one byte per unit: right for ASCII, grows for the rest
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = unit16(p + 2 * i, big_endian);
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (u >= 0xDC00 || i + 1 == units) return std::unexpected("invalid UTF-16: unpaired surrogate");
            std::uint32_t low = unit16(p + 2 * (i + 1), big_endian);
            if (low < 0xDC00 || low > 0xDFFF) return std::unexpected("invalid UTF-16: unpaired surrogate");
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        utf8::append(out, static_cast<char32_t>(u));
    }
    return out;
}

std::expected<std::string, std::string> decode_utf32(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 4 != 0) return std::unexpected("invalid UTF-32: byte count is not a multiple of 4");
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t u = unit32(p + i, big_endian);
        if ((u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) {
            return std::unexpected("invalid UTF-32: not a Unicode scalar value");
        }
        utf8::append(out, static_cast<char32_t>(u));
    }
    return out;
}

CORVANE_HOT std::expected<std::optional<std::string>, std::string> decode_input_bytes(std::string_view bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    auto as_optional =
        [](std::expected<std::string, std::string> r) -> std::expected<std::optional<std::string>, std::string> {
        if (!r) return std::unexpected(std::move(r.error()));
        return std::optional<std::string>(std::move(*r));
    };
    // Order matters: FF FE 00 00 is a UTF-32 mark before it is a UTF-16 one.
    if (n >= 4 && b[0] == 0x00 && b[1] == 0x00 && b[2] == 0xFE && b[3] == 0xFF)
        return as_optional(decode_utf32(bytes, true));
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0x00 && b[3] == 0x00)
        return as_optional(decode_utf32(bytes, false));
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) return as_optional(decode_utf16(bytes, true));
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) return as_optional(decode_utf16(bytes, false));
    if (n >= 4 && b[0] == 0x00 && b[1] == 0x00 && b[2] == 0x00) return as_optional(decode_utf32(bytes, true));
    if (n >= 4 && b[1] == 0x00 && b[2] == 0x00 && b[3] == 0x00) return as_optional(decode_utf32(bytes, false));
    if (n >= 2 && b[0] == 0x00) return as_optional(decode_utf16(bytes, true));
    if (n >= 2 && b[1] == 0x00) return as_optional(decode_utf16(bytes, false));
    // UTF-8 is checked where it lies; a UTF-8 byte-order mark stays in the text.
    if (auto valid = utf8::validate(bytes); !valid) return std::unexpected("invalid UTF-8: " + valid.error().detail());
    return std::optional<std::string>{};
}

namespace {
// A copy of what a bytearray or another buffer holds, or nullopt with the exception
// set. Out of line: a load of str or bytes, by far the most common, never runs it.
[[gnu::noinline]] std::optional<std::string> copy_mutable_input(PyObject* data) {
    if (PyByteArray_Check(data))
        return std::string(PyByteArray_AS_STRING(data), static_cast<std::size_t>(PyByteArray_GET_SIZE(data)));
    Py_buffer view;
    if (PyObject_GetBuffer(data, &view, PyBUF_FULL_RO) < 0) {
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) return std::nullopt;
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, unusable_data);
        return std::nullopt;
    }
    struct Release {
        Py_buffer* view;
        ~Release() { PyBuffer_Release(view); }
    } release{&view};
    if (view.shape == nullptr || view.strides == nullptr || view.itemsize != 1 || !is_byte_format(view.format)) {
        PyErr_SetString(PyExc_TypeError, unusable_data);
        return std::nullopt;
    }
    std::string copy(static_cast<std::size_t>(view.len), '\0');
    if (PyBuffer_ToContiguous(copy.data(), &view, view.len, 'C') < 0) return std::nullopt;
    return copy;
}
}  // namespace

CORVANE_HOT std::optional<InputText> extract_yaml_text(PyObject* data) noexcept {
    return call_guarded(
        [&]() -> std::optional<InputText> {
            InputText input;
            // Decodes bytes that stay alive and unchanged for the whole call (the
            // storage of an immutable object kept by keep_): read in place unless
            // they need transcoding.
            auto take_immutable = [&](std::string_view bytes) -> bool {
                auto decoded = decode_input_bytes(bytes);
                if (!decoded) {
                    raise_error(ErrorClass::Decode, decoded.error());
                    return false;
                }
                input.keep_ = Ref::borrow(data);
                if (*decoded) {
                    input.owned_ = std::move(**decoded);
                    input.is_owned_ = true;
                } else {
                    input.borrowed_ = bytes;
                }
                return true;
            };
            // Decodes our own copy of bytes that could change under us.
            auto take_copy = [&](std::string copy) -> bool {
                auto decoded = decode_input_bytes(copy);
                if (!decoded) {
                    raise_error(ErrorClass::Decode, decoded.error());
                    return false;
                }
                input.owned_ = *decoded ? std::move(**decoded) : std::move(copy);
                input.is_owned_ = true;
                return true;
            };

            if (PyUnicode_Check(data)) {
                Py_ssize_t size = 0;
                const char* utf8 = PyUnicode_AsUTF8AndSize(data, &size);
                if (utf8 == nullptr) return std::nullopt;  // a lone surrogate: the interpreter's own error
                // The UTF-8 form is cached inside the str object, which keep_ holds.
                input.keep_ = Ref::borrow(data);
                input.borrowed_ = std::string_view(utf8, static_cast<std::size_t>(size));
                return input;
            }
            if (PyBytes_Check(data)) {
                std::string_view bytes(PyBytes_AS_STRING(data), static_cast<std::size_t>(PyBytes_GET_SIZE(data)));
                if (!take_immutable(bytes)) return std::nullopt;
                return input;
            }
            auto copy = copy_mutable_input(data);
            if (!copy || !take_copy(std::move(*copy))) return std::nullopt;
            return input;
        },
        std::optional<InputText>{});
}

}  // namespace corvane::ffi
