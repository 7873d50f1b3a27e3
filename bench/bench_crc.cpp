// The check register of the host link (frame/link.h crc16_step) over a get's bytes: the
// frame counts every byte of a file it sends. BM_CheckRegister is the frame's own step (one
// table look per byte); BM_CheckRegisterBitwise the same value eight shifts per byte, as the
// step was written before (tests/support/crc16_bitwise.h), for comparison in the same run.
// Each checks its result against the bit-by-bit value of the same bytes.
// bench-libs: qel_frame
#include "frame/link.h"
#include "support/crc16_bitwise.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// A file's worth of bytes (1 MiB of every byte value).
std::vector<uint8_t> file_bytes() {
    std::vector<uint8_t> v(1u << 20);
    uint32_t x = 2463534242u;
    for (uint8_t& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

template <uint16_t (*Step)(uint16_t, uint8_t)>
void run(benchmark::State& state) {
    const std::vector<uint8_t> bytes = file_bytes();
    uint16_t expected = 0;
    for (uint8_t b : bytes) expected = qel_test::crc16_bitwise_step(expected, b);
    for (auto _ : state) {
        uint16_t reg = 0;
        for (uint8_t b : bytes) reg = Step(reg, b);
        benchmark::DoNotOptimize(reg);
        if (reg != expected) {
            state.SkipWithError("the register differs from the bit-by-bit value");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_CheckRegister(benchmark::State& state) { run<kvt::crc16_step>(state); }
void BM_CheckRegisterBitwise(benchmark::State& state) { run<qel_test::crc16_bitwise_step>(state); }

}  // namespace

BENCHMARK(BM_CheckRegister)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckRegisterBitwise)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
