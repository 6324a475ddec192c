// The failure record of the node rules: what broke a rule and where. The roads
// that build values, node trees or annotated results turn it into their own.
#pragma once
#include <cstdint>
#include <string>

#include "common/span.hpp"

namespace corvane::walk {

// Most broken rules are syntax; a collection used as a key where the caller refuses
// those has a kind of its own, which callers report apart.
enum class WalkErrorKind : std::uint8_t { Rule, ComplexKey };

struct WalkError {
    std::string message;
    Span span;
    WalkErrorKind kind = WalkErrorKind::Rule;
    friend bool operator==(const WalkError&, const WalkError&) = default;
};

}  // namespace corvane::walk
