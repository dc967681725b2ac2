#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QJsonObject>
#include <QString>

// The "BPE" model of a tokenizer.json: turns one pre-tokenized word (its
// UTF-8 bytes) into token ids by applying the ranked merges, as the reference
// library does (lowest rank first, leftmost first). Two kinds of vocabulary:
// byte-level (GPT-2's byte alphabet: Llama 3, Qwen2) and SentencePiece-style
// pieces with byte fallback (Gemma): entries are plain UTF-8 text with "▁"
// for a space, a character missing from the vocabulary becomes one <0xNN>
// token per byte. Thread-safe; words seen before come from a cache.
class BytePairModel {
public:
    // Reads `model` (type "BPE", vocab, merges). On failure returns null and
    // sets `error`.
    static std::unique_ptr<BytePairModel> fromJson(const QJsonObject& model, QString* error);

    // Appends the ids of `word` to `ids`.
    void encodeWord(std::string_view word, std::vector<int32_t>& ids) const;

    // The id of a vocabulary entry given by its key: its bytes for a
    // byte-level vocabulary, its UTF-8 text for pieces.
    int32_t idOf(std::string_view key) const;
    // The id of a vocabulary entry as written in tokenizer.json.
    int32_t idOfEntry(const QString& entry) const;
    // Whether entries are SentencePiece-style pieces (byte fallback).
    bool hasPieceVocabulary() const { return m_byteFallback; }

    // Highest vocabulary id + 1.
    int32_t idLimit() const { return int32_t(m_bytesOfId.size()); }
    // The bytes vocabulary id `id` stands for (empty for ids the vocabulary
    // lacks); for pieces "▁" is a space and <0xNN> the byte NN.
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
    std::string keyOf(const QString& entry) const;
    template <typename Push> void pieceSymbols(std::string_view word, Push&& push) const;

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
    bool m_byteFallback = false;
    bool m_fuseUnknown = false;
    int32_t m_unknownId = -1;
    std::array<int32_t, 256> m_fallbackIdOfByte{}; // <0xNN>, or -1

    mutable std::mutex m_cacheMutex;
    mutable std::unordered_map<std::string, std::vector<int32_t>> m_cache;
};
