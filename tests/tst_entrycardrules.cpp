// The rules behind the entry card: its frame per theme and entrance timing,
// the text preview and comment labels, comment changes on a real store, and
// the reflection panel's states with the request's callbacks.
#include <QTemporaryDir>
#include <QtTest>

#include "TestSandbox.h"
#include "entries/EntryCardContent.h"
#include "entries/EntryCardStyle.h"
#include "entries/EntryReflection.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/QuillmereSchema.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "theme/FontSizeLevel.h"

namespace {

// Runs steps on a panel and writes down what the card would do:
//   begin | follow | piece:<text> | complete | fail:<text> | close | stop
//   | disappear | missing:<provider>
// Results: "store:<text>", "cancel", "ignored". The followed request is a
// handle that holds nothing, so a cancel stays inside the panel.
QStringList run(EntryReflection& panel, const QStringList& steps) {
    // Effects keep the order of the steps, and a step without effect adds nothing. What begin or
    // follow did therefore shows in the panel's state, not in this list.
    QStringList effects;
    for (const QString& step : steps) {
        const QString verb = step.section(':', 0, 0);
        // Takes everything after the first colon, so a text may itself hold colons. "missing:kimi"
        // gives the verb "missing" and the text "kimi"; "begin" gives an empty text.
        const QString text = step.section(':', 1);
        // A verb that matches no branch is passed over in silence, so the steps must be spelled
        // exactly as listed above.
        if (verb == "begin") {
            panel.begin();
        } else if (verb == "follow") {
            panel.follow(AIRequest());
        } else if (verb == "piece") {
            if (!panel.receivePiece(text))
                effects << "ignored";
        } else if (verb == "complete") {
            // Being accepted and having something to store are separate results. A request that
            // ends without a piece is accepted yet stores nothing, so it must leave no effect, not
            // even "ignored".
            bool accepted = false;
            if (const auto stored = panel.complete(&accepted))
                effects << "store:" + *stored;
            if (!accepted)
                effects << "ignored";
        } else if (verb == "fail") {
            if (!panel.fail(text))
                effects << "ignored";
        } else if (verb == "close") {
            // Closing reports both results at once. The order "cancel" before "store" in the
            // expected lists comes from the two checks here, not from the panel.
            const EntryReflection::Closing closing = panel.close();
            if (closing.cancelledRequest)
                effects << "cancel";
            if (closing.textToStore)
                effects << "store:" + *closing.textToStore;
        } else if (verb == "stop") {
            if (panel.stop())
                effects << "cancel";
        } else if (verb == "disappear") {
            if (panel.disappear())
                effects << "cancel";
        } else if (verb == "missing") {
            panel.showMissingKey(AIProvider::fromRawValue(text).value());
        }
    }
    return effects;
}

} // namespace

// Tests the rules without building a widget. Most tests compare plain values;
// commentChangesSaveOnce and storingAReflection each open a store of their own in a temporary
// folder, so no test depends on what another one saved.
class EntryCardRulesTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls this before it creates the application object, so the sandbox is in place
    // before any test code runs.
    static void initMain() { TestSandbox::install(); }

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row.
    // Renaming one of the two breaks the pair.
    void frameFollowsTheTheme_data();
    void frameFollowsTheTheme();
    void entranceDelay_data();
    void entranceDelay();
    void scaledSizes();
    void preview_data();
    void preview();
    void commentLabels();
    void commentChangesSaveOnce();
    void reflectionTexts();
    void missingKey_data();
    void missingKey();
    void reflectionStates_data();
    void reflectionStates();
    void storingAReflection();
};

// Themes travel through the table as int, which the meta-type system knows already; the test turns
// them back into an AppTheme.
void EntryCardRulesTest::frameFollowsTheTheme_data() {
    QTest::addColumn<int>("theme");
    QTest::addColumn<QString>("surface");
    QTest::addColumn<bool>("dark");
    QTest::newRow("midnight") << int(AppTheme::midnight) << "#232d4f" << true;
    QTest::newRow("graphite") << int(AppTheme::graphite) << "#2a3038" << true;
    QTest::newRow("claude") << int(AppTheme::claude) << "#ffffff" << false;
    QTest::newRow("rose") << int(AppTheme::rose) << "#ffffff" << false;
}

