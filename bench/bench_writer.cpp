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
#include "encode/float_text.hpp"
#include "encode/json_writer.hpp"
#include "encode/scalar_writer.hpp"

namespace {

using corvane::decode::Text;
using corvane::decode::YamlPair;
using corvane::decode::YamlValue;
using namespace corvane::encode;

// Wraps text as an owned string value; every key and string field of the records goes through it.
YamlValue s(std::string t) { return YamlValue::make_string(Text::owned(std::move(t))); }

// 5000 records of ids, names, free text, numbers, booleans, nulls, short lists and
// a nested mapping; about 1.3 MB of YAML.
const YamlValue& records() {
    // Built once per process on first use, outside any timed loop; the fixed seed makes the
    // document, and so each output size, identical from run to run.
    static const YamlValue doc = [] {
        std::mt19937 rng(42);
        // Several words can read as other types under some YAML schemas ("true", "12", "yes"), or
        // carry a colon or slash, so string values reach the writer's quoting decisions.
        static const char* words[] = {"alpha",  "beta",         "gamma", "delta", "service",   "config",
                                      "region", "eu-west-1",    "true",  "12",    "host:8080", "name",
                                      "value",  "path/to/file", "yes",   "ok"};
        // The modulus 16 matches the number of words; adding a word without raising it leaves the
        // new one unused.
        auto word = [&] { return std::string(words[rng() % 16]); };
        std::vector<YamlValue> items;
        // Each record is a mapping of eight keys in a fixed order, and the same draws from the
        // generator happen in the same order each time.
        for (int i = 0; i < 5000; ++i) {
            std::vector<YamlPair> p;
            // The largest id is 4999 * 7919 = 39,587,081, well within int.
            p.push_back({s("id"), YamlValue::make_int(i * 7919)});
            p.push_back({s("name"), s(word() + "-" + std::to_string(i))});
            p.push_back({s("description"), s(word() + " " + word() + " " + word() + ": " + word())});
            // rng() % 100000 gives 0 to 99999, so scores run from 0 to about 1030.9 and are mostly
            // non-integers, for example 500 / 97.0 ≈ 5.1546.
            p.push_back({s("score"), YamlValue::make_float(static_cast<double>(rng() % 100000) / 97.0)});
            p.push_back({s("active"), YamlValue::make_bool(rng() % 2)});
            p.push_back({s("parent"), YamlValue::make_null()});
            std::vector<YamlValue> tags;
            for (int t = 0; t < 3; ++t) tags.push_back(s(word()));
            p.push_back({s("tags"), YamlValue::make_sequence(std::move(tags))});
            std::vector<YamlPair> meta;
            meta.push_back({s("created"), s("2024-01-02T03:04:05")});
            meta.push_back({s("count"), YamlValue::make_int(rng() % 1000)});
            // Records 0, 10, 20 and so on, 500 of the 5000, get a note with line breaks, so
            // multi-line strings are part of the load.
            meta.push_back({s("note"), s(i % 10 == 0 ? "line one\nline two\n" : word())});
            p.push_back({s("meta"), YamlValue::make_mapping(std::move(meta))});
            items.push_back(YamlValue::make_mapping(std::move(p)));
        }
        return YamlValue::make_sequence(std::move(items));
    }();
    return doc;
}

// Emits the whole document each iteration; bytes keeps the length of the last output, and
// multiplying by the iteration count measures throughput in output bytes rather than in the size
// of the tree.
void run_yaml(benchmark::State& state, EmitterSettings settings) {
    const YamlValue& doc = records();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = emit_document(doc, settings);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    // The length of one output, so settings can be compared by how much text they produce.
    state.counters["out_bytes"] = static_cast<double>(bytes);
}

// Default settings; each of the next three variants changes one or two fields from them.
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
// Only the resolve mode differs from the block benchmark.
void BM_EmitYamlCompat(benchmark::State& state) {
    EmitterSettings s;
    s.mode = ResolveMode::Yaml11Compat;
    run_yaml(state, s);
}

// Same pattern as run_yaml; the result of to_json_text is dereferenced without a check, so this
// relies on conversion of the records succeeding.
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
// Positional initialisation, so the order of JsonSettings' fields decides which value is the
// indent and which the sorting; the benchmark name reads them as indent 2 and sorted keys.
void BM_WriteJsonIndent2Sorted(benchmark::State& state) { run_json(state, JsonSettings{2, true}); }

// Times the quoting check alone under Yaml11 on twelve short texts; their lengths add up to 93
// bytes per iteration, counted once before the timed loop.
void BM_PlainNeedsQuotes(benchmark::State& state) {
    static const std::vector<std::string> texts = {
        "name",       "service-alpha",          "eu-west-1", "host:8080", "12", "1.5", "yes", "path/to/file",
        "2024-01-02", "a longer text of words", "-x",        "0x1F"};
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
// No unit given, so the default nanoseconds, suited to a loop of twelve short checks.
BENCHMARK(BM_PlainNeedsQuotes);

// The same records through libyaml's emitter (the C engine under PyYAML's
// CSafeDumper), loaded at run time so the benchmark needs no link-time dependency.
// It receives ready events, so this measures emitting alone, as ours above does.
#if __has_include(<yaml.h>) && __has_include(<dlfcn.h>)
#include <dlfcn.h>
#include <yaml.h>

#include <string>

namespace {

// Each pointer takes its type from the yaml.h declaration through decltype, so calls are checked
// against the header's signatures while the functions themselves come from dlsym; ok is true only
// when the library opened and all fourteen symbols were found.
struct LibYaml {
    decltype(&yaml_emitter_initialize) initialize = nullptr;
    decltype(&yaml_emitter_delete) destroy = nullptr;
    decltype(&yaml_emitter_set_output) set_output = nullptr;
    decltype(&yaml_emitter_set_unicode) set_unicode = nullptr;
    decltype(&yaml_emitter_emit) emit = nullptr;
    decltype(&yaml_stream_start_event_initialize) stream_start = nullptr;
    decltype(&yaml_stream_end_event_initialize) stream_end = nullptr;
    decltype(&yaml_document_start_event_initialize) document_start = nullptr;
    decltype(&yaml_document_end_event_initialize) document_end = nullptr;
    decltype(&yaml_scalar_event_initialize) scalar = nullptr;
    decltype(&yaml_sequence_start_event_initialize) sequence_start = nullptr;
    decltype(&yaml_sequence_end_event_initialize) sequence_end = nullptr;
    decltype(&yaml_mapping_start_event_initialize) mapping_start = nullptr;
    decltype(&yaml_mapping_end_event_initialize) mapping_end = nullptr;
    bool ok = false;

    LibYaml() {
        // RTLD_NOW resolves the library's symbols at open; if it cannot be opened ok stays false
        // and the benchmark skips.
        void* h = dlopen("libyaml-0.so.2", RTLD_NOW);
        if (!h) return;
        // Casts the dlsym result to the exact type of the field it fills; the && chain stops at
        // the first missing symbol, leaving later fields null.
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
            return fn != nullptr;
        };
        ok = get(initialize, "yaml_emitter_initialize") && get(destroy, "yaml_emitter_delete") &&
             get(set_output, "yaml_emitter_set_output") && get(set_unicode, "yaml_emitter_set_unicode") &&
             get(emit, "yaml_emitter_emit") && get(stream_start, "yaml_stream_start_event_initialize") &&
             get(stream_end, "yaml_stream_end_event_initialize") &&
             get(document_start, "yaml_document_start_event_initialize") &&
             get(document_end, "yaml_document_end_event_initialize") && get(scalar, "yaml_scalar_event_initialize") &&
             get(sequence_start, "yaml_sequence_start_event_initialize") &&
             get(sequence_end, "yaml_sequence_end_event_initialize") &&
             get(mapping_start, "yaml_mapping_start_event_initialize") &&
             get(mapping_end, "yaml_mapping_end_event_initialize");
    }
};

// Loaded once on first call and shared by every iteration.
const LibYaml& libyaml() {
    static const LibYaml lib;
    return lib;
}

// Write handler for the emitter: appends each chunk to the std::string passed as data and returns
// 1, which libyaml takes as success.
int append_output(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}

// Walks the tree depth-first and emits one event per node, reusing ev for each; numbers are
// formatted into scratch so the text stays alive until emit returns. Scalars carry no anchor or
// tag, are marked implicit and leave the style to libyaml.
void emit_events(const LibYaml& y, yaml_emitter_t* e, const YamlValue& v, std::string& scratch) {
    yaml_event_t ev;
    auto scalar = [&](std::string_view text) {
        y.scalar(&ev, nullptr, nullptr, reinterpret_cast<const yaml_char_t*>(text.data()),
                 static_cast<int>(text.size()), 1, 1, YAML_ANY_SCALAR_STYLE);
        y.emit(e, &ev);
    };
    using corvane::decode::ValueKind;
    switch (v.kind()) {
        case ValueKind::Null:
            scalar("null");
            break;
        case ValueKind::Bool:
            scalar(v.as_bool() ? "true" : "false");
            break;
        case ValueKind::Int:
            scratch = std::to_string(v.as_int());
            scalar(scratch);
            break;
        case ValueKind::Float:
            scratch = format_float(v.as_float());
            scalar(scratch);
            break;
        case ValueKind::String:
        // A big integer's stored text is emitted as it stands.
        case ValueKind::BigInt:
            scalar(v.text().view());
            break;
        case ValueKind::Sequence:
            y.sequence_start(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
            y.emit(e, &ev);
            for (const auto& item : v.items()) emit_events(y, e, item, scratch);
            y.sequence_end(&ev);
            y.emit(e, &ev);
            break;
        case ValueKind::Mapping:
            y.mapping_start(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
            y.emit(e, &ev);
            for (const auto& p : v.pairs()) {
                // Key before value for each pair, as libyaml's mapping events require.
                emit_events(y, e, p.key, scratch);
                emit_events(y, e, p.value, scratch);
            }
            y.mapping_end(&ev);
            y.emit(e, &ev);
            break;
        // Kinds not listed emit no event; the records document contains none of them.
        default:
            break;
    }
}

// Each iteration builds a new emitter and output string, so setup and teardown are timed like our
// emitter's whole call.
void BM_LibYamlEmitBlock(benchmark::State& state) {
    const LibYaml& y = libyaml();
    if (!y.ok) {
        state.SkipWithError("libyaml-0.so.2 not found");
        return;
    }
    const YamlValue& doc = records();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        // Only 1 KB against roughly 1.3 MB of output, so buffer growth is inside each timed run.
        out.reserve(1024);
        std::string scratch;
        yaml_emitter_t e;
        y.initialize(&e);
        y.set_output(&e, append_output, &out);
        y.set_unicode(&e, 1);
        yaml_event_t ev;
        // libyaml requires this order: stream start, document start, the tree, document end,
        // stream end; the 1s mark document start and end as implicit.
        y.stream_start(&ev, YAML_UTF8_ENCODING);
        y.emit(&e, &ev);
        y.document_start(&ev, nullptr, nullptr, nullptr, 1);
        y.emit(&e, &ev);
        emit_events(y, &e, doc, scratch);
        y.document_end(&ev, 1);
        y.emit(&e, &ev);
        y.stream_end(&ev);
        y.emit(&e, &ev);
        // The output is already in out through the handler, so destroying the emitter here loses
        // nothing.
        y.destroy(&e);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["out_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_LibYamlEmitBlock)->Unit(benchmark::kMillisecond);
#endif
