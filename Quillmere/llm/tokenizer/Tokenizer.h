#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QString>

class BytePairModel;
class PreTokenizer;

// The tokenizer of a model folder, read from its tokenizer.json: BPE with
// ranked merges over a byte-level vocabulary (the Llama 3 and Qwen2 families)
// or over SentencePiece-style pieces with byte fallback (Gemma: spaces become
// "▁", no prefix space), the model's own pre-tokenizer, its normalizer
// (Unicode NFC/NFD/NFKC/NFKD, text replacement) and its added tokens, which
// are found in the text before anything else.
// Immutable after loading and safe to use from several threads.
class Tokenizer {
public:
    // Whether added tokens written in the text (e.g. "<|im_end|>") become those
    // tokens, as in the reference library, or stay plain text.
    enum class AddedTokens { match, asText };

    // Reads <modelDir>/tokenizer.json. On failure returns null and sets `error`.
    static std::unique_ptr<Tokenizer> load(const QString& modelDir, QString* error);
    // The same from the file's bytes.
    static std::unique_ptr<Tokenizer> fromJson(const QByteArray& json, QString* error);
    ~Tokenizer();

    // The ids of `text`; no begin-of-text token or other template is added.
    std::vector<int32_t> encode(QStringView text, AddedTokens added = AddedTokens::match) const;

    // The id of an added token's text (e.g. "<|eot_id|>") or of a vocabulary
    // entry as written in the vocabulary.
    std::optional<int32_t> tokenId(const QString& token) const;
    // The bytes a token stands for (an added token's UTF-8 text); empty for
    // ids the tokenizer does not know.
    QByteArray tokenBytes(int32_t id) const;
    // Whether `id` is an added token marked special (control tokens such as
    // "<|begin_of_text|>"), which a reply never shows.
    bool isSpecial(int32_t id) const;
    // Highest known id + 1, added tokens included.
    int32_t vocabSize() const { return m_vocabSize; }

    // All bytes of `ids` as text (special tokens included), for logs and tests.
    QString decode(const std::vector<int32_t>& ids) const;

private:
    struct AddedToken {
        QString content;
        int32_t id = -1;
        bool singleWord = false;
        bool lstrip = false;
        bool rstrip = false;
        bool normalized = false;
        bool special = false;
    };
    // Finds added tokens in text: leftmost, then longest, like the reference.
    struct TokenTrie {
        struct Node {
            std::vector<std::pair<char16_t, int>> children;
            int token = -1; // index into m_addedTokens
        };
        std::vector<Node> nodes{Node{}};
        void insert(QStringView text, int token);
        // The token and length of the longest added token starting at `position`.
        std::optional<std::pair<int, qsizetype>> longestAt(QStringView text,
                                                           qsizetype position) const;
        bool isEmpty() const { return nodes.front().children.empty(); }
    };
    enum class Normalization { none, nfc, nfd, nfkc, nfkd, replace };
    struct NormalizerStep {
        Normalization form = Normalization::none;
        QString from, to; // replace: every `from` becomes `to`
    };

    Tokenizer();
    bool readNormalizer(const QJsonValue& value, QString* error);
    bool readAddedTokens(const QJsonValue& value, QString* error);
    QString normalize(QStringView text) const;
    template <typename OnText>
    void splitOnAddedTokens(const TokenTrie& trie, QStringView text, OnText&& onText,
                            std::vector<int32_t>& ids) const;
    void encodeNormalized(QStringView text, AddedTokens added, std::vector<int32_t>& ids) const;
    void encodeWords(QStringView text, std::vector<int32_t>& ids) const;
    const AddedToken* addedToken(int32_t id) const;

    std::unique_ptr<BytePairModel> m_model;
    std::unique_ptr<PreTokenizer> m_preTokenizer;
    std::vector<NormalizerStep> m_normalizations;
    std::vector<AddedToken> m_addedTokens;
    QHash<QString, int32_t> m_addedIdOfContent;
    std::vector<int32_t> m_addedIndexOfId; // by id: index into m_addedTokens or -1
    TokenTrie m_rawTrie;                   // added tokens matched before normalization
    TokenTrie m_normalizedTrie;            // added tokens matched in normalized text
    int32_t m_vocabSize = 0;
};
