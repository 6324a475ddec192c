// Reading throughput against libyaml (the C engine under PyYAML's CSafeLoader) on
// the same text: our event list alone, the whole decode to value trees, and
// libyaml's parser producing events. Reports input bytes per second.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <string>

#include "decode/decoder.hpp"
#include "encode/emitter.hpp"
#include "records.hpp"
#include "scanner/event_list.hpp"

namespace {

// The text is emitted once per process from bench_records() with default emitter settings and kept
// in a function-local static, so building it never falls inside a timed loop and all three
// benchmarks read exactly the same bytes.
const std::string& text() {
    static const std::string t = [] {
        auto out = corvane::encode::emit_document(bench_records(), corvane::encode::EmitterSettings{});
        return std::string(out.data(), out.size());
    }();
    return t;
}

// Times only the event list from scan_events, with no value trees built; reading the event count
// through DoNotOptimize keeps the scan from being discarded.
void BM_ScanEvents(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) {
        auto events = corvane::scanner::scan_events(t);
        benchmark::DoNotOptimize(events->events.size());
    }
    // Throughput is input size times iterations, so all three benchmarks report the same unit and
    // compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(t.size()) * state.iterations());
}

void BM_DecodeStream(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) {
        // Yaml12 resolution with default flags, the same call the front-half benchmark times on a
        // larger text.
        auto out = corvane::decode::decode_stream(t, corvane::resolver::ResolveMode::Yaml12, {});
        benchmark::DoNotOptimize(out->documents.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(t.size()) * state.iterations());
}

// A fresh parser per iteration, so libyaml's setup and teardown are timed just as each of our
// calls builds its own state.
void BM_LibYamlParseEvents(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(t.data()), t.size());
        std::size_t events = 0;
        for (bool done = false; !done;) {
            yaml_event_t event;
            // A failed parse leaves the loop before stream end, so the count stays partial instead
            // of looping forever; every event that was parsed is deleted before the next.
            if (!yaml_parser_parse(&parser, &event)) break;
            done = event.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&event);
            ++events;
        }
        yaml_parser_delete(&parser);
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(t.size()) * state.iterations());
}

}  // namespace

BENCHMARK(BM_ScanEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibYamlParseEvents)->Unit(benchmark::kMillisecond);
