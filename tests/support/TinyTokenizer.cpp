/*
 * Builds small tokenizer JSON documents for tests. document() turns a Vocabulary into a byte-level
 * BPE tokenizer with one token per byte, one per distinct merge result, and the added tokens under
 * the ids the caller chose; llama3Json() and chatmlJson() fill in such a Vocabulary.
 * wholeCharactersJson() does its own numbering: ids below reachableIds stand for whole characters
 * or added tokens, and byte fragments come after them. For Gemma it hands over to gemmaPieces(),
 * which writes a different document form without document().
 */
#include "TinyTokenizer.h"

#include <QJsonDocument>

#include "llm/tokenizer/ByteLevel.h"

namespace TinyTokenizer {

namespace {
QString byteLevel(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return ByteLevel::fromBytes(std::string_view(utf8.constData(), size_t(utf8.size())));
}
} // namespace

// Digits are grouped by up to three, so "12345" splits into "123" and "45". In a run of spaces the
// last one goes with the following word: "a  b" gives "a", " " and " b".
QString llama3Pattern() {
    return QStringLiteral(
        R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)");
}

QJsonObject addedToken(int id, const QString& content, bool special, bool lstrip, bool rstrip,
                       bool singleWord, bool normalized) {
    return QJsonObject{{"id", id},          {"content", content}, {"single_word", singleWord},
                       {"lstrip", lstrip},  {"rstrip", rstrip},   {"normalized", normalized},
                       {"special", special}};
}

QJsonObject document(const Vocabulary& vocabulary) {
    QJsonObject vocab;
    for (int b = 0; b < 256; ++b) {
        // Mapped as a raw byte, not through byteLevel(), because a byte from 0x80 up is not valid
        // UTF-8 by itself.
        const char byte = char(b);
        vocab.insert(ByteLevel::fromBytes(std::string_view(&byte, 1)), b);
    }
    QJsonArray merges;
    for (int i = 0; i < vocabulary.merges.size(); ++i) {
        const QString left = byteLevel(vocabulary.merges[i].first);
        const QString right = byteLevel(vocabulary.merges[i].second);
        // A space can separate the halves because the byte-level alphabet writes the space byte as
        // another character.
        merges.append(left + QLatin1Char(' ') + right);
        // Two merges can produce the same text; the token then keeps the id of the earlier one.
        if (!vocab.contains(left + right))
            vocab.insert(left + right, mergedId(i));
    }
    const QJsonObject split{{"type", "Split"},
                            {"pattern", QJsonObject{{"Regex", vocabulary.pattern}}},
                            {"behavior", "Isolated"},
                            {"invert", false}};
    // Its own regex is off because the Split step has already cut the text; this step just maps
    // bytes.
    const QJsonObject byteLevelStep{{"type", "ByteLevel"},
                                    {"add_prefix_space", false},
                                    {"trim_offsets", true},
                                    {"use_regex", false}};
    return QJsonObject{
        {"version", "1.0"},
        {"added_tokens", vocabulary.addedTokens},
        {"normalizer", vocabulary.normalizer},
        {"pre_tokenizer",
         QJsonObject{{"type", "Sequence"}, {"pretokenizers", QJsonArray{split, byteLevelStep}}}},
        {"decoder", QJsonObject{{"type", "ByteLevel"}}},
        {"model", QJsonObject{{"type", "BPE"},
                              {"ignore_merges", vocabulary.ignoreMerges},
                              {"vocab", vocab},
                              {"merges", merges}}},
    };
}

QByteArray json(const Vocabulary& vocabulary) {
    return QJsonDocument(document(vocabulary)).toJson(QJsonDocument::Compact);
}

QByteArray llama3Json() {
    Vocabulary vocabulary;
    // List order is merge rank. "us" + "er" ranks above the merges that make its halves, yet when
    // merges run "user" must first join u + s and e + r before that pair exists.
    vocabulary.merges = {{"h", "i"}, {"\n", "\n"}, {"us", "er"}, {"u", "s"}, {"e", "r"}};
    vocabulary.addedTokens = {
        addedToken(1000, "<|begin_of_text|>", true), addedToken(1001, "<|start_header_id|>", true),
        addedToken(1002, "<|end_header_id|>", true), addedToken(1003, "<|eot_id|>", true),
        addedToken(1004, "<|end_of_text|>", true)};
    vocabulary.ignoreMerges = true;
    return json(vocabulary);
}

QByteArray chatmlJson() {
    Vocabulary vocabulary;
    vocabulary.merges = {{"h", "i"}, {"u", "s"}, {"e", "r"}, {"us", "er"}};
    vocabulary.addedTokens = {addedToken(2000, "<|endoftext|>", true),
                              addedToken(2001, "<|im_start|>", true),
                              addedToken(2002, "<|im_end|>", true)};
    vocabulary.normalizer = QJsonObject{{"type", "NFC"}};
    // Differs from llama3Pattern() in taking digits one at a time, so "123" becomes three pieces.
    vocabulary.pattern = QStringLiteral(
        R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)");
    return json(vocabulary);
}

namespace {

QStringList nonAsciiCharacters(const QStringList& texts) {
    QStringList characters;
    for (const QString& text : texts) {
        for (qsizetype i = 0; i < text.size();) {
            // A character outside the basic plane takes two UTF-16 units and must stay whole, or
            // its halves would be listed as separate characters.
            const qsizetype length = text.at(i).isHighSurrogate() ? 2 : 1;
            const QString character = text.mid(i, length);
            i += length;
            if (character.at(0).unicode() >= 0x80 && !characters.contains(character))
                characters << character;
        }
    }
    return characters;
}

// Gemma's form: pieces with "▁" for a space and byte fallback, no merges.
WholeCharacters gemmaPieces(const QString& modelType, const QStringList& texts) {
    const bool gemma4 = modelType.startsWith(QLatin1String("gemma4"));
    QJsonObject vocab;
    QJsonArray added;
    int next = 0;
    for (const QString& special : {"<pad>", "<eos>", "<bos>", "<unk>"}) {
        // Added tokens appear in both vocab and added_tokens under one id, so next moves on in the
        // second call.
        vocab.insert(special, next);
        added.append(addedToken(next++, special, true));
    }
    const QStringList turns = gemma4 ? QStringList{"<|turn>", "<turn|>"}
                                     : QStringList{"<start_of_turn>", "<end_of_turn>"};
    for (const QString& turn : turns) {
        vocab.insert(turn, next);
        added.append(addedToken(next++, turn, true));
    }
    vocab.insert(QStringLiteral("\n"), next);
    added.append(addedToken(next++, QStringLiteral("\n"), false));
    vocab.insert(QString(QChar(0x2581)), next++);
    // The fixed part is the same for each Gemma form: specials 0-3, turns 4-5, newline 6, "▁" 7,
    // and these 94 characters 8-101. The texts' own characters start at 102.
    for (int c = 0x21; c < 0x7f; ++c)
        vocab.insert(QString(QChar(c)), next++);
    for (const QString& character : nonAsciiCharacters(texts))
        vocab.insert(character, next++);
    WholeCharacters result;
    // Taken before the byte tokens are numbered, so those fall outside the reachable range. Id 1
    // is "<eos>" from the list above.
    result.reachableIds = next;
    result.endOfTextId = 1;
    // Upper-cases the hex digits and then restores the small x: byte 10 goes from "<0x0a>" to
    // "<0X0A>" to "<0x0A>".
    for (int b = 0; b < 256; ++b)
        vocab.insert(QStringLiteral("<0x%1>")
                         .arg(b, 2, 16, QLatin1Char('0'))
                         .toUpper()
                         .replace(QLatin1String("<0X"), QLatin1String("<0x")),
                     next++);
    // The normalizer has replaced each space before the Split step looks for one, so the text
    // stays in one piece, and with no merges each known character remains its own token.
    const QJsonObject root{
        {"version", "1.0"},
        {"added_tokens", added},
        {"normalizer", QJsonObject{{"type", "Replace"},
                                   {"pattern", QJsonObject{{"String", " "}}},
                                   {"content", QString(QChar(0x2581))}}},
        {"pre_tokenizer", QJsonObject{{"type", "Split"},
                                      {"pattern", QJsonObject{{"String", " "}}},
                                      {"behavior", "MergedWithPrevious"},
                                      {"invert", false}}},
        {"decoder", QJsonValue()},
        {"model", QJsonObject{{"type", "BPE"},
                              {"unk_token", "<unk>"},
                              {"fuse_unk", true},
                              {"byte_fallback", true},
                              {"vocab", vocab},
                              {"merges", QJsonArray()}}},
    };
    result.json = QJsonDocument(root).toJson(QJsonDocument::Compact);
    return result;
}

} // namespace

WholeCharacters wholeCharactersJson(const QString& modelType, const QStringList& texts) {
    if (modelType.startsWith(QLatin1String("gemma")))
        return gemmaPieces(modelType, texts);
    const bool llama = modelType == QLatin1String("llama");
    // Takes bytes instead of a QString because the fragments below are not valid UTF-8.
    const auto bytesOf = [](const QByteArray& bytes) {
        return ByteLevel::fromBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
    };

    // Distinct non-ASCII characters, in order of first appearance.
    const QStringList characters = nonAsciiCharacters(texts);

    QJsonObject vocab;
    int next = 0;
    // ASCII bytes are whole characters already, so they take ids 0 to 127.
    for (int b = 0; b < 0x80; ++b)
        vocab.insert(bytesOf(QByteArray(1, char(b))), next++);
    for (const QString& character : characters)
        vocab.insert(bytesOf(character.toUtf8()), next++);
    const QStringList controls =
        llama ? QStringList{"<|begin_of_text|>", "<|start_header_id|>", "<|end_header_id|>",
                            "<|eot_id|>", "<|end_of_text|>"}
              : QStringList{"<|endoftext|>", "<|im_start|>", "<|im_end|>"};
    QJsonArray added;
    for (const QString& control : controls)
        added.append(addedToken(next++, control, true));

    WholeCharacters result;
    result.reachableIds = next;
    // With one non-ASCII character at id 128, llama's controls are 129-133 and "<|end_of_text|>"
    // is the last, 133. Otherwise they are 129-131 and "<|endoftext|>" is the first, 129.
    result.endOfTextId = llama ? next - 1 : next - 3;

    // Unreachable: the high bytes, then each partial character a merge makes.
    for (int b = 0x80; b < 0x100; ++b)
        vocab.insert(bytesOf(QByteArray(1, char(b))), next++);
    QJsonArray merges;
    for (const QString& character : characters) {
        const QByteArray utf8 = character.toUtf8();
        // Joins a character's bytes from the left. "€" is E2 82 AC, so it needs E2 + 82 and then
        // E282 + AC; the fragment E282 gets a new id here, while the full character keeps its
        // reachable one. Characters with a common prefix share the merge and the fragment, hence
        // the two checks.
        for (qsizetype n = 2; n <= utf8.size(); ++n) {
            const QString merge =
                bytesOf(utf8.left(n - 1)) + QLatin1Char(' ') + bytesOf(utf8.mid(n - 1, 1));
            if (!merges.contains(merge))
                merges.append(merge);
            const QString merged = bytesOf(utf8.left(n));
            if (!vocab.contains(merged))
                vocab.insert(merged, next++);
        }
    }

    Vocabulary vocabulary;
    vocabulary.addedTokens = added;
    if (!llama)
        vocabulary.normalizer = QJsonObject{{"type", "NFC"}};
    QJsonObject root = document(vocabulary);
    // value() returns a copy, so the changed model has to be inserted back. This replaces the byte
    // numbering from document() with the one made here.
    QJsonObject model = root.value("model").toObject();
    model.insert("vocab", vocab);
    model.insert("merges", merges);
    root.insert("model", model);
    result.json = QJsonDocument(root).toJson(QJsonDocument::Compact);
    return result;
}

} // namespace TinyTokenizer
