// The tokenizer against the reference library on the real tokenizer.json files
// of the Llama 3, Qwen2 and Gemma 3 families (ids written by scripts/tokenizer-reference.sh).
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "TestFiles.h"
#include "TestSandbox.h"
#include "llm/tokenizer/ChatFormat.h"
#include "llm/tokenizer/StreamingDetokenizer.h"
#include "llm/tokenizer/Tokenizer.h"

using Ids = std::vector<int32_t>;
// Lets Qt's meta-type system carry a list of ids, so that addColumn<Ids>() and QFETCH(Ids, ...)
// can move the expected ids through a test table. It stands outside the unnamed namespace because
// the macro specialises a Qt template at global scope.
Q_DECLARE_METATYPE(Ids)

namespace {

QJsonObject reference() {
    // Parsed on the first call and kept, since nearly every helper and data slot below comes
    // through here. Text that isn't valid JSON gives an empty object instead of an error;
    // initTestCase() checks for that.
    static const QJsonObject root =
        QJsonDocument::fromJson(TestFiles::read(QStringLiteral(QUILLMERE_TOKENIZER_REFERENCE)))
            .object();
    return root;
}

// The first entry with a matching name wins. An unknown name gives an empty object, whose lookups
// in turn give empty strings and arrays, so callers need no null check.
QJsonObject family(const QString& name) {
    for (const QJsonValue& f : reference().value(QStringLiteral("families")).toArray()) {
        if (f.toObject().value(QStringLiteral("family")).toString() == name)
            return f.toObject();
    }
    return {};
}

// One tokenizer per family for the whole run: loading one takes a moment.
const Tokenizer& tokenizerOf(const QString& name) {
    static std::map<QString, std::unique_ptr<Tokenizer>> loaded;
    // Indexing inserts a null pointer the first time a family is asked for, and that null is the
    // sign to load. The slot is a reference, so the assignment below fills the map itself, and
    // returned tokenizers stay valid until the process ends.
    auto& slot = loaded[name];
    if (!slot) {
        QString error;
        slot = Tokenizer::load(family(name).value(QStringLiteral("modelDir")).toString(), &error);
        // The function must return a reference, so there is nothing to hand back on failure;
        // qFatal() ends the run.
        if (!slot)
            qFatal("cannot load the %s tokenizer: %s", qPrintable(name), qPrintable(error));
    }
    return *slot;
}

// Keeps the order of the JSON array, because the comparisons are made position by position. A
// value that isn't an array gives an empty list.
Ids idsOf(const QJsonValue& value) {
    Ids ids;
    for (const QJsonValue& id : value.toArray())
        ids.push_back(int32_t(id.toInt()));
    return ids;
}

// A case name alone is not enough: "chinese", for one, is looked up in all three families with
// different ids. caseIds() uses the same pair of keys, so the two return the text and the ids of
// the same entry.
QString caseText(const QString& familyName, const QString& caseName) {
    for (const QJsonValue& c : family(familyName).value(QStringLiteral("cases")).toArray()) {
        if (c.toObject().value(QStringLiteral("name")).toString() == caseName)
            return c.toObject().value(QStringLiteral("text")).toString();
    }
    return {};
}

Ids caseIds(const QString& familyName, const QString& caseName) {
    for (const QJsonValue& c : family(familyName).value(QStringLiteral("cases")).toArray()) {
        if (c.toObject().value(QStringLiteral("name")).toString() == caseName)
            return idsOf(c.toObject().value(QStringLiteral("ids")));
    }
    return {};
}

// Builds the format from small in-memory configs, while the tokenizer is the real one. Any name
// other than "llama3" or "gemma" gets the qwen2 settings.
ChatFormat formatOf(const QString& familyName) {
    // The end tokens these repositories declare.
    const bool llama = familyName == QStringLiteral("llama3");
    const bool gemma = familyName == QStringLiteral("gemma");
    const QJsonObject config =
        llama   ? QJsonObject{{"model_type", "llama"},
                            {"eos_token_id", QJsonArray{128001, 128008, 128009}}}
        : gemma ? QJsonObject{{"model_type", "gemma3"}, {"eos_token_id", QJsonArray{1, 106}}}
                : QJsonObject{{"model_type", "qwen2"}, {"eos_token_id", 151645}};
    // Only qwen2 gets a second source of end tokens. Its 151645 is in both objects, yet
    // stopTokensOfTheRealFamilies() expects {151645, 151643}, so the repeat has to be merged.
    const QJsonObject generation =
        llama || gemma ? QJsonObject{} : QJsonObject{{"eos_token_id", QJsonArray{151645, 151643}}};
    QString error;
    auto format = ChatFormat::create(config, generation, {}, tokenizerOf(familyName), &error);
    // QVERIFY can't be used here: on failure it expands to a plain return, which a function with a
    // result doesn't allow.
    if (!format)
        qFatal("no chat format: %s", qPrintable(error));
    return *format;
}

} // namespace

