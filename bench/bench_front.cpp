// The front half of a load (text to value trees) on a large text, steady and cold.
// BM_DecodeLarge decodes about 20 MB (the records document sixteen times over)
// again and again. BM_DecodeFirstCall decodes the file named by CORVANE_BENCH_TEXT
// once: run it alone in a fresh process
// (`corvane_bench --benchmark_filter=FirstCall`) to see what the first load pays for
// memory the process has not touched yet.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "decode/decoder.hpp"
#include "encode/emitter.hpp"
#include "records.hpp"

namespace {

const std::string& large_text() {
    static const std::string t = [] {
        auto out = corvane::encode::emit_document(bench_records(), corvane::encode::EmitterSettings{});
        std::string one(out.data(), out.size());
        std::string all;
        for (int i = 0; i < 16; ++i) all += one;  // a top-level block sequence: copies join into one
        return all;
    }();
    return t;
}

void BM_DecodeLarge(benchmark::State& state) {
    const std::string& t = large_text();
    for (auto _ : state) {
        auto out = corvane::decode::decode_stream(t, corvane::resolver::ResolveMode::Yaml12, {});
        benchmark::DoNotOptimize(out->documents.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(t.size()) * state.iterations());
}

void BM_DecodeFirstCall(benchmark::State& state) {
    const char* path = std::getenv("CORVANE_BENCH_TEXT");
    if (!path) {
        state.SkipWithError("set CORVANE_BENCH_TEXT to a YAML file");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string t = ss.str();
    for (auto _ : state) {
        auto out = corvane::decode::decode_stream(t, corvane::resolver::ResolveMode::Yaml12, {});
        benchmark::DoNotOptimize(out->documents.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(t.size()) * state.iterations());
}

}  // namespace

BENCHMARK(BM_DecodeLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFirstCall)->Unit(benchmark::kMillisecond)->Iterations(1);
