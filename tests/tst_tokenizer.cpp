// Tokenizer behaviour on small files written here: merges, added tokens and
// their flags, the split pattern's constructs, streaming decoding, and
// malformed tokenizer.json files.
#include <random>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include "TestFiles.h"
#include "TestSandbox.h"
#include "TinyTokenizer.h"
#include "llm/tokenizer/ByteLevel.h"
#include "llm/tokenizer/PreTokenizer.h"
#include "llm/tokenizer/StreamingDetokenizer.h"
#include "llm/tokenizer/Tokenizer.h"

using Ids = std::vector<int32_t>;
using Merges = QList<QPair<QString, QString>>;
// Feeds small tokenizer.json documents to the tokenizer and compares exact ids, so expected values
// can be worked out by hand. In these vocabularies ids 0 to 255 stand for the bytes themselves,
// merge results follow from 256 in list order, and added tokens get ids chosen by the test. Text
// goes through encode() to ids, and ids go back through decode() or, piece by piece, through
// StreamingDetokenizer. Tests for refused input call fromJson() directly and look at the error
// text. The metatype declaration lets Ids serve as a data column.
Q_DECLARE_METATYPE(Ids)

namespace {

// For vocabularies a test expects to be valid: a refusal ends the whole run through qFatal, so
// callers can use the pointer unchecked. Tests that expect a refusal must call
// Tokenizer::fromJson() themselves.
std::unique_ptr<Tokenizer> make(const TinyTokenizer::Vocabulary& vocabulary) {
    QString error;
    auto tokenizer = Tokenizer::fromJson(TinyTokenizer::json(vocabulary), &error);
    if (!tokenizer)
        qFatal("tiny tokenizer rejected: %s", qPrintable(error));
    return tokenizer;
}

// Ids of plain bytes (ids 0..255 are the bytes themselves).
Ids bytesOf(const QString& text) {
    Ids ids;
    // The cast matters where char is signed: the first byte of "é", 0xC3, would otherwise become
    // -61 instead of id 195.
    for (const char byte : text.toUtf8())
        ids.push_back(uint8_t(byte));
    return ids;
}

Ids concat(std::initializer_list<Ids> parts) {
    Ids all;
    for (const Ids& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Swaps the model section of an otherwise valid document, so a refusal can be traced to the model
// passed in.
QByteArray withModel(const QJsonObject& model) {
    QJsonObject root = TinyTokenizer::document({});
    root.insert("model", model);
    return QJsonDocument(root).toJson();
}

// Returns its own copy, so a test can damage one model and call this again for a fresh one.
QJsonObject tinyModel() {
    return TinyTokenizer::document({}).value("model").toObject();
}

} // namespace

class TokenizerTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { TestSandbox::install(); }

private slots:
    void mergesApplyByRankLeftmostFirst_data();
    void mergesApplyByRankLeftmostFirst();
    void ignoreMergesTakesWholeWords();
    void longWordsEncodeQuickly();
    void addedTokens_data();
    void addedTokens();
    void normalizedAddedTokenMatchesAfterNfc();
    void loneSurrogatesBecomeReplacementCharacters();
    void lookupsAndBytes();
    void splitPatterns_data();
    void splitPatterns();
    void streamingHoldsBackSplitCharacters_data();
    void streamingHoldsBackSplitCharacters();
    void streamingSkipsSpecialTokens();
    void completeTextOfBytes_data();
    void completeTextOfBytes();
    void malformedFilesAreRefused_data();
    void malformedFilesAreRefused();
    void missingFileIsAnError();
    void mutatedFilesNeverCrash();
};

void TokenizerTest::mergesApplyByRankLeftmostFirst_data() {
    QTest::addColumn<Merges>("merges");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Ids>("expected");
    using M = Merges;
    QTest::newRow("no merges") << M{} << "abc" << bytesOf("abc");
    // The first merge gets id 256, so "abc" becomes "ab" (256) and a leftover 'c'.
    QTest::newRow("one merge") << M{{"a", "b"}} << "abc" << Ids{256, 'c'};
    // "b c" ranks before "a b", so it wins although "a b" is further left.
    QTest::newRow("rank before position") << M{{"b", "c"}, {"a", "b"}} << "abc" << Ids{'a', 256};
    // Equal pairs: the leftmost merges first ("aaa" -> "aa" + "a").
    QTest::newRow("leftmost first") << M{{"a", "a"}} << "aaa" << Ids{256, 'a'};
    // The rank 0 merge runs first and gives aa, aa, a. Then rank 1 joins the two pairs into "aaaa"
    // (257), and the fifth letter stays alone.
    QTest::newRow("chained") << M{{"a", "a"}, {"aa", "aa"}} << "aaaaa" << Ids{257, 'a'};
}

void TokenizerTest::mergesApplyByRankLeftmostFirst() {
    QFETCH(Merges, merges);
    QFETCH(QString, text);
    QFETCH(Ids, expected);
    TinyTokenizer::Vocabulary vocabulary;
    vocabulary.merges = merges;
    QCOMPARE(make(vocabulary)->encode(text), expected);
}

// With "ignore_merges" (Llama 3) a word that is a vocabulary entry is taken
// whole, even where no chain of merges leads to it.
void TokenizerTest::ignoreMergesTakesWholeWords() {
    TinyTokenizer::Vocabulary vocabulary;
    vocabulary.merges = {{"a", "b"}};
    for (const bool ignoreMerges : {false, true}) {
        QJsonObject root = TinyTokenizer::document(vocabulary);
        QJsonObject model = root.value("model").toObject();
        QJsonObject vocab = model.value("vocab").toObject();
        // No merge produces "abc", and id 300 leaves a gap after 256, so this id can appear only
        // through the whole-word lookup.
        vocab.insert("abc", 300);
        // The JSON objects are copies, so the change has to be put back from the inside out: vocab
        // into model, then model into root.
        model.insert("vocab", vocab);
        model.insert("ignore_merges", ignoreMerges);
        root.insert("model", model);
        QString error;
        const auto tokenizer = Tokenizer::fromJson(QJsonDocument(root).toJson(), &error);
        QVERIFY2(tokenizer, qPrintable(error));
        // "abc" is taken whole as 300 with the flag on, and as "ab" plus 'c' with it off. "abx" is
        // no vocabulary entry, so it goes through the merges in both cases.
        const Ids expected = ignoreMerges ? Ids{300, ' ', 256, 'x'} : Ids{256, 'c', ' ', 256, 'x'};
        QCOMPARE(tokenizer->encode(u"abc abx"), expected);
    }
}

void TokenizerTest::longWordsEncodeQuickly() {
    TinyTokenizer::Vocabulary vocabulary;
    vocabulary.merges = {{"a", "a"}, {"aa", "aa"}};
    const auto tokenizer = make(vocabulary);
    QElapsedTimer timer;
    // Started after the tokenizer is built, so the limit covers encoding alone.
    timer.start();
    const Ids ids = tokenizer->encode(QString(20000, QLatin1Char('a')));
    // Pairs join to 10000 "aa" and those to 5000 "aaaa", each with id 257.
    QCOMPARE(ids, Ids(5000, 257));
    QVERIFY2(timer.elapsed() < 2000, "merging must not be quadratic in the word length");
}

void TokenizerTest::addedTokens_data() {
    QTest::addColumn<QJsonArray>("added");
    QTest::addColumn<QString>("text");
    // Passed as an int so that the enum needs no metatype of its own; addedTokens() casts it back.
    QTest::addColumn<int>("mode"); // Tokenizer::AddedTokens
    QTest::addColumn<Ids>("expected");
    using TinyTokenizer::addedToken;
    const int match = int(Tokenizer::AddedTokens::match);
    // The arguments after the content are, in order, the flags special, lstrip, rstrip, single
    // word and normalized. Rows below set them by position.
    const QJsonArray plain{addedToken(500, "<s>", true), addedToken(501, "<sx>", true)};
    QTest::newRow("between text") << plain << "a<s>b" << match << Ids{'a', 500, 'b'};
    // Both tokens start with "<s", so the third character decides: 'x' leads to 501 and '>' to
    // 500.
    QTest::newRow("longest wins") << plain << "<sx><s>" << match << Ids{501, 500};
    QTest::newRow("adjacent") << plain << "<s><s>" << match << Ids{500, 500};
    // Two starts that never reach their closing '>'. The characters already looked at must come
    // out as plain bytes, with none dropped.
    QTest::newRow("broken") << plain << "<s <sx" << match << bytesOf("<s <sx");
    QTest::newRow("as text") << plain << "a<s>" << int(Tokenizer::AddedTokens::asText)
                             << bytesOf("a<s>");
    QTest::newRow("spaces kept") << plain << " <s> " << match << Ids{' ', 500, ' '};
    // lstrip makes the token swallow both spaces before it, and the space after it stays as its
    // own byte.
    QTest::newRow("lstrip") << QJsonArray{addedToken(500, "<s>", true, true)} << "a  <s> b" << match
                            << Ids{'a', 500, ' ', 'b'};
    // The mirror case: both spaces after the token disappear and the one before it is kept.
    QTest::newRow("rstrip") << QJsonArray{addedToken(500, "<s>", true, false, true)} << "a <s>  b"
                            << match << Ids{'a', ' ', 500, 'b'};
    QTest::newRow("single word alone")
        << QJsonArray{addedToken(500, "go", false, false, false, true)} << "go x" << match
        << concat({Ids{500}, bytesOf(" x")});
    // The 'a' directly before "go" makes it part of a longer word, so id 500 must not appear.
    QTest::newRow("single word inside a word")
        << QJsonArray{addedToken(500, "go", false, false, false, true)} << "ago" << match
        << bytesOf("ago");
}

void TokenizerTest::addedTokens() {
    QFETCH(QJsonArray, added);
    QFETCH(QString, text);
    QFETCH(int, mode);
    QFETCH(Ids, expected);
    TinyTokenizer::Vocabulary vocabulary;
    vocabulary.addedTokens = added;
    QCOMPARE(make(vocabulary)->encode(text, Tokenizer::AddedTokens(mode)), expected);
}

void TokenizerTest::normalizedAddedTokenMatchesAfterNfc() {
    TinyTokenizer::Vocabulary vocabulary;
    vocabulary.normalizer = QJsonObject{{"type", "NFC"}};
    // Written decomposed in the file; found in the composed text.
    vocabulary.addedTokens = {TinyTokenizer::addedToken(500, QStringLiteral("e\u0301!"), false,
                                                        false, false, false, true)};
    // The token's content has to be normalized as well as the text. Otherwise the decomposed "e"
    // plus U+0301 from the file could not be found in text that NFC has composed to U+00E9.
    const auto tokenizer = make(vocabulary);
    QCOMPARE(tokenizer->encode(QStringLiteral("x\u00e9!")), (Ids{'x', 500}));
    QCOMPARE(tokenizer->encode(QStringLiteral("xe\u0301!")), (Ids{'x', 500}));
    // NFC also applies to plain text.
    QCOMPARE(tokenizer->encode(QStringLiteral("e\u0301")), bytesOf(QStringLiteral("\u00e9")));
}

// U+D83D and U+DC4B would form one emoji side by side. The 'b' between them leaves each half
// alone, so each becomes its own U+FFFD.
void TokenizerTest::loneSurrogatesBecomeReplacementCharacters() {
    const auto tokenizer = make({});
    const QString broken =
        QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b") + QChar(0xDC4B);
    const QString replaced = QStringLiteral("a\uFFFDb\uFFFD");
    QCOMPARE(tokenizer->encode(broken), tokenizer->encode(replaced));
    // Two empty results would also compare equal above, so this rules out text that is simply
    // dropped.
    QVERIFY(!tokenizer->encode(broken).empty());
}

void TokenizerTest::lookupsAndBytes() {
    QString error;
    const auto tokenizer = Tokenizer::fromJson(TinyTokenizer::llama3Json(), &error);
    QVERIFY2(tokenizer, qPrintable(error));
    QCOMPARE(tokenizer->vocabSize(), 1005);
    QCOMPARE(tokenizer->tokenId("<|eot_id|>"), std::optional<int32_t>(1003));
    // tokenId() takes the spelling used in the vocabulary, where the byte-level alphabet writes a
    // space as U+0120. tokenBytes() returns the real bytes.
    QCOMPARE(tokenizer->tokenId(QStringLiteral("\u0120")), std::optional<int32_t>(' ')); // "Ġ"
    QCOMPARE(tokenizer->tokenId("hi"), std::optional<int32_t>(256));
    QCOMPARE(tokenizer->tokenId("<|nothing|>"), std::nullopt);
    QCOMPARE(tokenizer->tokenBytes(256), QByteArray("hi"));
    QCOMPARE(tokenizer->tokenBytes(1003), QByteArray("<|eot_id|>"));
    // Id 999 lies below vocabSize() but has no bytes, and -1 lies outside the range. Both must
    // give an empty array.
    QCOMPARE(tokenizer->tokenBytes(999), QByteArray());
    QCOMPARE(tokenizer->tokenBytes(-1), QByteArray());
    QVERIFY(tokenizer->isSpecial(1003));
    QVERIFY(!tokenizer->isSpecial(256));
    // decode() keeps special tokens in its text, unlike StreamingDetokenizer, which leaves them
    // out.
    QCOMPARE(tokenizer->decode(tokenizer->encode(u"<|begin_of_text|>hi 你好")),
             QStringLiteral("<|begin_of_text|>hi 你好"));
}

void TokenizerTest::splitPatterns_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");
    const QString llama3 = TinyTokenizer::llama3Pattern();
    // Digits are cut in threes from the left, "123" then "45". A space joins a following word, as
    // in " ok", but stands alone before digits.
    QTest::newRow("llama3 letters digits")
        << llama3 << "Hi 12345 ok" << QStringList{"Hi", " ", "123", "45", " ok"};
    QTest::newRow("llama3 contractions any case")
        << llama3 << "I'M it's" << QStringList{"I", "'M", " it", "'s"};
    // \s+(?!\S) leaves the last space to the next word.
    QTest::newRow("lookahead") << llama3 << "a   b\n\n c"
                               << QStringList{"a", "  ", " b", "\n\n", " c"};
    // Arabic-Indic digits must count as numbers and the ideographic space U+3000 as a character
    // that may lead a word. ASCII-only character classes would fail here.
    QTest::newRow("unicode classes")
        << llama3 << QStringLiteral("日本語٣٤٥\u3000x")
        << QStringList{QStringLiteral("日本語"), QStringLiteral("٣٤٥"), QStringLiteral("\u3000x")};
    // A newer family's pattern: case classes, marks, possessive quantifiers.
    const QString newer = QStringLiteral(
        R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?|[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?|\p{N}{1,3}| ?[^\s\p{L}\p{N}]++[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)");
    // The capital W starts a new word, and 's stays with "World". Of the two spaces before x, the
    // first is a piece and the second joins "x".
    QTest::newRow("case classes") << newer << "HelloWorld's 1234  x\n\ny"
                                  << QStringList{"Hello", "World's", " ",    "123", "4",
                                                 " ",     " x",      "\n\n", "y"};
    QTest::newRow("possessive") << newer << "a!!!?b" << QStringList{"a", "!!!?", "b"};
    // \h is a hex digit in the files' syntax.
    QTest::newRow("hex digit class")
        << QStringLiteral(R"(\h+)") << "ab12 zz" << QStringList{"ab12", " zz"};
    QTest::newRow("hex digit in a set")
        << QStringLiteral(R"([\h_]+)") << "f_0 g" << QStringList{"f_0", " g"};
}

// Puts the pattern in a Split step ahead of a ByteLevel step whose own regex is switched off, so
// the cuts come from the row's pattern alone.
void TokenizerTest::splitPatterns() {
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    const QJsonObject json{
        {"type", "Sequence"},
        {"pretokenizers", QJsonArray{QJsonObject{{"type", "Split"},
                                                 {"pattern", QJsonObject{{"Regex", pattern}}},
                                                 {"behavior", "Isolated"},
                                                 {"invert", false}},
                                     QJsonObject{{"type", "ByteLevel"},
                                                 {"add_prefix_space", false},
                                                 {"use_regex", false}}}}};
    QString error;
    const auto preTokenizer = PreTokenizer::fromJson(json, false, &error);
    QVERIFY2(preTokenizer, qPrintable(error));
    QStringList found;
    preTokenizer->split(text, [&](std::string_view word) {
        // The view is copied into a QString inside the callback, so nothing depends on how long
        // its memory lives. It holds plain UTF-8, not byte-level characters.
        found << QString::fromUtf8(word.data(), qsizetype(word.size()));
    });
    QCOMPARE(found, words);
}

void TokenizerTest::streamingHoldsBackSplitCharacters_data() {
    QTest::addColumn<QString>("text");
    // The cuts of a row must add up to the text's UTF-8 length, which the test checks before
    // decoding.
    QTest::addColumn<QList<int>>("cuts"); // byte lengths of the tokens, in order
    QTest::newRow("chinese bytes one by one")
        << QStringLiteral("你好") << QList<int>{1, 1, 1, 1, 1, 1};
    // Each character has three bytes. The first token holds two and shows nothing, the second
    // completes 你 and opens 好, and the third completes 好.
    QTest::newRow("chinese across two tokens") << QStringLiteral("你好") << QList<int>{2, 2, 2};
    QTest::newRow("emoji over two tokens") << QStringLiteral("👋") << QList<int>{3, 1};
    // The outer tokens mix a letter with part of the emoji: "a" must appear at once while the byte
    // after it waits.
    QTest::newRow("emoji over three tokens") << QStringLiteral("a👋b") << QList<int>{2, 2, 2};
    QTest::newRow("emoji over four tokens")
        << QStringLiteral("👋🏽") << QList<int>{1, 1, 1, 1, 4};
    QTest::newRow("mixed") << QStringLiteral("é你👨‍👩‍👧x")
                           << QList<int>{1, 2, 3, 3, 4, 3, 4, 1, 2, 1};
}

// Each token stands for one slice of the text's bytes (the cut), so characters
// break across tokens as they do in real vocabularies.
void TokenizerTest::streamingHoldsBackSplitCharacters() {
    QFETCH(QString, text);
    QFETCH(QList<int>, cuts);
    const QByteArray utf8 = text.toUtf8();
    // Vocabulary keys are written in the byte-level alphabet, so raw slices, even incomplete
    // characters, can serve as JSON strings.
    const auto levelled = [](const QByteArray& bytes) {
        return ByteLevel::fromBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
    };
    QJsonObject vocab;
    for (int b = 0; b < 256; ++b)
        vocab.insert(levelled(QByteArray(1, char(b))), b);
    Ids ids;
    qsizetype offset = 0;
    for (const int cut : cuts) {
        const QString entry = levelled(utf8.mid(offset, cut));
        offset += cut;
        // A slice that is already present, such as a single byte, reuses its id. A new one takes
        // the current size, 256 at first, which keeps the ids free of gaps.
        if (!vocab.contains(entry))
            vocab.insert(entry, int(vocab.size())); // ids 0..255 are taken
        ids.push_back(int32_t(vocab.value(entry).toInt()));
    }
    QCOMPARE(offset, utf8.size());
    QJsonObject model = tinyModel();
    model.insert("vocab", vocab);
    QString error;
    const auto tokenizer = Tokenizer::fromJson(withModel(model), &error);
    QVERIFY2(tokenizer, qPrintable(error));

    // The ids were put together by hand and go straight to push(), because encode() would choose
    // its own token borders.
    StreamingDetokenizer detokenizer(*tokenizer);
    QString rebuilt;
    int held = 0;
    for (const int32_t id : ids) {
        const QString piece = detokenizer.push(id);
        // None of the texts contains U+FFFD, so seeing it means that an unfinished character was
        // decoded too early.
        QVERIFY2(!piece.contains(QChar::ReplacementCharacter), qPrintable(piece));
        // A piece never ends inside a surrogate pair either.
        QVERIFY(piece.isEmpty() || !piece.back().isHighSurrogate());
        held += piece.isEmpty();
        rebuilt += piece;
    }
    // Makes sure the row tests holding back at all: at least one push must have returned nothing.
    QVERIFY(held > 0);
    // The text ends on a whole character, so push() must already have delivered everything.
    QCOMPARE(detokenizer.flush(), QString());
    QCOMPARE(rebuilt, text);
}

void TokenizerTest::streamingSkipsSpecialTokens() {
    TinyTokenizer::Vocabulary vocabulary;
    // The special flag decides what is shown: 500 is special and vanishes, while 501 is not and
    // stays in the text.
    vocabulary.addedTokens = {TinyTokenizer::addedToken(500, "<|eot|>", true),
                              TinyTokenizer::addedToken(501, "<think>", false)};
    const auto tokenizer = make(vocabulary);
    StreamingDetokenizer detokenizer(*tokenizer);
    QString text;
    for (const int32_t id : tokenizer->encode(u"a<think>b<|eot|>c"))
        text += detokenizer.push(id);
    QCOMPARE(text + detokenizer.flush(), QStringLiteral("a<think>bc"));
    // A stream that ends inside a character shows that it was cut.
    QCOMPARE(detokenizer.push(0xE4), QString());
    // 0xE4 opens a three-byte character, so push() waits and flush() turns the lone byte into
    // U+FFFD. The second flush() shows that the buffer was emptied.
    QCOMPARE(detokenizer.flush(), QString(QChar::ReplacementCharacter));
    QCOMPARE(detokenizer.flush(), QString());
}

void TokenizerTest::completeTextOfBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // What must be left in the buffer for the next token. Only an unfinished but so far valid
    // sequence may stay; invalid bytes are replaced at once. The letters that follow hex escapes
    // in these rows must not be hex digits, or the escape would absorb them.
    QTest::addColumn<QByteArray>("kept");
    const QString fffd(QChar::ReplacementCharacter);
    QTest::newRow("ascii") << QByteArray("abc") << "abc" << QByteArray();
    const QString feff(QChar(0xFEFF));
    // A decoder that strips a leading byte order mark would lose the first U+FEFF. A streamed
    // piece can start anywhere in the text, so both must survive.
    QTest::newRow("leading U+FEFF")
        << QByteArray("\xef\xbb\xbf\xef\xbb\xbfhi") << feff + feff + "hi" << QByteArray();
    QTest::newRow("U+FEFF after a bad byte")
        << QByteArray("\x80\xef\xbb\xbfx") << fffd + feff + "x" << QByteArray();
    QTest::newRow("open 3-byte") << QByteArray("a\xe4\xbd") << "a" << QByteArray("\xe4\xbd");
    QTest::newRow("open 4-byte") << QByteArray("\xf0\x9f\x91") << "" << QByteArray("\xf0\x9f\x91");
    QTest::newRow("stray continuation") << QByteArray("\x80x") << fffd + "x" << QByteArray();
    // 0xFF, 0xC0 and 0xC1 can never start a character in UTF-8, so each is replaced separately and
    // none waits for more input.
    QTest::newRow("invalid lead") << QByteArray("\xff\xc0\xc1y") << fffd + fffd + fffd + "y"
                                  << QByteArray();
    // E4 BD is a valid beginning that 'z' breaks off, so the two bytes share one U+FFFD.
    QTest::newRow("broken sequence") << QByteArray("\xe4\xbdz") << fffd + "z" << QByteArray();
    // After ED, the byte A0 is not allowed, so no valid beginning is longer than one byte and each
    // of the three is replaced on its own. The next two rows follow the same rule: E0 cannot be
    // followed by 80, nor F4 by 90.
    QTest::newRow("surrogate encoded")
        << QByteArray("\xed\xa0\x80") << fffd + fffd + fffd << QByteArray();
    QTest::newRow("overlong") << QByteArray("\xe0\x80\x80") << fffd + fffd + fffd << QByteArray();
    QTest::newRow("above U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << fffd + fffd + fffd + fffd << QByteArray();
}

void TokenizerTest::completeTextOfBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QByteArray, kept);
    // takeCompleteText() removes from bytes what it returns, so this call must come before the
    // comparison with the expected rest.
    QCOMPARE(StreamingDetokenizer::takeCompleteText(bytes), text);
    QCOMPARE(bytes, kept);
}

