// The public YAML test suite: every valid case decodes, and its JSON twin (JSON is
// YAML) decodes to the same tree; every error case fails. Known deviations are listed
// with their reasons; anything else failing is a fault.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "decode/decoder.hpp"
#include "test_support.hpp"

using namespace corvane::decode;
namespace fs = std::filesystem;

namespace {

using corvane::test_support::read_file;

// Case id (directory below the root) to the reason it is allowed to differ. Empty
// today: every case passes; an entry that starts passing is reported so the list
// cannot go stale.
const std::map<std::string, std::string> known_deviations = {};

// Text a JSON object key would have for a scalar YAML key.
std::string key_as_json_text(const YamlValue& key) {
    const YamlValue& v = key.kind() == ValueKind::Tagged ? key.inner() : key;
    switch (v.kind()) {
        case ValueKind::String:
            return std::string(v.text().view());
        case ValueKind::Null:
            return "null";
        case ValueKind::Bool:
            return v.as_bool() ? "true" : "false";
        case ValueKind::Int:
            return std::to_string(v.as_int());
        default:
            return yaml_value_debug(v);
    }
}

// Equality of a decoded YAML tree with the tree of its JSON twin. Tags carry no JSON
// meaning and JSON has only string keys, so both are looked through.
bool same_as_json(const YamlValue& y, const YamlValue& j) {
    const YamlValue* a = &y;
    while (a->kind() == ValueKind::Tagged) a = &a->inner();
    if (a->kind() == ValueKind::Int && j.kind() == ValueKind::Float) return double(a->as_int()) == j.as_float();
    if (a->kind() == ValueKind::Float && j.kind() == ValueKind::Int) return a->as_float() == double(j.as_int());
    if (a->kind() != j.kind()) return false;
    switch (a->kind()) {
        case ValueKind::Sequence:
            if (a->items().size() != j.items().size()) return false;
            for (std::size_t i = 0; i < j.items().size(); ++i)
                if (!same_as_json(a->items()[i], j.items()[i])) return false;
            return true;
        case ValueKind::Mapping: {
            // JSON objects keep the last of repeated keys; compare as dictionaries.
            std::map<std::string, const YamlValue*> left, right;
            for (auto& p : a->pairs()) left[key_as_json_text(p.key)] = &p.value;
            for (auto& p : j.pairs()) right[key_as_json_text(p.key)] = &p.value;
            if (left.size() != right.size()) return false;
            for (auto& [k, v] : left) {
                auto it = right.find(k);
                if (it == right.end() || !same_as_json(*v, *it->second)) return false;
            }
            return true;
        }
        case ValueKind::Float:
            return a->as_float() == j.as_float() || (std::isnan(a->as_float()) && std::isnan(j.as_float()));
        default:
            return value_eq(*a, j);
    }
}

// A JSON file may hold several documents one after another; YAML needs "---" between
// them, so each top-level value is decoded on its own.
std::vector<std::string> split_json_documents(const std::string& text) {
    std::vector<std::string> docs;
    int depth = 0;
    bool in_string = false, escape = false;
    std::size_t start = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"')
                in_string = false;
            if (depth == 0 && !in_string) {
                docs.push_back(text.substr(start, i + 1 - start));
                start = std::string::npos;
            }
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            if (depth == 0 && start != std::string::npos) {
                docs.push_back(text.substr(start, i - start));
                start = std::string::npos;
            }
            continue;
        }
        if (start == std::string::npos) start = i;
        if (c == '"') in_string = true;
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
            --depth;
            if (depth == 0) {
                docs.push_back(text.substr(start, i + 1 - start));
                start = std::string::npos;
            }
        }
    }
    if (start != std::string::npos) docs.push_back(text.substr(start));
    return docs;
}

}  // namespace

TEST(DecodeSuite, ValidCasesDecodeAndMatchJsonErrorCasesFail) {
    const auto cases = corvane::test_support::suite_cases();
    REQUIRE_SUITE(cases);
    int checked = 0, compared = 0, errors = 0;
    std::vector<std::string> failures;
    for (const auto& c : cases) {
        const fs::path& dir = c.dir;
        const std::string& id = c.id;
        ++checked;
        std::string yaml = read_file(dir / "in.yaml");
        auto result = decode_stream(yaml, corvane::resolver::ResolveMode::Yaml12, DecodeFlags{});
        bool deviation = known_deviations.contains(id);
        std::string problem;
        if (c.error) {
            ++errors;
            if (result) problem = "error case decoded";
        } else if (!result) {
            problem = "valid case failed: " + result.error().message + " at " +
                      std::to_string(result.error().span.line + 1) + ":" +
                      std::to_string(result.error().span.column + 1);
        } else if (fs::exists(dir / "in.json")) {
            ++compared;
            auto docs = split_json_documents(read_file(dir / "in.json"));
            if (docs.size() != result->documents.size()) {
                problem = "document count " + std::to_string(result->documents.size()) + " vs JSON " +
                          std::to_string(docs.size());
            } else {
                for (std::size_t i = 0; i < docs.size() && problem.empty(); ++i) {
                    auto json = decode_stream(docs[i], corvane::resolver::ResolveMode::Yaml12, DecodeFlags{});
                    if (!json || json->documents.size() != 1)
                        problem = "JSON twin did not decode";
                    else if (!same_as_json(result->documents[i], json->documents[0]))
                        problem = "tree differs: " + yaml_value_debug(result->documents[i]) + " vs JSON " +
                                  yaml_value_debug(json->documents[0]);
                }
            }
        }
        if (!problem.empty() && !deviation) failures.push_back(id + ": " + problem);
        if (problem.empty() && deviation) failures.push_back(id + ": listed as a deviation but passes");
    }
    EXPECT_GT(checked, 300);
    EXPECT_GT(compared, 250);
    EXPECT_GT(errors, 80);
    for (auto& f : failures) ADD_FAILURE() << f;
}
