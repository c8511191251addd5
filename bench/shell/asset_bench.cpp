// Asset store benchmarks over the real web client compiled into the shell.
#include "core/asset_server.h"
#include "core/asset_store.h"

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <string>
#include <vector>

namespace vismo::assets {
// Declared here without a header; the store linked into this benchmark provides the definition.
const AssetStore& web();
}

namespace {

using vismo::AssetEntry;

// Picks the entry with the most stored bytes; the strict comparison keeps the earliest on ties.
// front() requires at least one entry.
const AssetEntry& largestAsset() {
    const AssetEntry* largest = &vismo::assets::web().entries().front();
    for (const AssetEntry& e : vismo::assets::web().entries()) {
        if (e.data.size() > largest->data.size())
            largest = &e;
    }
    return *largest;
}

// One lookup of every key in turn; reported per key.
void BM_LookupEveryKey(benchmark::State& state) {
    const auto& store = vismo::assets::web();
    // Keys are copied into strings once, outside the timed loop, so only find is measured.
    std::vector<std::string> keys;
    for (const AssetEntry& e : store.entries())
        keys.emplace_back(e.key);
    for (auto _ : state) {
        for (const std::string& key : keys)
            benchmark::DoNotOptimize(store.find(key));
    }
    // Items count keys, so the per-item time is per lookup: 200 keys over 1000 iterations report
    // 200000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
    state.counters["keys"] = static_cast<double>(keys.size());
}
BENCHMARK(BM_LookupEveryKey);

void BM_LookupMiss(benchmark::State& state) {
    const auto& store = vismo::assets::web();
    // A key that is not stored, so the benchmark times the failing path of find.
    const std::string key = "/js/not-an-asset.js";
    for (auto _ : state)
        benchmark::DoNotOptimize(store.find(key));
}
BENCHMARK(BM_LookupMiss);

// The whole answer for the largest asset: lookup, streaming decode, type.
void BM_ServeLargestAsset(benchmark::State& state) {
    const AssetEntry& e = largestAsset();
    const std::string target(e.key);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto served = vismo::serveAsset(vismo::assets::web(), target);
        // The served size, which the label shows beside the stored size, is what the byte rate
        // counts.
        bytes = static_cast<std::size_t>(served->data.size());
        benchmark::DoNotOptimize(served);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetLabel(target + ", " + std::to_string(e.data.size()) + " -> " + std::to_string(bytes) + " bytes");
}
BENCHMARK(BM_ServeLargestAsset)->Unit(benchmark::kMillisecond);

// The floor: one-shot decode of the same stream into a buffer of the right size.
void BM_PlainBrotliDecodeOfLargestAsset(benchmark::State& state) {
    const AssetEntry& e = largestAsset();
    // The decoded size is taken once from a real serve, so the buffer fits the output exactly.
    const std::size_t size = static_cast<std::size_t>(vismo::serveAsset(vismo::assets::web(), e.key)->data.size());
    std::vector<std::uint8_t> out(size);
    for (auto _ : state) {
        // BrotliDecoderDecompress reads outSize as the capacity and overwrites it with the count
        // written, so it is reset on every iteration.
        std::size_t outSize = out.size();
        const auto result = BrotliDecoderDecompress(e.data.size(), e.data.data(), &outSize, out.data());
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_PlainBrotliDecodeOfLargestAsset)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
