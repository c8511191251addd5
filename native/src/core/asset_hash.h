// The hash behind the asset store's perfect-hash index. The generator and the
// run-time lookup must agree on it bit for bit, so it lives in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vismo {

// Hash-and-displace needs three values per key: the bucket that chooses the
// displacement pair and two words that the pair combines into a slot. One pass
// over the key gives a 64-bit hash; the three values are cheap remixes of it.
struct AssetKeyHash {
    std::uint32_t bucket;
    std::uint32_t f1;
    std::uint32_t f2;
};

constexpr std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

constexpr AssetKeyHash hashAssetKey(std::string_view key, std::uint64_t seed) {
    // FNV-1a over the bytes, seeded, then a strong finaliser so that every
    // output bit depends on every input bit.
    std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(seed);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h = mix64(h ^ key.size());
    const std::uint64_t g = mix64(h + 0x9e3779b97f4a7c15ULL);
    return {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h),
            static_cast<std::uint32_t>(g)};
}

// The slot of a key, given its bucket's displacement pair.
constexpr std::uint32_t assetSlot(const AssetKeyHash& h, std::uint32_t d1, std::uint32_t d2,
                                  std::uint32_t slotCount) {
    const std::uint64_t v = static_cast<std::uint64_t>(h.f1) +
                            static_cast<std::uint64_t>(d1) * h.f2 + d2;
    return static_cast<std::uint32_t>(v % slotCount);
}

}  // namespace vismo