void TokenizerTest::malformedFilesAreRefused_data() {
    QTest::addColumn<QByteArray>("json");
    // A part of the expected error, not the full text. Rewording a message in the tokenizer can
    // therefore break rows here.
    QTest::addColumn<QString>("message");
    const QByteArray valid = TinyTokenizer::llama3Json();
    QTest::newRow("truncated") << valid.left(valid.size() / 2) << "无法解析";
    QTest::newRow("empty") << QByteArray() << "无法解析";
    QTest::newRow("not an object") << QByteArray("[1,2]") << "不是 JSON 对象";
    QTest::newRow("no model") << QByteArray("{\"added_tokens\": []}") << "缺少 model";
    QJsonObject model = tinyModel();
    model.remove("vocab");
    QTest::newRow("no vocab") << withModel(model) << "缺少词表";
    model = tinyModel();
    model.insert("vocab", QJsonArray{1, 2});
    QTest::newRow("vocab a list") << withModel(model) << "缺少词表";
    model = tinyModel();
    model.insert("vocab", QJsonObject{{"a", "one"}});
    QTest::newRow("vocab id text") << withModel(model) << "编号无效";
    // Inserting under an existing key replaces it, so the model from the row above can be reused
    // for further vocab faults.
    model.insert("vocab", QJsonObject{{"a", -3}});
    QTest::newRow("vocab id negative") << withModel(model) << "编号无效";
    // 1e12 is a whole number but does not fit in the 32-bit ids.
    model.insert("vocab", QJsonObject{{"a", 1e12}});
    QTest::newRow("vocab id huge") << withModel(model) << "编号无效";
    model = tinyModel();
    model.insert("merges", QJsonObject{});
    QTest::newRow("merges an object") << withModel(model) << "merges";
    // A merge must name exactly two strings. These have three parts, one part, a list of one, a
    // list of numbers, and a bare number.
    for (const QJsonValue& bad :
         {QJsonValue("a b c"), QJsonValue("ab"), QJsonValue(QJsonArray{"a"}),
          QJsonValue(QJsonArray{1, 2}), QJsonValue(5)}) {
        model = tinyModel();
        model.insert("merges", QJsonArray{bad});
        // The row is named after its JSON, which keeps the names in this loop distinct. The
        // message counts entries from one.
        QTest::newRow(
            qPrintable("merge " + QJsonDocument(QJsonArray{bad}).toJson(QJsonDocument::Compact)))
            << withModel(model) << "merges 第 1 项格式无效";
    }
    model = tinyModel();
    model.insert("merges", QJsonArray{"a b"}); // "ab" is no vocabulary entry
    QTest::newRow("merge out of vocabulary") << withModel(model) << "词表中没有";
    model = tinyModel();
    model.insert("type", "Unigram");
    QTest::newRow("unigram") << withModel(model) << "不支持的分词模型类型";
    model = tinyModel();
    model.insert("byte_fallback", true);
    QTest::newRow("byte fallback with a byte-level pre-tokenizer")
        << withModel(model) << "字节回退词表与字节级预分词器不能同用";

    // Replaces one top-level key of a valid document, the counterpart of withModel() for the parts
    // outside the model.
    const auto withRoot = [](const char* key, const QJsonValue& value) {
        QJsonObject root = TinyTokenizer::document({});
        root.insert(QLatin1String(key), value);
        return QJsonDocument(root).toJson();
    };
    QTest::newRow("metaspace") << withRoot("pre_tokenizer", QJsonObject{{"type", "Metaspace"}})
                               << "不支持的预分词器";
    // A default QJsonValue is null, so the key is present without a value rather than absent.
    QTest::newRow("no pre-tokenizer") << withRoot("pre_tokenizer", QJsonValue()) << "预分词器";
    // The pattern itself is valid. The refusal comes from having no ByteLevel step after the
    // split.
    QTest::newRow("not byte-level")
        << withRoot("pre_tokenizer", QJsonObject{{"type", "Split"},
                                                 {"pattern", QJsonObject{{"Regex", "\\s+"}}},
                                                 {"behavior", "Isolated"}})
        << "ByteLevel";
    // A ByteLevel step is present here, so the unclosed group is what gets the document refused.
    QTest::newRow("bad regex")
        << withRoot("pre_tokenizer",
                    QJsonObject{{"type", "Sequence"},
                                {"pretokenizers",
                                 QJsonArray{QJsonObject{{"type", "Split"},
                                                        {"pattern", QJsonObject{{"Regex", "(a"}}},
                                                        {"behavior", "Isolated"}},
                                            QJsonObject{{"type", "ByteLevel"}}}}})
        << "分词正则无效";
    QTest::newRow("split without pattern")
        << withRoot("pre_tokenizer",
                    QJsonObject{{"type", "Sequence"},
                                {"pretokenizers", QJsonArray{QJsonObject{{"type", "Split"}}}}})
        << "pattern";
    QTest::newRow("sequence of numbers")
        << withRoot("pre_tokenizer",
                    QJsonObject{{"type", "Sequence"}, {"pretokenizers", QJsonArray{1}}})
        << "预分词器序列";
    QTest::newRow("lowercase normalizer")
        << withRoot("normalizer", QJsonObject{{"type", "Lowercase"}}) << "不支持的规范化器";
    QTest::newRow("added tokens an object")
        << withRoot("added_tokens", QJsonObject{}) << "added_tokens";
    QTest::newRow("added token without id")
        << withRoot("added_tokens", QJsonArray{QJsonObject{{"content", "<s>"}}})
        << "added_tokens 第 1 项";
    QTest::newRow("added token empty")
        << withRoot("added_tokens", QJsonArray{QJsonObject{{"id", 5}, {"content", ""}}})
        << "added_tokens 第 1 项";
    QTest::newRow("added token not an object")
        << withRoot("added_tokens", QJsonArray{"<s>"}) << "added_tokens 第 1 项";
}

