/*
 * Builds the perfect-hash index for a list of asset keys, compresses asset bytes with Brotli, and
 * puts both together into a self-contained store. buildPerfectHash tries a series of seeds with
 * tryBuild. tryBuild hashes every key, groups the keys into buckets and gives each bucket a
 * displacement pair that sends its keys to free slots. OwnedAssetStore::build then moves the
 * inputs into slot order and points an AssetStore at its own vectors.
 */
#include "asset_index.h"

#include <brotli/encode.h>

#include <algorithm>
#include <numeric>
#include <set>

namespace vismo::assetgen {

namespace {

// Average keys per bucket: small buckets make displacements quick to find.
constexpr std::size_t kKeysPerBucket = 4;
// A key list that fails with this many seeds in a row makes buildPerfectHash give up.
constexpr int kMaxSeeds = 64;

std::optional<PerfectHashIndex> tryBuild(const std::vector<std::string>& keys, std::uint64_t seed) {
    const auto n = static_cast<std::uint32_t>(keys.size());
    // Rounds up, so ten keys give (10 + 3) / 4 = 3 buckets.
    const std::size_t bucketCount = (keys.size() + kKeysPerBucket - 1) / kKeysPerBucket;

    std::vector<AssetKeyHash> hashes;
    hashes.reserve(keys.size());
    std::vector<std::vector<std::size_t>> buckets(bucketCount);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        hashes.push_back(hashAssetKey(keys[i], seed));
        buckets[hashes.back().bucket % bucketCount].push_back(i);
    }
    std::vector<std::size_t> order(bucketCount);
    std::iota(order.begin(), order.end(), 0);
    // Largest buckets go first, while most slots are still free. The stable sort keeps equal-sized
    // buckets in index order, so a given seed always produces the same placement.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    PerfectHashIndex index;
    index.seed = seed;
    index.displacements.assign(bucketCount, {0, 0});
    constexpr std::size_t kFree = static_cast<std::size_t>(-1);
    // There are exactly as many slots as keys. If every bucket is placed, no slot stays free.
    index.keyAtSlot.assign(keys.size(), kFree);

    std::vector<std::uint32_t> chosen;
    for (std::size_t b : order) {
        const auto& members = buckets[b];
        if (members.empty())
            break;  // sorted by size: the rest are empty too
        bool placed = false;
        // Each of d1 and d2 runs from 0 to n - 1, so one bucket may cost up to n² trials.
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                chosen.clear();
                bool fits = true;
                for (std::size_t k : members) {
                    const std::uint32_t s = assetSlot(hashes[k], d1, d2, n);
                    // A slot is refused if an earlier bucket already holds it, or if another
                    // member of this same bucket has just chosen it.
                    if (index.keyAtSlot[s] != kFree || std::find(chosen.begin(), chosen.end(), s) != chosen.end()) {
                        fits = false;
                        break;
                    }
                    chosen.push_back(s);
                }
                if (!fits)
                    continue;
                // Slots are written only after the whole bucket fits, so a failed trial leaves
                // nothing behind.
                for (std::size_t i = 0; i < members.size(); ++i)
                    index.keyAtSlot[chosen[i]] = members[i];
                index.displacements[b] = {d1, d2};
                placed = true;
            }
        }
        // One bucket that cannot be placed abandons the whole seed.
        if (!placed)
            return std::nullopt;
    }
    return index;
}

}  // namespace

std::optional<PerfectHashIndex> buildPerfectHash(const std::vector<std::string>& keys) {
    // Equal keys get equal hashes, so they could never be given separate slots. They are rejected
    // before any seed is tried.
    if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size())
        return std::nullopt;
    // An empty list returns an index with seed 0 and no buckets. This also keeps tryBuild from
    // taking a modulo by zero buckets.
    if (keys.empty())
        return PerfectHashIndex{};
    for (int attempt = 0; attempt < kMaxSeeds; ++attempt) {
        // The seeds depend only on the attempt number, so the same keys are always tried with the
        // same sequence of seeds.
        if (auto index = tryBuild(keys, mix64(0x5649534d4f000000ULL + static_cast<std::uint64_t>(attempt))))
            return index;
    }
    return std::nullopt;
}

// A window no larger than the file: a bigger one finds nothing more, but makes
// every decoder allocate a ring buffer of the window's size.
int windowBitsFor(std::size_t size) {
    // For a 3000-byte file the window grows from 10 bits (1008 usable bytes) to 11 bits (2032),
    // then stops at 12 bits (4080).
    int bits = BROTLI_MIN_WINDOW_BITS;
    while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) - 16 < size)
        ++bits;
    return bits;
}

std::string compressBrotli(std::string_view bytes, int quality) {
    // The buffer starts at the encoder's worst-case bound. size then passes that capacity in and
    // receives the real output length back.
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    std::size_t size = out.size();
    const int ok = BrotliEncoderCompress(quality, windowBitsFor(bytes.size()), BROTLI_MODE_GENERIC, bytes.size(),
                                         reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                         reinterpret_cast<std::uint8_t*>(out.data()));
    // An empty string signals failure, and callers check for exactly that.
    if (!ok)
        return {};
    out.resize(size);
    return out;
}

std::unique_ptr<OwnedAssetStore> OwnedAssetStore::build(std::vector<Input> inputs) {
    std::vector<std::string> keys;
    keys.reserve(inputs.size());
    for (const auto& in : inputs)
        keys.push_back(in.key);
    auto index = buildPerfectHash(keys);
    if (!index)
        return nullptr;

    std::unique_ptr<OwnedAssetStore> ptr(new OwnedAssetStore);
    OwnedAssetStore& owned = *ptr;
    owned.inputs_.reserve(inputs.size());
    // keyAtSlot holds each input index exactly once, so inputs_[s] becomes the input whose key
    // hashes to slot s.
    for (std::size_t k : index->keyAtSlot)
        owned.inputs_.push_back(std::move(inputs[k]));
    // Each entry points into the strings held by inputs_. inputs_ is not changed after this point,
    // so the pointers stay valid for the object's lifetime.
    for (const auto& in : owned.inputs_)
        owned.entries_.push_back(
            {in.key, {reinterpret_cast<const std::uint8_t*>(in.compressed.data()), in.compressed.size()}});
    owned.displacements_ = std::move(index->displacements);
    owned.seed_ = index->seed;
    // The store is set up last, after entries_ and displacements_ are final, because it refers to
    // both.
    owned.store_ = AssetStore(index->seed, owned.entries_, owned.displacements_);
    return ptr;
}

}  // namespace vismo::assetgen
