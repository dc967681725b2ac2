#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QJsonObject>
#include <QString>

// The "BPE" model of a tokenizer.json over a byte-level vocabulary: turns one
// pre-tokenized word (its UTF-8 bytes) into token ids by applying the ranked
// merges, as the reference library does (lowest rank first, leftmost first).
// Thread-safe; words seen before come from a cache.
class BytePairModel {
public:
    // Reads `model` (type "BPE", vocab, merges). On failure returns null and
    // sets `error`.
    static std::unique_ptr<BytePairModel> fromJson(const QJsonObject& model, QString* error);

    // Appends the ids of `word` to `ids`.
    void encodeWord(std::string_view word, std::vector<int32_t>& ids) const;

    // The id of a vocabulary entry given by its bytes.
    int32_t idOf(std::string_view bytes) const;

    // Highest vocabulary id + 1.
    int32_t idLimit() const { return int32_t(m_bytesOfId.size()); }
    // The bytes of vocabulary id `id` (empty for ids the vocabulary lacks).
    const std::string& bytesOf(int32_t id) const;

    // Ids above this are refused: they would only serve to exhaust memory.
    static constexpr int32_t kMaxId = 1 << 22;

private:
    struct Merge {
        int32_t rank;
        int32_t mergedId;
    };
    static uint64_t pairKey(int32_t left, int32_t right) {
        return (uint64_t(uint32_t(left)) << 32) | uint32_t(right);
    }
    void mergeWord(std::string_view word, std::vector<int32_t>& ids) const;

    // Looks up std::string keys by std::string_view without a copy.
    struct BytesHash {
        using is_transparent = void;
        size_t operator()(std::string_view bytes) const {
            return std::hash<std::string_view>()(bytes);
        }
    };
    std::unordered_map<std::string, int32_t, BytesHash, std::equal_to<>> m_idOfBytes;
    std::vector<std::string> m_bytesOfId;
    std::unordered_map<uint64_t, Merge> m_merges;
    std::array<int32_t, 256> m_idOfByte{};
    bool m_ignoreMerges = false;

    mutable std::mutex m_cacheMutex;
    mutable std::unordered_map<std::string, std::vector<int32_t>> m_cache;
};