void TokenizerTest::malformedFilesAreRefused() {
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    QString error;
    const auto tokenizer = Tokenizer::fromJson(json, &error);
    QVERIFY(!tokenizer);
    // Checking the text as well as the null result catches a document that is refused for a
    // different reason than the row intends.
    QVERIFY2(error.contains(message), qPrintable(error));
}

// load() takes the directory and looks for tokenizer.json inside it. The same directory fails
// while empty and works once the file is written, so the file alone makes the difference.
void TokenizerTest::missingFileIsAnError() {
    QTemporaryDir dir;
    QString error;
    QVERIFY(!Tokenizer::load(dir.path(), &error));
    QVERIFY2(error.contains("tokenizer.json"), qPrintable(error));
    TestFiles::write(dir.filePath("tokenizer.json"), TinyTokenizer::chatmlJson());
    const auto tokenizer = Tokenizer::load(dir.path(), &error);
    QVERIFY2(tokenizer, qPrintable(error));
    QCOMPARE(tokenizer->encode(u"<|im_start|>hi"), (Ids{2001, 256}));
}

// Random damage to a valid file: either a clean error or a working tokenizer.
void TokenizerTest::mutatedFilesNeverCrash() {
    const QByteArray valid = TinyTokenizer::chatmlJson();
    // The fixed seed and plain modulo give the same damage on every platform, so a failing round
    // can be repeated. The standard distributions may differ between libraries.
    std::mt19937 random(1234);
    int refused = 0;
    for (int round = 0; round < 400; ++round) {
        QByteArray json = valid;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const qsizetype at = qsizetype(random() % uint32_t(json.size()));
            switch (random() % 3) {
            case 0:
                json[at] = char(random() % 256);
                break;
            case 1:
                // Takes out one to eight bytes. Near the end the count may reach past the data,
                // and QByteArray then removes what is left.
                json.remove(at, 1 + qsizetype(random() % 8));
                break;
            default:
                json.truncate(at);
                break;
            }
            // Truncating at 0 or removing the last bytes can leave nothing, and the next edit
            // would then compute a remainder by zero.
            if (json.isEmpty())
                break;
        }
        QString error;
        const auto tokenizer = Tokenizer::fromJson(json, &error);
        if (!tokenizer) {
            // A refusal must explain itself, since load errors are reported through this string.
            QVERIFY(!error.isEmpty());
            ++refused;
            continue;
        }
        // The ids are ignored because damage may have changed the vocabulary. The text mixes
        // Chinese, a special token, a line break and digits to reach several paths.
        tokenizer->encode(u"你好 <|im_start|>user\nhi there 123!");
    }
    // Guards the test itself: if no damaged document were refused, the edits would not be reaching
    // the error paths.
    QVERIFY(refused > 0);
}

QTEST_GUILESS_MAIN(TokenizerTest)
#include "tst_tokenizer.moc"
