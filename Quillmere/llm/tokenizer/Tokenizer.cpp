/*
 * Loads a tokenizer.json and converts text to token ids and back. Loading has a fixed order: the
 * model comes first because the pre-tokenizer check and the id range depend on it, and the
 * normalizer comes before the added tokens because some of those are normalized on entry. Encoding
 * cuts out the added tokens matched in raw text, normalizes the rest, cuts out those matched in
 * normalized text, and passes what remains through the pre-tokenizer to the BPE model. The stages
 * append to one id list, so each must finish a stretch of text before the next token is added.
 * Decoding looks an id up among the added tokens first and then in the model.
 */
#include "llm/tokenizer/Tokenizer.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "llm/tokenizer/ByteLevel.h"
#include "llm/tokenizer/BytePairModel.h"
#include "llm/tokenizer/PreTokenizer.h"

namespace {

// Several times the largest tokenizer.json a model ships; far more is no tokenizer.
constexpr qint64 kMaxFileSize = 256 * 1024 * 1024;

void fail(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// A lone surrogate would make the regex engine reject the whole text; the
// reference library sees such text as U+FFFD too.
QString withoutLoneSurrogates(QStringView text) {
    // Stays null until the first lone surrogate is found; a null string at the end means the text
    // can be returned as it is. One unit replaces one unit, so indexes in `text` and `clean` stay
    // the same, and neighbours are checked in the unchanged input.
    QString clean;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        bool lone = false;
        if (c.isHighSurrogate())
            lone = i + 1 >= text.size() || !text[i + 1].isLowSurrogate();
        else if (c.isLowSurrogate())
            lone = i == 0 || !text[i - 1].isHighSurrogate();
        if (lone && clean.isNull())
            clean = text.toString();
        if (lone)
            clean[i] = QChar::ReplacementCharacter;
    }
    return clean.isNull() ? text.toString() : clean;
}

// Decides whether a "single_word" token stands alone. The underscore counts as part of a word, so
// such a token directly beside `_` is left as text.
bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

} // namespace

Tokenizer::Tokenizer() = default;
Tokenizer::~Tokenizer() = default;