void EntryCardRulesTest::frameFollowsTheTheme() {
    QFETCH(int, theme);
    QFETCH(QString, surface);
    QFETCH(bool, dark);
    const AppTheme appTheme{AppTheme::Case(theme)};
    // name() gives lower-case #rrggbb and leaves out alpha, so the table must use that form, and
    // the surface's opacity is not compared.
    QCOMPARE(EntryCardStyle::surface(appTheme).name(), surface);
    // QColor compares 16-bit channels, so the alpha must come from the same fraction. 0.08 is kept
    // as 5243 of 65535, while an 8-bit alpha of 20 would be kept as 5140 and not match.
    QCOMPARE(EntryCardStyle::border(appTheme),
             dark ? QColor::fromRgbF(1, 1, 1, 0.08) : QColor::fromRgbF(0, 0, 0, 0.08));
    QCOMPARE(EntryCardStyle::shadow(appTheme), QColor::fromRgbF(0, 0, 0, dark ? 0.12 : 0.04));
}

// The rows fit 40 ms per card with a ceiling of 400. Index 3 gives 120, index 10 reaches 400
// exactly, and index 11 would give 440 but stays at 400. A negative index counts as no delay.
void EntryCardRulesTest::entranceDelay_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("delay");
    QTest::newRow("first") << 0 << 0;
    QTest::newRow("fourth") << 3 << 120;
    QTest::newRow("eleventh") << 10 << 400;
    QTest::newRow("twelfth") << 11 << 400;
    QTest::newRow("far down") << 50 << 400;
    QTest::newRow("negative") << -1 << 0;
}

void EntryCardRulesTest::entranceDelay() {
    QFETCH(int, index);
    QFETCH(int, delay);
    QCOMPARE(EntryCardStyle::entranceDelayMs(index), delay);
}

void EntryCardRulesTest::scaledSizes() {
    // Time, relative time, preview, comments, tags, input at the extremes.
    const FontSizeLevel huge = FontSizeLevel::huge;
    const FontSizeLevel small = FontSizeLevel::small;
    // The sizes match a factor of 1.5 with the fraction dropped: 11 gives 16.5 and becomes 16, 13
    // gives 19.5 and becomes 19. Rounding up would break three of the five.
    QCOMPARE((QList<int>{huge.scaled(11), huge.scaled(10), huge.scaled(15), huge.scaled(13),
                         huge.scaled(14)}),
             (QList<int>{16, 15, 22, 19, 21}));
    // The smallest level leaves these two sizes as they are, so small text does not shrink
    // further.
    QCOMPARE((QList<int>{small.scaled(11), small.scaled(10)}), (QList<int>{11, 10}));
}

// "shown" and "expected" are separate columns because the two functions look at different things:
// hasPreview asks whether the raw text is empty, previewText returns the trimmed and cut text.
void EntryCardRulesTest::preview_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << "" << false << "";
    // Blank text is not empty, so the preview keeps its place on the card although nothing is left
    // to show in it.
    QTest::newRow("blanks only still place it") << "  \n\t " << true << "";
    QTest::newRow("trimmed") << "\n  你好 世界 \n\n" << true << "你好 世界";
    QTest::newRow("600 cut to 500") << QString(600, 'a') << true << QString(500, 'a');
    // Trimming has to come first. Cutting to 500 first would keep the three blanks and leave 497
    // letters instead of 500.
    QTest::newRow("trimmed before cutting")
        << "   " + QString(500, 'b') + "c" << true << QString(500, 'b');
    // One visible character made of three emoji and two joiners, 8 UTF-16 units in all. With 499
    // letters before it, it is the 500th character and must stay whole, though the result is 507
    // units long; the "y" is the 501st and goes.
    const QString family = QString::fromUtf8("👨‍👩‍👧");
    QTest::newRow("characters, not code units")
        << QString(499, 'x') + family + "y" << true << QString(499, 'x') + family;
}

