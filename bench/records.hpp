// The benchmark document shared by the reading and writing benchmarks: records
// of ids, names, free text, numbers, booleans, nulls, short lists and a nested
// mapping, the shape of typical configuration and API data (about 1.3 MB as YAML).
#pragma once
#include <random>
#include <string>
#include <vector>

#include "decode/value.hpp"

namespace {

using corvane::decode::Text;
using corvane::decode::YamlPair;
using corvane::decode::YamlValue;

// Every key and string field goes through this as an owned copy of its text.
inline YamlValue s(std::string t) { return YamlValue::make_string(Text::owned(std::move(t))); }

// The unnamed namespace in this header gives each including source file its own function and its
// own cached document; within one file it is built on the first call, and the fixed seed makes
// every build identical.
const YamlValue& bench_records() {
    static const YamlValue doc = [] {
        std::mt19937 rng(42);
        static const char* words[] = {"alpha",  "beta",         "gamma", "delta", "service",   "config",
                                      "region", "eu-west-1",    "true",  "12",    "host:8080", "name",
                                      "value",  "path/to/file", "yes",   "ok"};
        auto word = [&] { return std::string(words[rng() % 16]); };
        std::vector<YamlValue> items;
        for (int i = 0; i < 5000; ++i) {
            std::vector<YamlPair> p;
            // The largest id, at i = 4999, is 39,587,081, within int.
            p.push_back({s("id"), YamlValue::make_int(i * 7919)});
            p.push_back({s("name"), s(word() + "-" + std::to_string(i))});
            p.push_back({s("description"), s(word() + " " + word() + " " + word() + ": " + word())});
            // Scores run from 0 to 99999 / 97.0 ≈ 1030.9, mostly non-integers, so float formatting
            // is exercised.
            p.push_back({s("score"), YamlValue::make_float(static_cast<double>(rng() % 100000) / 97.0)});
            p.push_back({s("active"), YamlValue::make_bool(rng() % 2)});
            p.push_back({s("parent"), YamlValue::make_null()});
            std::vector<YamlValue> tags;
            for (int t = 0; t < 3; ++t) tags.push_back(s(word()));
            p.push_back({s("tags"), YamlValue::make_sequence(std::move(tags))});
            std::vector<YamlPair> meta;
            meta.push_back({s("created"), s("2024-01-02T03:04:05")});
            meta.push_back({s("count"), YamlValue::make_int(rng() % 1000)});
            // One record in ten (500 of 5000) gets a note with line breaks.
            meta.push_back({s("note"), s(i % 10 == 0 ? "line one\nline two\n" : word())});
            p.push_back({s("meta"), YamlValue::make_mapping(std::move(meta))});
            items.push_back(YamlValue::make_mapping(std::move(p)));
        }
        return YamlValue::make_sequence(std::move(items));
    }();
    return doc;
}

}  // namespace
