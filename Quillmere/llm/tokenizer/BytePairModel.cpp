/*
 * Builds the vocabulary and merge tables from the tokenizer's JSON and turns words into token ids
 * with them. Loading brings each vocabulary entry and both halves of each merge to one key form,
 * so that encoding can look up raw pieces of the input word. Encoding tries the whole word if
 * merges may be ignored, then the cache, and only then runs the merge loop over a linked list of
 * symbols. The tables do not change after loading; the cache does, under its own mutex.
 */
#include "llm/tokenizer/BytePairModel.h"

#include <algorithm>
#include <queue>
#include <utility>

#include <QJsonArray>

#include "llm/tokenizer/ByteLevel.h"

namespace {

// Together these bound the cache: at most 50000 words of at most 256 bytes each. Longer words are
// merged anew each time.
constexpr size_t kCacheCapacity = 50000;
constexpr size_t kMaxCachedWordLength = 256;

void fail(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// A byte-level entry's bytes: its byte-level characters decoded, or its UTF-8
// text where an entry is not in the byte-level alphabet (such an entry can
// never come out of byte-level input, but still decodes sensibly).
std::string entryBytes(const QString& entry) {
    if (auto bytes = ByteLevel::toBytes(entry))
        return std::move(*bytes);
    return entry.toStdString();
}

// The byte of a byte-fallback entry "<0xNN>", or -1.
int fallbackByte(const QString& entry) {
    // Exactly six characters are accepted, so "<0x0A>" gives 10, while "<0xA>" is an ordinary
    // entry. Digits that are not hexadecimal leave `ok` false and also give -1.
    if (entry.size() != 6 || !entry.startsWith(QLatin1String("<0x")) ||
        entry.back() != QLatin1Char('>'))
        return -1;
    bool ok = false;
    const int value = entry.mid(3, 2).toInt(&ok, 16);
    return ok ? value : -1;
}

// What a piece stands for in text: "▁" is a space, <0xNN> the byte NN.
std::string pieceBytes(const QString& entry) {
    if (const int byte = fallbackByte(entry); byte >= 0)
        return std::string(1, char(byte));
    QString text = entry;
    text.replace(QChar(0x2581), QLatin1Char(' '));
    return text.toStdString();
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t utf8Length(uint8_t lead) {
    // The tests run from the highest lead bytes down. 0xF8 and above fail the first and get 1 from
    // the second; continuation bytes, 0x80 to 0xBF, reach the last line. For example 0xE2 gives 3.
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

} // namespace

std::unique_ptr<BytePairModel> BytePairModel::fromJson(const QJsonObject& model, QString* error) {
    const QString type = model.value(QStringLiteral("type")).toString(QStringLiteral("BPE"));
    if (type != QStringLiteral("BPE")) {
        fail(error, QStringLiteral("不支持的分词模型类型: %1").arg(type));
        return nullptr;
    }
    // A merged entry is looked up as the plain concatenation of its halves, which a prefix or
    // suffix would break. Absent, null and empty settings are harmless and pass.
    for (const char* key : {"continuing_subword_prefix", "end_of_word_suffix"}) {
        const QJsonValue value = model.value(QLatin1String(key));
        if (!value.isNull() && !value.isUndefined() && !value.toString().isEmpty()) {
            fail(error, QStringLiteral("不支持的分词模型设置: %1").arg(QLatin1String(key)));
            return nullptr;
        }
    }

    const QJsonValue vocabValue = model.value(QStringLiteral("vocab"));
    if (!vocabValue.isObject() || vocabValue.toObject().isEmpty()) {
        fail(error, QStringLiteral("tokenizer.json 缺少词表 (model.vocab)"));
        return nullptr;
    }
    const QJsonObject vocab = vocabValue.toObject();

    auto result = std::unique_ptr<BytePairModel>(new BytePairModel);
    result->m_ignoreMerges = model.value(QStringLiteral("ignore_merges")).toBool(false);
    result->m_byteFallback = model.value(QStringLiteral("byte_fallback")).toBool(false);
    result->m_fuseUnknown = model.value(QStringLiteral("fuse_unk")).toBool(false);
    // 0 is a valid id, so a byte without a fallback entry has to be marked with -1.
    result->m_fallbackIdOfByte.fill(-1);
    result->m_idOfBytes.reserve(size_t(vocab.size()));
    for (auto it = vocab.constBegin(); it != vocab.constEnd(); ++it) {
        const double number = it.value().toDouble(-1);
        // The range tests come before the conversion to int32_t, which is undefined for values
        // that do not fit. The last test refuses fractions: 3.5 differs from 3. The highest id
        // accepted is 4194303, which also bounds the resize below.
        if (!it.value().isDouble() || number < 0 || number >= kMaxId || number != int32_t(number)) {
            fail(error, QStringLiteral("tokenizer.json 词表中的编号无效: %1").arg(it.key()));
            return nullptr;
        }
        const auto id = int32_t(number);
        std::string key = result->keyOf(it.key());
        if (size_t(id) >= result->m_bytesOfId.size())
            result->m_bytesOfId.resize(size_t(id) + 1);
        // Where several entries share an id, the first with bytes to give decides what the id
        // decodes to. The others can still be found by their keys when encoding.
        if (result->m_bytesOfId[size_t(id)].empty())
            result->m_bytesOfId[size_t(id)] = result->m_byteFallback ? pieceBytes(it.key()) : key;
        if (result->m_byteFallback) {
            if (const int byte = fallbackByte(it.key()); byte >= 0)
                result->m_fallbackIdOfByte[size_t(byte)] = id;
        }
        // emplace keeps the first id when two entries come to the same key: in a byte-level
        // vocabulary, U+0120 and a plain space both give the byte 0x20. The key is moved from
        // here, so its other uses have to come earlier.
        result->m_idOfBytes.emplace(std::move(key), id);
    }
    // Needs the complete vocabulary, so it follows the loop. Bytes without an entry of their own
    // get -1.
    for (int b = 0; b < 256; ++b)
        result->m_idOfByte[size_t(b)] = result->idOf(std::string(1, char(b)));
    const QJsonValue unknown = model.value(QStringLiteral("unk_token"));
    if (unknown.isString())
        result->m_unknownId = result->idOfEntry(unknown.toString());

    const QJsonValue mergesValue = model.value(QStringLiteral("merges"));
    if (!mergesValue.isArray() && !mergesValue.isUndefined() && !mergesValue.isNull()) {
        fail(error, QStringLiteral("tokenizer.json 的 merges 不是列表"));
        return nullptr;
    }
    // Absent or null merges become an empty list here, which leaves words as their first symbols.
    const QJsonArray merges = mergesValue.toArray();
    result->m_merges.reserve(size_t(merges.size()));
    for (qsizetype rank = 0; rank < merges.size(); ++rank) {
        // Two forms exist: "left right" and ["left", "right"].
        const QJsonValue merge = merges.at(rank);
        QString left, right;
        if (merge.isString()) {
            const QString text = merge.toString();
            const qsizetype space = text.indexOf(QLatin1Char(' '));
            // Just one space is allowed, and not in front. "a b" splits into "a" and "b"; " b" and
            // "a b c" leave both halves empty and "a " leaves the right one empty, so all three
            // fail the check below.
            if (space > 0 && text.indexOf(QLatin1Char(' '), space + 1) < 0) {
                left = text.left(space);
                right = text.mid(space + 1);
            }
        } else if (merge.isArray() && merge.toArray().size() == 2 &&
                   merge.toArray().at(0).isString() && merge.toArray().at(1).isString()) {
            left = merge.toArray().at(0).toString();
            right = merge.toArray().at(1).toString();
        }
        if (left.isEmpty() || right.isEmpty()) {
            fail(error, QStringLiteral("tokenizer.json 的 merges 第 %1 项格式无效").arg(rank + 1));
            return nullptr;
        }
        const std::string leftBytes = result->keyOf(left);
        const std::string rightBytes = result->keyOf(right);
        const int32_t leftId = result->idOf(leftBytes);
        const int32_t rightId = result->idOf(rightBytes);
        // The result of a merge is not named in the file: it is the entry whose key is both halves
        // joined. Since all three ids must exist, the merge loop can use mergedId unchecked.
        const int32_t mergedId = result->idOf(leftBytes + rightBytes);
        if (leftId < 0 || rightId < 0 || mergedId < 0) {
            fail(error, QStringLiteral("tokenizer.json 的 merges 第 %1 项引用了词表中没有的词元")
                            .arg(rank + 1));
            return nullptr;
        }
        // A repeated pair keeps its last rank, as the reference library does.
        result->m_merges[pairKey(leftId, rightId)] = Merge{int32_t(rank), mergedId};
    }
    return result;
}

int32_t BytePairModel::idOf(std::string_view key) const {
    const auto it = m_idOfBytes.find(key);
    return it == m_idOfBytes.end() ? -1 : it->second;
}

std::string BytePairModel::keyOf(const QString& entry) const {
    // Vocabulary, merges and idOfEntry all go through this one conversion; if one of them
    // differed, its lookups would miss.
    return m_byteFallback ? entry.toStdString() : entryBytes(entry);
}

int32_t BytePairModel::idOfEntry(const QString& entry) const {
    return idOf(keyOf(entry));
}

// The first symbols of a word of pieces: one per character that has an entry;
// else one <0xNN> per byte, or (without those) the unknown token, repeats of
// which are fused into one when the model says so.
template <typename Push>
void BytePairModel::pieceSymbols(std::string_view word, Push&& push) const {
    bool lastUnknown = false;
    for (size_t i = 0; i < word.size();) {
        // A sequence cut off by the end of the word is clamped to what is left: a lead byte 0xE4
        // with one byte after it gives a length of 2, not 3.
        const size_t length = std::min(utf8Length(uint8_t(word[i])), word.size() - i);
        const std::string_view character = word.substr(i, length);
        i += length;
        if (const int32_t id = idOf(character); id >= 0) {
            push(id);
            lastUnknown = false;
            continue;
        }
        // Checked for the whole character before anything is pushed, so a character is never half
        // spelled out in byte tokens.
        const bool allBytes = std::all_of(character.begin(), character.end(), [&](char byte) {
            return m_fallbackIdOfByte[uint8_t(byte)] >= 0;
        });
        if (m_byteFallback && allBytes) {
            for (const char byte : character)
                push(m_fallbackIdOfByte[uint8_t(byte)]);
            lastUnknown = false;
            continue;
        }
        // Without an unknown token the character is dropped. With fusing, three missing characters
        // in a row push the id once; any known symbol between them resets the run.
        if (m_unknownId < 0 || (m_fuseUnknown && lastUnknown))
            continue;
        push(m_unknownId);
        lastUnknown = true;
    }
}

const std::string& BytePairModel::bytesOf(int32_t id) const {
    // A static empty string gives the returned reference something lasting to refer to.
    static const std::string none;
    if (id < 0 || size_t(id) >= m_bytesOfId.size())
        return none;
    return m_bytesOfId[size_t(id)];
}

void BytePairModel::encodeWord(std::string_view word, std::vector<int32_t>& ids) const {
    if (word.empty())
        return;
    // An entry for the whole word wins over the merges here; a word without one goes on to them as
    // usual.
    if (m_ignoreMerges) {
        if (const int32_t whole = idOf(word); whole >= 0) {
            ids.push_back(whole);
            return;
        }
    }
    const bool cacheable = word.size() <= kMaxCachedWordLength;
    if (cacheable) {
        // The lock covers only the lookup and, later, the insertion, so threads do not wait for
        // each other's merging. Two may merge the same new word at once; both get the same ids,
        // and the second emplace changes nothing.
        std::lock_guard lock(m_cacheMutex);
        if (const auto it = m_cache.find(std::string(word)); it != m_cache.end()) {
            ids.insert(ids.end(), it->second.begin(), it->second.end());
            return;
        }
    }
    // `ids` may already hold the tokens of earlier words, so only what is appended from here on
    // belongs in the cache.
    const size_t start = ids.size();
    mergeWord(word, ids);
    if (cacheable) {
        std::lock_guard lock(m_cacheMutex);
        // A full cache is emptied at once instead of tracking which words are old; later words
        // fill it again.
        if (m_cache.size() >= kCacheCapacity)
            m_cache.clear();
        m_cache.emplace(std::string(word),
                        std::vector<int32_t>(ids.begin() + std::ptrdiff_t(start), ids.end()));
    }
}

// The reference library's merge loop: a queue of candidate merges ordered by
// rank, then position; a candidate whose symbols changed meanwhile is dropped.
void BytePairModel::mergeWord(std::string_view word, std::vector<int32_t>& ids) const {
    // A node of a doubly linked list kept in a vector, with indices as links and -1 at either end.
    // A merge keeps the left node and marks the right one dead, so positions held by queued
    // candidates stay valid.
    struct Symbol {
        int32_t id;
        int prev;
        int next;
        bool alive;
    };
    // With std::greater the priority queue puts the smallest candidate on top: the lowest rank,
    // and among equal ranks the leftmost position.
    struct Candidate {
        int32_t rank;
        int position;
        int32_t mergedId;
        bool operator>(const Candidate& other) const {
            return rank != other.rank ? rank > other.rank : position > other.position;
        }
    };

    std::vector<Symbol> symbols;
    symbols.reserve(word.size());
    const auto push = [&](int32_t id) {
        const int index = int(symbols.size());
        symbols.push_back(Symbol{id, index - 1, index + 1, true});
    };
    if (m_byteFallback) {
        pieceSymbols(word, push);
    } else {
        for (const char byte : word) {
            const int32_t id = m_idOfByte[uint8_t(byte)];
            // No entry and no unknown token: the byte is dropped, as by the reference.
            if (id >= 0)
                push(id);
        }
    }
    if (symbols.empty())
        return;
    // push linked each symbol to the index after it, which does not exist for the last one.
    symbols.back().next = -1;

    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    const auto consider = [&](int position) {
        const int next = symbols[size_t(position)].next;
        if (next < 0)
            return;
        const auto it =
            m_merges.find(pairKey(symbols[size_t(position)].id, symbols[size_t(next)].id));
        if (it != m_merges.end())
            queue.push(Candidate{it->second.rank, position, it->second.mergedId});
    };
    for (int i = 0; i + 1 < int(symbols.size()); ++i)
        consider(i);

    while (!queue.empty()) {
        const Candidate top = queue.top();
        queue.pop();
        Symbol& current = symbols[size_t(top.position)];
        if (!current.alive || current.next < 0)
            continue;
        const Symbol& right = symbols[size_t(current.next)];
        // The pair may have changed since it was queued, so it is looked up again. Take "abc" with
        // merges "b c" (rank 0) and "a b" (rank 1): b and c join first, then the queued "a b"
        // finds a followed by bc, does not match and is dropped, leaving a and bc.
        const auto it = m_merges.find(pairKey(current.id, right.id));
        if (it == m_merges.end() || it->second.mergedId != top.mergedId)
            continue;

        // Remembered before `current.next` is overwritten, as the swallowed symbol still has to be
        // marked dead.
        const int removed = current.next;
        current.id = top.mergedId;
        current.next = right.next;
        symbols[size_t(removed)].alive = false;
        if (current.next >= 0)
            symbols[size_t(current.next)].prev = top.position;

        // The new symbol can form a pair on either side, and neither pair was in the queue before.
        if (current.prev >= 0)
            consider(current.prev);
        consider(top.position);
    }

    // A merged symbol stays at its left half's index, so index order is still text order.
    for (const Symbol& symbol : symbols) {
        if (symbol.alive)
            ids.push_back(symbol.id);
    }
}