void EntryCardRulesTest::preview() {
    QFETCH(QString, text);
    QFETCH(bool, shown);
    QFETCH(QString, expected);
    QCOMPARE(EntryCardContent::hasPreview(text), shown);
    QCOMPARE(EntryCardContent::previewText(text), expected);
}

void EntryCardRulesTest::commentLabels() {
    // A single comment gets the bare label. With several, the number is the index plus one, so
    // index 0 of 3 ends in 1.
    QCOMPARE(EntryCardContent::commentLabel(1, 0), QString("补记"));
    QStringList three;
    for (int i = 0; i < 3; ++i)
        three << EntryCardContent::commentLabel(3, i);
    QCOMPARE(three, (QStringList{"补记1", "补记2", "补记3"}));
    // The limits of the cut: zero characters give an empty string, and a limit beyond the end
    // gives the whole text.
    QCOMPARE(EntryCardContent::firstCharacters("abc", 0), QString());
    QCOMPARE(EntryCardContent::firstCharacters("abc", 5), QString("abc"));
}

void EntryCardRulesTest::commentChangesSaveOnce() {
    // Declared before the container so that it is destroyed after it: the store closes before its
    // folder is deleted.
    QTemporaryDir folder;
    QString error;
    auto container = QuillmereSchema::openContainer(folder.path() + "/default.store", &error);
    QVERIFY2(container, qPrintable(error));
    ModelContext* context = container->mainContext();
    // An hour in the past, so that a changed updatedAt cannot be mistaken for the time of
    // creation.
    const QDateTime created = QDateTime::currentDateTimeUtc().addSecs(-3600);
    auto* entry = context->insert(
        std::make_unique<JournalEntry>("text", QStringList(), QStringList(), nullptr, created));
    QVERIFY(context->save());
    // Starts after the first save, so the counts below cover the comment changes alone.
    QSignalSpy saves(context, &ModelContext::didSave);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A comment of blanks is refused and must not save. Otherwise the count after the three real
    // comments would be 4.
    QVERIFY(!EntryCardContent::addComment(*entry, context, " \n\t "));
    QVERIFY(EntryCardContent::addComment(*entry, context, "  第一条\n", now));
    QVERIFY(EntryCardContent::addComment(*entry, context, "第二条", now));
    QVERIFY(EntryCardContent::addComment(*entry, context, "第三条", now));
    // The first comment was passed with blanks and a line break around it, so this also checks
    // that comments are trimmed before they are kept.
    QCOMPARE(entry->comments(), (QStringList{"第一条", "第二条", "第三条"}));
    QCOMPARE(entry->updatedAt(), now);
    QCOMPARE(saves.size(), 3);
    // addComment saves by itself; the caller has nothing left to save.
    QVERIFY(!context->hasChanges());

    // A time of its own, so that a refused delete which still touched updatedAt would show.
    const QDateTime later = now.addSecs(5);
    // With three comments the valid indexes are 0 to 2. Index 3 is just past the end and -1 just
    // before the start; both must change and save nothing.
    QVERIFY(!EntryCardContent::deleteComment(*entry, context, 3, later));
    QVERIFY(!EntryCardContent::deleteComment(*entry, context, -1, later));
    QCOMPARE(entry->updatedAt(), now);
    QCOMPARE(saves.size(), 3);
    QVERIFY(EntryCardContent::deleteComment(*entry, context, 1, later));
    QCOMPARE(entry->comments(), (QStringList{"第一条", "第三条"}));
    QCOMPARE(entry->updatedAt(), later);
    QCOMPARE(saves.size(), 4);
}

