// Writer throughput on a generated document of records (the shape of typical
// configuration and API data): YAML in block and flow form, with sorted keys and a
// width, and JSON compact and indented. Reports bytes of output per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decode/value.hpp"
#include "encode/emitter.hpp"
#include "encode/json_writer.hpp"
#include "encode/scalar_writer.hpp"

namespace {

using corvane::decode::Text;
using corvane::decode::YamlPair;
using corvane::decode::YamlValue;
using namespace corvane::encode;

YamlValue s(std::string t) { return YamlValue::make_string(Text::owned(std::move(t))); }

// 5000 records of ids, names, free text, numbers, booleans, nulls, short lists and
// a nested mapping; about 1.3 MB of YAML.
const YamlValue& records() {
    static const YamlValue doc = [] {
        std::mt19937 rng(42);
        static const char* words[] = {"alpha", "beta", "gamma", "delta", "service", "config", "region", "eu-west-1",
                                      "true", "12", "host:8080", "name", "value", "path/to/file", "yes", "ok"};
        auto word = [&] { return std::string(words[rng() % 16]); };
        std::vector<YamlValue> items;
        for (int i = 0; i < 5000; ++i) {
            std::vector<YamlPair> p;
            p.push_back({s("id"), YamlValue::make_int(i * 7919)});
            p.push_back({s("name"), s(word() + "-" + std::to_string(i))});
            p.push_back({s("description"), s(word() + " " + word() + " " + word() + ": " + word())});
            p.push_back({s("score"), YamlValue::make_float(static_cast<double>(rng() % 100000) / 97.0)});
            p.push_back({s("active"), YamlValue::make_bool(rng() % 2)});
            p.push_back({s("parent"), YamlValue::make_null()});
            std::vector<YamlValue> tags;
            for (int t = 0; t < 3; ++t) tags.push_back(s(word()));
            p.push_back({s("tags"), YamlValue::make_sequence(std::move(tags))});
            std::vector<YamlPair> meta;
            meta.push_back({s("created"), s("2024-01-02T03:04:05")});
            meta.push_back({s("count"), YamlValue::make_int(rng() % 1000)});
            meta.push_back({s("note"), s(i % 10 == 0 ? "line one\nline two\n" : word())});
            p.push_back({s("meta"), YamlValue::make_mapping(std::move(meta))});
            items.push_back(YamlValue::make_mapping(std::move(p)));
        }
        return YamlValue::make_sequence(std::move(items));
    }();
    return doc;
}

void run_yaml(benchmark::State& state, EmitterSettings settings) {
    const YamlValue& doc = records();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = emit_document(doc, settings);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["out_bytes"] = static_cast<double>(bytes);
}

void BM_EmitYamlBlock(benchmark::State& state) { run_yaml(state, EmitterSettings{}); }
void BM_EmitYamlFlow(benchmark::State& state) {
    EmitterSettings s;
    s.flow_style = true;
    run_yaml(state, s);
}
void BM_EmitYamlSortedWidth80(benchmark::State& state) {
    EmitterSettings s;
    s.sort_keys = true;
    s.width = 80;
    run_yaml(state, s);
}
void BM_EmitYamlCompat(benchmark::State& state) {
    EmitterSettings s;
    s.mode = ResolveMode::Yaml11Compat;
    run_yaml(state, s);
}

void run_json(benchmark::State& state, JsonSettings settings) {
    const YamlValue& doc = records();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = to_json_text(doc, settings);
        bytes = out->size();
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["out_bytes"] = static_cast<double>(bytes);
}
void BM_WriteJsonCompact(benchmark::State& state) { run_json(state, JsonSettings{}); }
void BM_WriteJsonIndent2Sorted(benchmark::State& state) { run_json(state, JsonSettings{2, true}); }

void BM_PlainNeedsQuotes(benchmark::State& state) {
    static const std::vector<std::string> texts = {"name", "service-alpha", "eu-west-1", "host:8080", "12", "1.5",
                                                   "yes", "path/to/file", "2024-01-02", "a longer text of words",
                                                   "-x", "0x1F"};
    std::size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    for (auto _ : state) {
        for (const auto& t : texts) benchmark::DoNotOptimize(plain_needs_quotes(t, ResolveMode::Yaml11));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

}  // namespace

BENCHMARK(BM_EmitYamlBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitYamlFlow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitYamlSortedWidth80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitYamlCompat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJsonCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJsonIndent2Sorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainNeedsQuotes);
