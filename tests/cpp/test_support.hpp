// Helpers every test file may need: reading a file whole, the cases of the public
// YAML test suite (vendored under tests/data; a missing copy fails, never skips), and
// wall-clock bounds for tests that watch for quadratic paths.
#pragma once
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::test_support {

inline const std::filesystem::path suite_root =
    std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/data/yaml-test-suite";

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct SuiteCase {
    std::string id;  // "229Q" or "2G84/01"
    std::filesystem::path dir;
    bool error;
};

// Every directory holding an in.yaml, sorted by id so runs are repeatable.
inline std::vector<SuiteCase> suite_cases() {
    namespace fs = std::filesystem;
    std::vector<SuiteCase> cases;
    if (!fs::is_directory(suite_root)) return cases;
    for (auto& entry : fs::recursive_directory_iterator(suite_root)) {
        if (!entry.is_regular_file() || entry.path().filename() != "in.yaml") continue;
        fs::path dir = entry.path().parent_path();
        cases.push_back({fs::relative(dir, suite_root).string(), dir, fs::exists(dir / "error")});
    }
    std::sort(cases.begin(), cases.end(), [](auto& a, auto& b) { return a.id < b.id; });
    return cases;
}

// Wall-clock bounds catch quadratic paths, not slow machines: sanitizer builds get
// ten times the room.
inline std::chrono::seconds time_bound(int seconds) {
#if defined(__SANITIZE_ADDRESS__)
    return std::chrono::seconds(seconds * 10);
#else
    return std::chrono::seconds(seconds);
#endif
}

}  // namespace corvane::test_support

// The suite is part of the repository: its absence is a broken checkout, not a reason to skip.
#define REQUIRE_SUITE(cases) \
    if ((cases).empty()) FAIL() << "YAML test suite not found at " << corvane::test_support::suite_root
