// The failure record of the node rules: what broke a rule and where. The roads
// that build values, node trees or annotated results turn it into their own.
#pragma once
#include <string>

#include "common/span.hpp"

namespace corvane::walk {

struct WalkError {
    std::string message;
    Span span;
    friend bool operator==(const WalkError&, const WalkError&) = default;
};

}  // namespace corvane::walk