std::unique_ptr<Tokenizer> Tokenizer::load(const QString& modelDir, QString* error) {
    QFile file(modelDir + QStringLiteral("/tokenizer.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("无法读取 tokenizer.json: %1").arg(file.errorString()));
        return nullptr;
    }
    // Checked before readAll, so that an oversized file is not pulled into memory first.
    if (file.size() > kMaxFileSize) {
        fail(error, QStringLiteral("tokenizer.json 过大"));
        return nullptr;
    }
    return fromJson(file.readAll(), error);
}

// Qt's JSON reader drops a U+FEFF that starts a string (it takes it for a
// byte order mark), and vocabularies hold such entries (Gemma's "\ufeff"):
// written as an escape, it is kept.
static QByteArray withEscapedByteOrderMarks(const QByteArray& json) {
    static const QByteArray mark("\xEF\xBB\xBF");
    if (!json.contains(mark))
        return json;
    // A mark at the very start of the file lies outside any string, where an escape would be
    // invalid JSON, so it is cut off instead of rewritten.
    QByteArray escaped = json.startsWith(mark) ? json.mid(mark.size()) : json;
    return escaped.replace(mark, QByteArrayLiteral("\\ufeff"));
}

std::unique_ptr<Tokenizer> Tokenizer::fromJson(const QByteArray& json, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(withEscapedByteOrderMarks(json), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        fail(error, QStringLiteral("tokenizer.json 无法解析: %1 (偏移 %2)")
                        .arg(parseError.errorString())
                        .arg(parseError.offset));
        return nullptr;
    }
    if (!document.isObject()) {
        fail(error, QStringLiteral("tokenizer.json 不是 JSON 对象"));
        return nullptr;
    }
    const QJsonObject root = document.object();
    if (!root.value(QStringLiteral("model")).isObject()) {
        fail(error, QStringLiteral("tokenizer.json 缺少 model"));
        return nullptr;
    }

    auto tokenizer = std::unique_ptr<Tokenizer>(new Tokenizer);
    tokenizer->m_model =
        BytePairModel::fromJson(root.value(QStringLiteral("model")).toObject(), error);
    if (!tokenizer->m_model)
        return nullptr;
    // The model's kind of vocabulary decides whether a ByteLevel step is required or refused.
    tokenizer->m_preTokenizer =
        PreTokenizer::fromJson(root.value(QStringLiteral("pre_tokenizer")),
                               tokenizer->m_model->hasPieceVocabulary(), error);
    if (!tokenizer->m_preTokenizer)
        return nullptr;
    if (!tokenizer->readNormalizer(root.value(QStringLiteral("normalizer")), error))
        return nullptr;
    if (!tokenizer->readAddedTokens(root.value(QStringLiteral("added_tokens")), error))
        return nullptr;
    return tokenizer;
}

// Flattens the normalizer into m_normalizations in JSON order, the order in which normalize
// applies it. An absent normalizer is valid and adds no step.
bool Tokenizer::readNormalizer(const QJsonValue& value, QString* error) {
    if (value.isNull() || value.isUndefined())
        return true;
    const QJsonObject json = value.toObject();
    const QString type = json.value(QStringLiteral("type")).toString();
    if (type == QStringLiteral("Sequence")) {
        const QJsonValue list = json.value(QStringLiteral("normalizers"));
        if (!list.isArray()) {
            fail(error, QStringLiteral("tokenizer.json 的规范化器序列格式无效"));
            return false;
        }
        for (const QJsonValue& item : list.toArray()) {
            // An item that is not an object is replaced by an empty one, so that it fails as an
            // unknown type. Passed on as it is, a null item would be accepted as "no normalizer".
            if (!readNormalizer(item.isObject() ? item : QJsonValue(QJsonObject()), error))
                return false;
        }
        return true;
    }
    if (type == QStringLiteral("Replace")) {
        // Only a plain text pattern (Gemma's " " → "▁"); a regex would need
        // the reference's own regex dialect.
        const QJsonValue from =
            json.value(QStringLiteral("pattern")).toObject().value(QStringLiteral("String"));
        const QJsonValue to = json.value(QStringLiteral("content"));
        // The pattern must not be empty but the content may be: the step then deletes what it
        // matches.
        if (!from.isString() || from.toString().isEmpty() || !to.isString()) {
            fail(error, QStringLiteral("不支持的规范化器设置: Replace"));
            return false;
        }
        m_normalizations.push_back({Normalization::replace, from.toString(), to.toString()});
        return true;
    }
    static const QHash<QString, Normalization> forms{{QStringLiteral("NFC"), Normalization::nfc},
                                                     {QStringLiteral("NFD"), Normalization::nfd},
                                                     {QStringLiteral("NFKC"), Normalization::nfkc},
                                                     {QStringLiteral("NFKD"), Normalization::nfkd}};
    const auto form = forms.constFind(type);
    // `type` is empty when the value is no object or has no type string; the message then shows
    // "?".
    if (form == forms.constEnd()) {
        fail(error, QStringLiteral("不支持的规范化器: %1")
                        .arg(type.isEmpty() ? QStringLiteral("?") : type));
        return false;
    }
    m_normalizations.push_back({*form, {}, {}});
    return true;
}

// Works in two passes: the first checks the entries and finds the highest id, the second fills the
// lookup tables, whose size depends on it. With a model limit of 1000 and an added token of id
// 1005, m_vocabSize becomes 1006, and ids 1000 to 1004 simply have no added token unless listed
// too.
bool Tokenizer::readAddedTokens(const QJsonValue& value, QString* error) {
    m_vocabSize = m_model->idLimit();
    if (!value.isArray() && !value.isNull() && !value.isUndefined()) {
        fail(error, QStringLiteral("tokenizer.json 的 added_tokens 不是列表"));
        return false;
    }
    const QJsonArray list = value.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject json = list.at(i).toObject();
        const QJsonValue idValue = json.value(QStringLiteral("id"));
        const double number = idValue.toDouble(-1);
        AddedToken token;
        token.content = json.value(QStringLiteral("content")).toString();
        // JSON numbers arrive as doubles. The range is tested before the cast, because converting
        // a double that does not fit is undefined; the comparison after it rejects fractions such
        // as 5.5. A missing id became -1 above and fails too.
        if (!idValue.isDouble() || number < 0 || number >= BytePairModel::kMaxId ||
            number != int32_t(number) || token.content.isEmpty()) {
            fail(error,
                 QStringLiteral("tokenizer.json 的 added_tokens 第 %1 项格式无效").arg(i + 1));
            return false;
        }
        token.id = int32_t(number);
        token.special = json.value(QStringLiteral("special")).toBool(false);
        token.singleWord = json.value(QStringLiteral("single_word")).toBool(false);
        token.lstrip = json.value(QStringLiteral("lstrip")).toBool(false);
        token.rstrip = json.value(QStringLiteral("rstrip")).toBool(false);
        // Without the key, special tokens are matched in raw text and the others in normalized
        // text.
        token.normalized = json.value(QStringLiteral("normalized")).toBool(!token.special);
        m_vocabSize = std::max(m_vocabSize, token.id + 1);
        m_addedTokens.push_back(std::move(token));
    }

    // -1 marks an id that belongs to no added token; addedToken relies on it.
    m_addedIndexOfId.assign(size_t(m_vocabSize), -1);
    for (int index = 0; index < int(m_addedTokens.size()); ++index) {
        const AddedToken& token = m_addedTokens[size_t(index)];
        m_addedIndexOfId[size_t(token.id)] = index;
        m_addedIdOfContent.insert(token.content, token.id);
        // Tokens marked "normalized" are looked for in normalized text, so
        // their own text is normalized the same way.
        if (token.normalized)
            m_normalizedTrie.insert(normalize(token.content), index);
        else
            m_rawTrie.insert(token.content, index);
    }
    return true;
}

