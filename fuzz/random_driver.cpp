// A random driver for any fuzz target where libFuzzer cannot be built (clang 14
// cannot compile the std::expected of libstdc++ 12): random inputs and mutations of
// them for a given number of seconds, under g++'s sanitizers. For example:
//   g++ -std=c++23 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -Isrc
//       fuzz/fuzz_writer.cpp fuzz/random_driver.cpp build-asan/libcorvane_core.a -lgmp -o /tmp/writer_random
//   /tmp/writer_random 600 1     # seconds, seed
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 10;
    std::uint64_t seed = argc > 2 ? strtoull(argv[2], nullptr, 10) : 1;
    std::mt19937_64 rng(seed);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> buf;
    std::uint64_t runs = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        if (buf.empty() || rng() % 4 == 0) {
            buf.resize(rng() % 2048);
            for (auto& b : buf) b = rng();
        } else {
            for (int k = rng() % 8; k >= 0; --k) buf[rng() % buf.size()] = rng();
        }
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
        ++runs;
    }
    std::printf("runs %llu\n", (unsigned long long)runs);
}
