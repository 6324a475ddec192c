// Small text formatting without <format> (g++ 12 lacks it): "{}" placeholders are
// replaced, in order, by the arguments' plain text.
#pragma once
#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace corvane {

namespace text_detail {
inline void append(std::string& out, std::string_view s) { out.append(s); }
inline void append(std::string& out, const char* s) { out.append(s); }
inline void append(std::string& out, const std::string& s) { out.append(s); }
inline void append(std::string& out, char c) { out.push_back(c); }
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) void append(std::string& out, T v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}
}  // namespace text_detail

// format("{} at line {}, column {}", msg, line, col)
template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
    std::string out;
    out.reserve(pattern.size() + 16 * sizeof...(Args));
    std::size_t pos = 0;
    [[maybe_unused]] auto one = [&](const auto& arg) {
        std::size_t at = pattern.find("{}", pos);
        if (at == std::string_view::npos) return;
        out.append(pattern.substr(pos, at - pos));
        text_detail::append(out, arg);
        pos = at + 2;
    };
    (one(args), ...);
    out.append(pattern.substr(pos));
    return out;
}

}  // namespace corvane