void EntryCardRulesTest::reflectionTexts() {
    // The entry goes into the request untrimmed, its outer blanks and line break included, unlike
    // the text of the preview.
    QCOMPARE(
        EntryReflection::messages("  日志\n"),
        (QList<ChatMessage>{{"user", "请帮我反思以下这篇日志，给出你的洞察和建议：\n\n  日志\n"}}));
    QCOMPARE(EntryReflection::missingKeyText(AIProvider::qwen),
             QString("⚠️ 请先在设置中填写 千问 的 API Key。"));
    QVERIFY(EntryReflection::emptyReplyText().startsWith(
        "⚠️ AI 未返回内容，请检查：\n• Ollama"));
    QCOMPARE(EntryReflection::failureText("请求失败 (HTTP 401)"),
             QString("⚠️ 分析失败: 请求失败 (HTTP 401)"));
    // failureText picks the connection advice by looking for certain phrases anywhere in the
    // message; other messages are shown behind a prefix.
    QCOMPARE(EntryReflection::failureText("Connection refused"),
             EntryReflection::connectionFailureText());
    QCOMPARE(EntryReflection::failureText("x Could not connect y"),
             EntryReflection::connectionFailureText());
    QCOMPARE(EntryReflection::failureText("未能连接到服务器。"), // our network layer's wording
             EntryReflection::connectionFailureText());
    // The search respects case: the same words with a small "c" count as an ordinary failure.
    QCOMPARE(EntryReflection::failureText("could not connect"),
             QString("⚠️ 分析失败: could not connect"));
    QVERIFY(EntryReflection::connectionFailureText().startsWith(
        "⚠️ 无法连接 AI 服务\n\n请检查："));
    // U+26A0 U+FE0F
    QCOMPARE(EntryReflection::emptyReplyText().left(2), QString(QChar(0x26A0)) + QChar(0xFE0F));
}

void EntryCardRulesTest::missingKey_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("missing");
    QTest::newRow("on-device needs none") << "localMLX"
                                          << "" << false;
    QTest::newRow("remote without key") << "qwen"
                                        << "" << true;
    // The key is not trimmed before the check, so three blanks pass as a key.
    QTest::newRow("blanks count as a key") << "deepseek"
                                           << "   " << false;
    QTest::newRow("remote with key") << "claude"
                                     << "sk" << false;
}

void EntryCardRulesTest::missingKey() {
    QFETCH(QString, provider);
    QFETCH(QString, key);
    QFETCH(bool, missing);
    // The last three values are the same in each row, so a different outcome can come from the
    // provider or the key alone.
    const AISettingsSnapshot settings{AIProvider::fromRawValue(provider).value(), key, "m", "u",
                                      "p"};
    QCOMPARE(EntryReflection::isMissingKey(settings), missing);
}