// Walks from the root, node 0, one UTF-16 unit at a time and creates the nodes that are missing.
// Children are stored as indexes into `nodes`, which stay valid when that vector grows.
void Tokenizer::TokenTrie::insert(QStringView text, int token) {
    int node = 0;
    for (const QChar c : text) {
        auto& children = nodes[size_t(node)].children;
        const auto it = std::find_if(children.begin(), children.end(),
                                     [&](const auto& child) { return child.first == c.unicode(); });
        if (it != children.end()) {
            node = it->second;
        } else {
            const int created = int(nodes.size());
            // The link must be written before `nodes` grows: emplace_back on `nodes` may
            // reallocate it and leave the `children` reference dangling.
            children.emplace_back(c.unicode(), created);
            nodes.emplace_back();
            node = created;
        }
    }
    if (nodes[size_t(node)].token < 0) // the first of two equal texts wins
        nodes[size_t(node)].token = token;
}

// Returns the index into m_addedTokens and the length in UTF-16 units of the longest token
// starting at `position`. With tokens "ab" and "abcd", the text "abcx" is followed as far as
// "abc", fails at "x" and gives "ab" with length 2.
std::optional<std::pair<int, qsizetype>> Tokenizer::TokenTrie::longestAt(QStringView text,
                                                                         qsizetype position) const {
    std::optional<std::pair<int, qsizetype>> best;
    int node = 0;
    for (qsizetype i = position; i < text.size(); ++i) {
        const auto& children = nodes[size_t(node)].children;
        const auto it = std::find_if(children.begin(), children.end(), [&](const auto& child) {
            return child.first == text[i].unicode();
        });
        if (it == children.end())
            break;
        node = it->second;
        // Tested after the step to a child, so the root is not considered and a reported length is
        // at least 1. splitOnAddedTokens needs this to move forward on each match.
        if (nodes[size_t(node)].token >= 0)
            best = std::make_pair(nodes[size_t(node)].token, i + 1 - position);
    }
    return best;
}

// Each step works on the result of the one before, so their order matters. With the single step "
// " → "▁", "a b" becomes "a▁b".
QString Tokenizer::normalize(QStringView text) const {
    QString result = text.toString();
    for (const NormalizerStep& step : m_normalizations) {
        switch (step.form) {
        case Normalization::none:
            break;
        case Normalization::replace:
            result.replace(step.from, step.to);
            break;
        case Normalization::nfc:
            result = result.normalized(QString::NormalizationForm_C);
            break;
        case Normalization::nfd:
            result = result.normalized(QString::NormalizationForm_D);
            break;
        case Normalization::nfkc:
            result = result.normalized(QString::NormalizationForm_KC);
            break;
        case Normalization::nfkd:
            result = result.normalized(QString::NormalizationForm_KD);
            break;
        }
    }
    return result;
}

// `textStart` is where the text not yet handed out begins, and `i` is the scan position. Text
// between tokens goes to onText, which must append its ids to the same `ids` to keep them in text
// order.
template <typename OnText>
void Tokenizer::splitOnAddedTokens(const TokenTrie& trie, QStringView text, OnText&& onText,
                                   std::vector<int32_t>& ids) const {
    qsizetype textStart = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const auto found = trie.longestAt(text, i);
        if (!found) {
            ++i;
            continue;
        }
        const AddedToken& token = m_addedTokens[size_t(found->first)];
        qsizetype start = i;
        qsizetype end = i + found->second;
        if (token.singleWord && ((start > 0 && isWordCharacter(text[start - 1])) ||
                                 (end < text.size() && isWordCharacter(text[end])))) {
            // textStart stays where it is, so the refused match becomes part of the surrounding
            // text run.
            i = end; // inside a word: stays text
            continue;
        }
        // Stripped whitespace is swallowed by the token and gets no id, so decoding does not bring
        // it back. With both flags set, "a <x> b" yields "a", the token and "b". The bound at
        // textStart keeps the left side from reaching into what an earlier token already took.
        if (token.lstrip) {
            while (start > textStart && text[start - 1].isSpace())
                --start;
        }
        if (token.rstrip) {
            while (end < text.size() && text[end].isSpace())
                ++end;
        }
        // The text before the token has to be encoded before the token's id is pushed, or the ids
        // would come out in the wrong order.
        if (start > textStart)
            onText(text.sliced(textStart, start - textStart));
        ids.push_back(token.id);
        textStart = end;
        i = end;
    }
    if (textStart < text.size())
        onText(text.sliced(textStart));
}