// Qt Test runs the slots in the order declared, and calls a slot once per row of the table built
// by its _data twin. The slots share the parsed reference and the cached tokenizers; only the
// timing test loads its own.
class TokenizerReferenceTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls this from the generated main() before the application object is created, so
    // the sandbox is in place before any test code runs.
    static void initMain() { TestSandbox::install(); }

private slots:
    void initTestCase();
    void sameIdsAsReference_data();
    void sameIdsAsReference();
    void chatPromptsMatchReference_data();
    void chatPromptsMatchReference();
    void stopTokensOfTheRealFamilies();
    void streamingDecodeRebuildsTheText_data();
    void streamingDecodeRebuildsTheText();
    void encodesALongPromptQuickly();
};

// Runs before the other slots, and a failure here skips them all. They can therefore count on the
// three families being present.
void TokenizerReferenceTest::initTestCase() {
    QVERIFY2(!reference().isEmpty(),
             "run scripts/tokenizer-reference.sh first (scripts/test.sh does it before the tests)");
    for (const auto& name :
         {QStringLiteral("llama3"), QStringLiteral("qwen2"), QStringLiteral("gemma")}) {
        const QJsonObject f = family(name);
        QVERIFY2(!f.isEmpty(), qPrintable(name));
        qInfo("%s: %s, reference %s", qPrintable(name),
              qPrintable(f.value(QStringLiteral("source")).toString()),
              qPrintable(f.value(QStringLiteral("reference")).toString()));
    }
}