// Each row gives the steps, the effects they must cause in order, and the panel's state after the
// last step. A closed panel is expected to have empty content.
void EntryCardRulesTest::reflectionStates_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("effects");
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("loading");
    QTest::addColumn<QString>("content");

    const QString empty = EntryReflection::emptyReplyText();
    QTest::newRow("waiting") << QStringList{"begin", "follow"} << QStringList() << true << true
                             << "";
    // Pieces are appended in the order they come, and completion hands back the joined text once.
    QTest::newRow("streamed and completed")
        << QStringList{"begin", "follow", "piece:你好", "piece:，世界", "complete"}
        << QStringList{"store:你好，世界"} << true << false << "你好，世界";
    // The advice about an empty reply is shown in the panel but not stored, since it is not a
    // reflection.
    QTest::newRow("completed without pieces")
        << QStringList{"begin", "follow", "complete"} << QStringList() << true << false << empty;
    // A failure replaces what was streamed so far: "ab" is gone and nothing is stored.
    QTest::newRow("failure shows the service's text")
        << QStringList{"begin", "follow", "piece:ab", "fail:请求失败 (HTTP 500)"} << QStringList()
        << true << false << "⚠️ 分析失败: 请求失败 (HTTP 500)";
    QTest::newRow("close while streaming stores the part and cancels")
        << QStringList{"begin", "follow", "piece:半句", "close"}
        << QStringList{"cancel", "store:半句"} << false << false << "";
    QTest::newRow("close while waiting cancels, stores nothing")
        << QStringList{"begin", "follow", "close"} << QStringList{"cancel"} << false << false << "";
    // close does not remember that completion already handed out the text, so the same text may be
    // stored twice.
    QTest::newRow("close after completion stores again, cancels nothing")
        << QStringList{"begin", "follow", "piece:全文", "complete", "close"}
        << QStringList{"store:全文", "store:全文"} << false << false << "";
    // The panel's content is a warning here, so close has to tell warnings from replies and not
    // hand this one out.
    QTest::newRow("close on a warning stores nothing")
        << QStringList{"begin", "follow", "fail:boom", "close"} << QStringList() << false << false
        << "";
    QTest::newRow("missing key: open, not loading, nothing to cancel or store")
        << QStringList{"missing:kimi", "disappear", "close"} << QStringList() << false << false
        << "";
    QTest::newRow("stop keeps the text and ignores later pieces")
        << QStringList{"begin", "follow", "piece:一", "stop", "piece:二"}
        << QStringList{"cancel", "ignored"} << true << false << "一";
    // Stopping shuts out further pieces but not the completion, which still stores the text
    // received before the stop.
    QTest::newRow("a late completion after stop stores")
        << QStringList{"begin", "follow", "piece:一", "stop", "complete"}
        << QStringList{"cancel", "store:一"} << true << false << "一";
    // The first stop ends the loading, so the second stop and the disappear have nothing left to
    // cancel.
    QTest::newRow("stop twice cancels once")
        << QStringList{"begin", "follow", "stop", "stop", "disappear"} << QStringList{"cancel"}
        << true << false << "";
    QTest::newRow("disappear cancels while loading only")
        << QStringList{"begin", "follow", "piece:x", "disappear", "complete", "disappear"}
        << QStringList{"cancel", "store:x"} << true << false << "x";
    // Closing goes further than stopping: the completion is refused as well, so the part stored on
    // closing is not stored again.
    QTest::newRow("callbacks of a closed request are ignored")
        << QStringList{"begin", "follow", "piece:a", "close", "piece:b", "complete"}
        << QStringList{"cancel", "store:a", "ignored", "ignored"} << false << false << "";
    // The second begin drops the old text, so only the new piece is stored at the end. The failure
    // after completion is refused and leaves the content alone.
    QTest::newRow("a newer request starts afresh; nothing follows its end")
        << QStringList{"begin",  "follow",   "piece:旧", "close",   "begin",
                       "follow", "piece:新", "complete", "fail:err"}
        << QStringList{"cancel", "store:旧", "store:新", "ignored"} << true << false << "新";
}

void EntryCardRulesTest::reflectionStates() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, effects);
    QFETCH(bool, open);
    QFETCH(bool, loading);
    QFETCH(QString, content);
    EntryReflection panel;
    // Runs all the steps first; the three checks below then see the state after the last one.
    QCOMPARE(run(panel, steps), effects);
    QCOMPARE(panel.isOpen(), open);
    QCOMPARE(panel.isLoading(), loading);
    QCOMPARE(panel.content(), content);
}

void EntryCardRulesTest::storingAReflection() {
    QTemporaryDir folder;
    auto container = QuillmereSchema::openContainer(folder.path() + "/default.store", nullptr);
    QVERIFY(container);
    ModelContext* context = container->mainContext();
    auto* entry = context->insert(
        std::make_unique<JournalEntry>("text", QStringList(), QStringList(), nullptr,
                                       QDateTime::currentDateTimeUtc().addDays(-1)));
    QVERIFY(context->save());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // store sets the text and the time and saves them itself, as the check for open changes shows.
    EntryReflection::store(*entry, context, "反思", now);
    QCOMPARE(entry->aiReflectText(), QString("反思"));
    QCOMPARE(entry->updatedAt(), now);
    QVERIFY(!context->hasChanges());

    // A deleted entry keeps nothing.
    context->remove(entry);
    QVERIFY(context->save());
    // A reply can arrive after its entry was deleted. It must then be dropped, so the earlier text
    // stays.
    EntryReflection::store(*entry, context, "迟到", now.addSecs(1));
    QCOMPARE(entry->aiReflectText(), QString("反思"));
}

// Starts a QCoreApplication without a GUI, which is enough because the tests create no widgets.
QTEST_GUILESS_MAIN(EntryCardRulesTest)
#include "tst_entrycardrules.moc"
