// The asset store: a read-only table from asset path to the asset's bytes as
// one Brotli stream, built into the executable by the asset generator.
#pragma once

#include "core/asset_hash.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vismo {

struct AssetEntry {
    std::string_view key;  // "/js/core.js": absolute, forward slashes, case-sensitive
    std::span<const std::uint8_t> data;  // one Brotli stream
};

// Hash-and-displace: the key's bucket picks a pair (d1, d2) which places the
// key in exactly one slot. A lookup costs one hash and one key comparison.
struct AssetDisplacement {
    std::uint32_t d1;
    std::uint32_t d2;
};

class AssetStore {
public:
    constexpr AssetStore() = default;
    // `entries` is ordered by slot; `displacements` has one pair per bucket.
    constexpr AssetStore(std::uint64_t seed, std::span<const AssetEntry> entries,
                         std::span<const AssetDisplacement> displacements)
        : seed_(seed), entries_(entries), displacements_(displacements) {}

    const AssetEntry* find(std::string_view key) const {
        if (entries_.empty() || displacements_.empty())
            return nullptr;
        const AssetKeyHash h = hashAssetKey(key, seed_);
        const AssetDisplacement& d = displacements_[h.bucket % displacements_.size()];
        const AssetEntry& e = entries_[assetSlot(h, d.d1, d.d2, static_cast<std::uint32_t>(entries_.size()))];
        return e.key == key ? &e : nullptr;
    }

    std::span<const AssetEntry> entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

private:
    std::uint64_t seed_ = 0;
    std::span<const AssetEntry> entries_;
    std::span<const AssetDisplacement> displacements_;
};

}  // namespace vismo
