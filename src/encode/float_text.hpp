// The one text of a double that every writer uses: shortest round-trip digits,
// positional for moderate exponents and scientific otherwise, always with a "."
// so it never reads back as an integer. Independent of the locale.
#pragma once
#include <cstddef>
#include <string>

#include "common/out_buffer.hpp"

namespace corvane::encode {

// Room format_float_to needs: the longest text is 24 bytes
// ("-2.2250738585072014e-308"), and it writes in fixed-size pieces that may run
// past the text's end.
inline constexpr std::size_t max_float_text = 48;

// Writes the text of x at `at` (room for max_float_text bytes) and returns its length.
std::size_t format_float_to(char* at, double x) noexcept;

std::string format_float(double x);
void append_float(OutBuffer& out, double x);
// JSON has no infinities or NaN: those become null. The text at `at` (room for
// max_float_text bytes), returning its end, or appended.
char* put_json_float(char* at, double x) noexcept;
void write_json_float(OutBuffer& out, double x);

}  // namespace corvane::encode
