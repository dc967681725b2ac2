#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <QJsonValue>
#include <QRegularExpression>
#include <QString>

// The pre-tokenizer of a tokenizer.json: cuts normalized text into words with
// the model's own split pattern before BPE sees them. Supports what byte-level
// BPE families use: "Split" by a regex (behaviour "Isolated" or "Removed"),
// "ByteLevel" (with or without its GPT-2 pattern) and "Sequence" of these;
// for SentencePiece-style vocabularies also none, or "Split" with behaviour
// "MergedWithPrevious".
class PreTokenizer {
public:
    // On failure returns null and sets `error`.
    // A byte-level vocabulary needs the ByteLevel step; a vocabulary of
    // pieces (`pieces`) must not have it and may have no pre-tokenizer.
    static std::unique_ptr<PreTokenizer> fromJson(const QJsonValue& value, bool pieces,
                                                  QString* error);

    // Calls `onWord` with the UTF-8 bytes of each word of `text`, in order.
    void split(QStringView text, const std::function<void(std::string_view)>& onWord) const;

    // The pattern syntax of tokenizer.json (Oniguruma's) in the form PCRE2
    // reads. The two agree on everything these files use (\p{..} classes,
    // lookahead, possessive quantifiers, inline flags) except \h, which is a
    // hex digit there and horizontal space here.
    static QString toPcrePattern(const QString& pattern);

private:
    struct Step {
        enum Kind { isolate, remove, mergeWithPrevious, byteLevel };
        Kind kind = isolate;
        QRegularExpression regex; // empty for byteLevel without its pattern
        bool addPrefixSpace = false;
    };
    static bool appendSteps(const QJsonObject& json, std::vector<Step>& steps, QString* error);
    static void splitBy(const QRegularExpression& regex, Step::Kind kind, QStringView piece,
                        std::vector<QStringView>& out);

    std::vector<Step> m_steps;
};