void TokenizerReferenceTest::sameIdsAsReference_data() {
    QTest::addColumn<QString>("familyName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Ids>("expected");
    // Rows come straight from the JSON, so a case added there is tested without a change here. The
    // family is part of the row name, which keeps equal case names apart in the report.
    for (const QJsonValue& f : reference().value(QStringLiteral("families")).toArray()) {
        const QString name = f.toObject().value(QStringLiteral("family")).toString();
        for (const QJsonValue& c : f.toObject().value(QStringLiteral("cases")).toArray()) {
            const QJsonObject object = c.toObject();
            const QString row =
                name + QLatin1Char(' ') + object.value(QStringLiteral("name")).toString();
            QTest::newRow(qPrintable(row))
                << name << object.value(QStringLiteral("text")).toString()
                << idsOf(object.value(QStringLiteral("ids")));
        }
    }
}

void TokenizerReferenceTest::sameIdsAsReference() {
    QFETCH(QString, familyName);
    QFETCH(QString, text);
    QFETCH(Ids, expected);
    const Ids ids = tokenizerOf(familyName).encode(text);
    QCOMPARE(ids, expected);
}

void TokenizerReferenceTest::chatPromptsMatchReference_data() {
    QTest::addColumn<QString>("familyName");
    QTest::addColumn<QString>("persona");
    QTest::addColumn<QString>("caseName");
    // This text and the dialogue in chatPromptsMatchReference() must match what the reference
    // prompts were made from, character for character, since the finished prompt is compared as a
    // whole.
    const QString persona = QStringLiteral("你是一位温暖的日记伙伴。");
    QTest::newRow("llama persona") << "llama3" << persona << "llama prompt with persona";
    QTest::newRow("llama no persona") << "llama3" << QString() << "llama prompt without persona";
    QTest::newRow("qwen persona") << "qwen2" << persona << "chatml prompt with persona";
    QTest::newRow("qwen no persona") << "qwen2" << QString() << "chatml prompt without persona";
    QTest::newRow("gemma persona") << "gemma" << persona << "gemma prompt with persona";
    QTest::newRow("gemma no persona") << "gemma" << QString() << "gemma prompt without persona";
}

// The built-in format gives the same ids as the reference's reading of the
// same prompt text.
void TokenizerReferenceTest::chatPromptsMatchReference() {
    QFETCH(QString, familyName);
    QFETCH(QString, persona);
    QFETCH(QString, caseName);
    // The persona also picks the dialogue: without one there is a single user turn, with one there
    // are three turns. Turns are passed as one string with a role prefix on each line.
    const QString user =
        persona.isEmpty() ? QStringLiteral("user: Hello there")
                          : QStringLiteral("user: 今天有点累。\nassistant: 辛苦了。\nuser: 谢谢");
    const ChatFormat format = formatOf(familyName);
    // The text is compared first. QCOMPARE leaves the slot on a mismatch, so a failure in the ids
    // below means the prompt text was right and the difference lies in the encoding.
    QCOMPARE(format.prompt(persona, user), caseText(familyName, caseName));
    QCOMPARE(format.encodePrompt(tokenizerOf(familyName), persona, user),
             caseIds(familyName, caseName));
}

void TokenizerReferenceTest::stopTokensOfTheRealFamilies() {
    // Order counts in these comparisons. The llama config lists 128001, 128008, 128009, but 128009
    // is expected in front, with the other two following in config order.
    QCOMPARE(formatOf(QStringLiteral("llama3")).stopTokenIds(), (Ids{128009, 128001, 128008}));
    QCOMPARE(formatOf(QStringLiteral("qwen2")).stopTokenIds(), (Ids{151645, 151643}));
    // <end_of_turn> found by its text, then <eos>.
    QCOMPARE(formatOf(QStringLiteral("gemma")).stopTokenIds(), (Ids{106, 1}));
}

void TokenizerReferenceTest::streamingDecodeRebuildsTheText_data() {
    QTest::addColumn<QString>("familyName");
    QTest::addColumn<QString>("caseName");
    for (const auto& f :
         {QStringLiteral("llama3"), QStringLiteral("qwen2"), QStringLiteral("gemma")}) {
        for (const char* c : {"chinese", "emoji", "japanese korean", "scripts", "journal page",
                              "unicode digits", "markdown"})
            QTest::newRow(qPrintable(f + QLatin1Char(' ') + QLatin1String(c)))
                << f << QString::fromLatin1(c);
    }
}

// Token by token, the pieces never hold a broken character and add up to the
// text (these texts are already in NFC, so normalization changes nothing).
void TokenizerReferenceTest::streamingDecodeRebuildsTheText() {
    QFETCH(QString, familyName);
    QFETCH(QString, caseName);
    const Tokenizer& tokenizer = tokenizerOf(familyName);
    // Made anew for each row, because it carries unfinished characters from one push() to the
    // next.
    StreamingDetokenizer detokenizer(tokenizer);
    QString text;
    int heldBack = 0;
    // Feeds the reference ids, not the output of encode(), so an encoding error can't hide or
    // cause a failure here.
    for (const int32_t id : caseIds(familyName, caseName)) {
        const QString piece = detokenizer.push(id);
        // U+FFFD is what an incomplete UTF-8 sequence turns into when decoded, so finding it means
        // a piece was given out too early.
        QVERIFY2(!piece.contains(QChar::ReplacementCharacter), qPrintable(piece));
        // Adds 1 for a push that returned nothing. If the four bytes of an emoji are spread over
        // two tokens, the first push has to return an empty piece and the second the whole
        // character.
        heldBack += piece.isEmpty();
        text += piece;
    }
    // Collects whatever is still held after the last id; it must come before the comparison.
    text += detokenizer.flush();
    QCOMPARE(text, caseText(familyName, caseName));
    // Emoji are split over several tokens in the byte-level families (Gemma
    // has pieces of its own for them).
    if (caseName == QStringLiteral("emoji") && familyName != QStringLiteral("gemma"))
        QVERIFY(heldBack > 0);
}

void TokenizerReferenceTest::encodesALongPromptQuickly() {
    for (const auto& name :
         {QStringLiteral("llama3"), QStringLiteral("qwen2"), QStringLiteral("gemma")}) {
        QString error;
        // A fresh tokenizer, so no word comes from the cache.
        const auto tokenizer =
            Tokenizer::load(family(name).value(QStringLiteral("modelDir")).toString(), &error);
        QVERIFY2(tokenizer, qPrintable(error));
        // Every text of the table once: varied words, about 1,500 tokens.
        QString text;
        // The newline keeps the last word of one case from running into the first word of the
        // next.
        for (const QJsonValue& c : family(name).value(QStringLiteral("cases")).toArray())
            text += c.toObject().value(QStringLiteral("text")).toString() + QLatin1Char('\n');
        QElapsedTimer timer;
        timer.start();
        const Ids ids = tokenizer->encode(text);
        const double coldMs = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        // The same text on the same tokenizer, now with its words already seen. Only the time
        // matters, so the ids are dropped.
        tokenizer->encode(text);
        const double warmMs = double(timer.nsecsElapsed()) / 1e6;
        qInfo("%s: %zu tokens in %.2f ms (cold), %.2f ms (warm)", qPrintable(name), ids.size(),
              coldMs, warmMs);
        // Checks that the text was long enough for the timings to mean something. The times
        // themselves are only logged, so a slow machine doesn't fail the test.
        QVERIFY(ids.size() >= 1000);
    }
}

// Creates a QCoreApplication, so the tests run without a display. The .moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TokenizerReferenceTest)
#include "tst_tokenizer_reference.moc"
