// Wire layer speed beside its limit, measured in the same run:
//  - the statistics request frame built into a new block by trl_pack_alloc
//    (the two walks over a tag list) and by the one-walk path of fixed
//    layouts, each beside malloc of 24 bytes, the same bytes stored by hand
//    and free ("ratio" and "one_walk_ratio");
//  - the frame encoded by trl_pack into a fixed array, beside the hand stores;
//  - trl_buffer_append of 16-byte pieces, beside std::string::append.
// Each benchmark alternates batches of ours and of the limit and reports
// ours_ns and limit_ns per operation and their ratio ("ratio", ours / limit).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/zep_frame.h"
#include "protocol/zep_request_layouts.h"
#include "trzep/trl_buffer.h"
#include "trzep/trl_pack.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 512;

// Times `batch` calls of `op`, in nanoseconds.
template <typename Op>
double time_batch(int batch, Op &&op)
{
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i)
        op();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

void report(benchmark::State &state, double ours, double limit, double ops)
{
    state.counters["ours_ns"] = ours / ops;
    state.counters["limit_ns"] = limit / ops;
    state.counters["ratio"] = ours / limit;
}

inline void put_be32(uint8_t *out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// The 24-byte frame stored by hand, the physical limit of both pack benchmarks.
struct HandFrame {
    const char *name = "zepcommstate";
    uint32_t type = 92, length = 12;
    uint8_t out[64];

    void operator()()
    {
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(type);
        benchmark::DoNotOptimize(length);
        put_be32(out, length + 8);
        put_be32(out + 4, type);
        put_be32(out + 8, length);
        std::memcpy(out + 12, name, length);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
};

// Patched placeholder into a new block, as the standalone builders did; the
// one-walk path they use now; and the limit: a new block of the same size
// filled by hand. "alloc_ns" is a bare malloc/free of the same size, for
// scale.
void BM_PackStatisticsFrame(benchmark::State &state)
{
    const char *name = "zepcommstate";
    uint32_t type = 92, length = 12;
    double ours = 0, one_walk = 0, limit = 0, alloc = 0, ops = 0;
    for (auto _ : state) {
        ours += time_batch(kBatch, [&] {
            benchmark::DoNotOptimize(name);
            uint8_t *frame = nullptr;
            uint64_t size = 0;
            trl_pack_alloc(&frame, &size, PACK_U32, 0u, PACK_U32, type, PACK_BLOB, name, length,
                           PACK_END);
            put_be32(frame, static_cast<uint32_t>(size - 4));
            benchmark::DoNotOptimize(frame);
            std::free(frame);
        });
        one_walk += time_batch(kBatch, [&] {
            benchmark::DoNotOptimize(name);
            benchmark::DoNotOptimize(length);
            uint8_t *frame = nullptr;
            uint64_t size = 0;
            zep_pack_frame<zep_request_get_statistics_int>(&frame, &size, zep_blob{name, length});
            benchmark::DoNotOptimize(frame);
            std::free(frame);
        });
        limit += time_batch(kBatch, [&] {
            benchmark::DoNotOptimize(name);
            benchmark::DoNotOptimize(type);
            benchmark::DoNotOptimize(length);
            auto *out = static_cast<uint8_t *>(std::malloc(length + 12));
            put_be32(out, length + 8);
            put_be32(out + 4, type);
            put_be32(out + 8, length);
            std::memcpy(out + 12, name, length);
            benchmark::DoNotOptimize(out);
            std::free(out);
        });
        alloc += time_batch(kBatch, [&] {
            void *block = std::malloc(24);
            benchmark::DoNotOptimize(block);
            std::free(block);
        });
        ops += kBatch;
    }
    report(state, ours, limit, ops);
    state.counters["one_walk_ns"] = one_walk / ops;
    state.counters["one_walk_ratio"] = one_walk / limit;
    state.counters["alloc_ns"] = alloc / ops;
}
BENCHMARK(BM_PackStatisticsFrame);

// The same frame encoded by trl_pack into a fixed array: the codec alone.
void BM_PackIntoFixedArray(benchmark::State &state)
{
    const char *name = "zepcommstate";
    uint32_t type = 92, length = 12;
    uint8_t out[64];
    HandFrame hand;
    double ours = 0, limit = 0, ops = 0;
    for (auto _ : state) {
        ours += time_batch(kBatch, [&] {
            benchmark::DoNotOptimize(name);
            trl_pack(out, sizeof out, PACK_U32, length + 8, PACK_U32, type, PACK_BLOB, name, length,
                     PACK_END);
            benchmark::DoNotOptimize(out);
            benchmark::ClobberMemory();
        });
        limit += time_batch(kBatch, hand);
        ops += kBatch;
    }
    report(state, ours, limit, ops);
}
BENCHMARK(BM_PackIntoFixedArray);

constexpr int kPieces = 1024;
constexpr size_t kPiece = 16;

// 1024 pieces of 16 bytes into a fresh buffer (growth included) or, with
// range(0) = 1, into one kept across rounds and emptied by consumption (the
// append path alone), beside std::string doing the same.
void BM_AppendPieces(benchmark::State &state)
{
    const bool reuse = state.range(0) != 0;
    char piece[kPiece];
    std::memset(piece, 'p', sizeof piece);
    trl_buffer *kept = trl_buffer_new();
    std::string kept_text;
    double ours = 0, limit = 0, ops = 0;
    for (auto _ : state) {
        ours += time_batch(1, [&] {
            trl_buffer *buffer = reuse ? kept : trl_buffer_new();
            for (int i = 0; i < kPieces; ++i) {
                benchmark::DoNotOptimize(piece);
                trl_buffer_append(buffer, piece, kPiece);
            }
            benchmark::DoNotOptimize(buffer->data);
            if (reuse)
                trl_buffer_consume(buffer, trl_buffer_length(buffer));
            else
                trl_buffer_free(buffer);
        });
        limit += time_batch(1, [&] {
            std::string fresh;
            std::string &text = reuse ? kept_text : fresh;
            for (int i = 0; i < kPieces; ++i) {
                benchmark::DoNotOptimize(piece);
                text.append(piece, kPiece);
            }
            benchmark::DoNotOptimize(text.data());
            text.clear();
        });
        ops += kPieces;
    }
    trl_buffer_free(kept);
    report(state, ours, limit, ops);
}
BENCHMARK(BM_AppendPieces)->ArgName("reuse")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
