#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Small tokenizer.json files in the real format for tests: a byte-level BPE
// vocabulary whose ids 0..255 are the bytes themselves, then one entry per
// merge (ids 256 and up, in merge order), plus added tokens.
namespace TinyTokenizer {

// The split pattern of the Llama 3 tokenizer.
QString llama3Pattern();

struct Vocabulary {
    QList<QPair<QString, QString>> merges; // plain text, e.g. {"h", "e"}
    QJsonArray addedTokens;                // see addedToken()
    QJsonValue normalizer;                 // null, or e.g. {"type": "NFC"}
    QString pattern = llama3Pattern();
    bool ignoreMerges = false;
};

QJsonObject addedToken(int id, const QString& content, bool special, bool lstrip = false,
                       bool rstrip = false, bool singleWord = false, bool normalized = false);

QJsonObject document(const Vocabulary& vocabulary);
QByteArray json(const Vocabulary& vocabulary);

// Ids of the merged entries: 256 + index in Vocabulary::merges.
inline int mergedId(int index) {
    return 256 + index;
}

// A tokenizer with the control tokens of the Llama 3 format (ids 1000-1003:
// begin_of_text, start_header_id, end_header_id, eot_id; 1004 end_of_text).
QByteArray llama3Json();
// A tokenizer with ChatML's control tokens (ids 2000 endoftext, 2001 im_start,
// 2002 im_end), NFC like Qwen2.
QByteArray chatmlJson();

// A tokenizer of the family of `modelType` ("llama": Llama 3 control tokens;
// "gemma…": Gemma's pieces with byte fallback, <pad> <eos> <bos> <unk> at
// 0-3, then the turn markers of Gemma 2/3 or of Gemma 4, then "\n";
// otherwise ChatML, NFC) in which every id below `reachableIds` stands for
// whole characters: ids 0..127 are the ASCII bytes, then one token per
// distinct non-ASCII character of `texts`, then the control tokens. The bytes
// 0x80..0xFF and the partial characters that merges pass through get ids
// above. A model whose vocabulary ends at `reachableIds` can therefore encode
// those texts and never produce a broken character.
struct WholeCharacters {
    QByteArray json;
    int reachableIds = 0;
    int endOfTextId = -1; // <|end_of_text|>, <|endoftext|> or <eos>
};
WholeCharacters wholeCharactersJson(const QString& modelType, const QStringList& texts);

} // namespace TinyTokenizer