// Unless `added` is AddedTokens::match, both tries are bypassed and a control token written in the
// text is encoded like any other characters.
std::vector<int32_t> Tokenizer::encode(QStringView text, AddedTokens added) const {
    std::vector<int32_t> ids;
    // A guess that saves reallocations, not a limit: 300 units reserve room for 108 ids.
    ids.reserve(size_t(text.size() / 3 + 8));
    const QString clean = withoutLoneSurrogates(text);
    if (added == AddedTokens::match && !m_rawTrie.isEmpty()) {
        splitOnAddedTokens(
            m_rawTrie, clean, [&](QStringView piece) { encodeNormalized(piece, added, ids); }, ids);
    } else {
        encodeNormalized(clean, added, ids);
    }
    return ids;
}

// Receives one stretch between raw tokens at a time, so normalization cannot combine characters
// across such a token.
void Tokenizer::encodeNormalized(QStringView text, AddedTokens added,
                                 std::vector<int32_t>& ids) const {
    // `normalized` owns the characters `view` points to and has to live as long as it. Without
    // normalizer steps the view refers to the input directly, which saves a copy.
    const QString normalized = m_normalizations.empty() ? QString() : normalize(text);
    const QStringView view = m_normalizations.empty() ? text : QStringView(normalized);
    if (added == AddedTokens::match && !m_normalizedTrie.isEmpty()) {
        splitOnAddedTokens(
            m_normalizedTrie, view, [&](QStringView piece) { encodeWords(piece, ids); }, ids);
    } else {
        encodeWords(view, ids);
    }
}

// The words arrive one after another within this call, so their ids follow the order of the text.
void Tokenizer::encodeWords(QStringView text, std::vector<int32_t>& ids) const {
    m_preTokenizer->split(text, [&](std::string_view word) { m_model->encodeWord(word, ids); });
}

// Negative ids and ids beyond the table give null instead of an out-of-range read. The pointer
// refers to an element of m_addedTokens and would dangle if that vector grew, which happens here
// only during loading.
const Tokenizer::AddedToken* Tokenizer::addedToken(int32_t id) const {
    if (id < 0 || size_t(id) >= m_addedIndexOfId.size() || m_addedIndexOfId[size_t(id)] < 0)
        return nullptr;
    return &m_addedTokens[size_t(m_addedIndexOfId[size_t(id)])];
}

// An added token takes precedence over a model entry with the same text.
std::optional<int32_t> Tokenizer::tokenId(const QString& token) const {
    if (const auto it = m_addedIdOfContent.constFind(token); it != m_addedIdOfContent.constEnd())
        return *it;
    const int32_t id = m_model->idOfEntry(token);
    if (id < 0)
        return std::nullopt;
    return id;
}

// The result may be part of a character, since a token can end in the middle of a UTF-8 sequence.
// Join the bytes of neighbouring tokens before turning them into text.
QByteArray Tokenizer::tokenBytes(int32_t id) const {
    if (const AddedToken* token = addedToken(id)) {
        // Pieces decode "▁" as a space, in added tokens too (not in control tokens).
        if (m_model->hasPieceVocabulary() && !token->special)
            return QString(token->content).replace(QChar(0x2581), QLatin1Char(' ')).toUtf8();
        return token->content.toUtf8();
    }
    const std::string& bytes = m_model->bytesOf(id);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// False for ordinary model entries and for added tokens without the "special" flag.
// StreamingDetokenizer uses this to decide what it hides.
bool Tokenizer::isSpecial(int32_t id) const {
    const AddedToken* token = addedToken(id);
    return token && token->special;
}

// The bytes of all ids are joined before the conversion: "中" takes three bytes that may be spread
// over several tokens, and converting each alone would give U+FFFD. Unlike StreamingDetokenizer,
// this keeps special tokens in the output.
QString Tokenizer::decode(const std::vector<int32_t>& ids) const {
    QByteArray bytes;
    for (const int32_t id : ids)
        bytes += tokenBytes(id);
    return QString::fromUtf8(bytes);
}
