// Build-time half of the asset store: Brotli compression and the
// construction of the perfect-hash index that the run-time lookup reads.
#pragma once

#include "core/asset_store.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vismo::assetgen {

struct PerfectHashIndex {
    std::uint64_t seed = 0;
    std::vector<AssetDisplacement> displacements;  // one pair per bucket
    std::vector<std::size_t> keyAtSlot;            // slot -> index into the key list
};

// Places every key in its own slot (as many slots as keys). Fails only for
// duplicate keys; otherwise a seed is always found in practice.
[[nodiscard]] std::optional<PerfectHashIndex> buildPerfectHash(const std::vector<std::string>& keys);

// One Brotli stream at the given quality (11 is the densest).
[[nodiscard]] std::string compressBrotli(std::string_view bytes, int quality = 11);

// Keeps index and data together so that an AssetStore can point into it;
// used by the generator's tests and the benchmarks to build stores in memory.
class OwnedAssetStore {
public:
    struct Input {
        std::string key;
        std::string compressed;
    };
    // Null for duplicate keys. The store points into this object, which
    // therefore never moves.
    static std::unique_ptr<OwnedAssetStore> build(std::vector<Input> inputs);
    OwnedAssetStore(const OwnedAssetStore&) = delete;
    OwnedAssetStore& operator=(const OwnedAssetStore&) = delete;

    const AssetStore& store() const { return store_; }
    std::uint64_t seed() const { return seed_; }
    const std::vector<AssetDisplacement>& displacements() const { return displacements_; }

private:
    OwnedAssetStore() = default;
    std::vector<Input> inputs_;  // by slot
    std::vector<AssetEntry> entries_;
    std::vector<AssetDisplacement> displacements_;
    std::uint64_t seed_ = 0;
    AssetStore store_;
};

}  // namespace vismo::assetgen
