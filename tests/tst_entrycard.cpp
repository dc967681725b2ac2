// The entry card as the journal shows it: its menu and delete confirmation,
// the detail sheet, fonts and frame, press and entrance, the content with
// comments, the AI reflection against a local streaming server, the saved
// reflection, the per-entry exports and the hand-off to the chat app.
#include <memory>

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include "DesktopStandIn.h"
#include "JournalFixture.h"
#include "OnScreen.h"
#include "OpenAIStream.h"
#include "PdfInspector.h"
#include "RefusingPort.h"
#include "SseTestServer.h"
#include "StdoutCapture.h"
#include "TestSandbox.h"
#include "ai/AIService.h"
#include "ai/AISettings.h"
#include "entries/EntryReflection.h"
#include "entries/ui/CapsuleButton.h"
#include "entries/ui/EntryCardView.h"
#include "entries/ui/EntryDetailView.h"
#include "entries/ui/EntryExportActions.h"
#include "export/PDFExporter.h"
#include "export/ui/ShareSheetView.h"
#include "markdown/ui/MarkdownBlockText.h"
#include "models/JournalEntry.h"
#include "photos/ui/PhotoThumbnail.h"
#include "platform/Haptics.h"
#include "platform/LocaleDates.h"
#include "platform/Pasteboard.h"
#include "platform/URLOpener.h"
#include "platform/files/ExportDirectory.h"
#include "platform/ui/Sheet.h"
#include "store/ModelContext.h"
#include "theme/ThemeManager.h"

using namespace std::chrono_literals;

namespace {

// Puts entry cards into a shown window, works them through clicks, keys and menu actions, and
// looks up their parts by object name. init() gives each test its own journal, AI settings, local
// server and recorders, and makeCard() ties a card to these and to counting callbacks. A
// reflection goes from the card through the shared AIService to the server, and its pieces,
// completion or error come back on the main thread. As that service serves all cards and chats,
// many tests check who may cancel what. The helpers turn menus, chips and chat events into lists
// that compare in one step.
QStringList menuTitles(QMenu* menu) {
    QStringList titles;
    for (QAction* action : menu->actions())
        titles << (action->isSeparator() ? QString("—") : action->text());
    return titles;
}

// Parts of the card that are made on first use count as hidden until then.
bool hiddenPart(QWidget* card, const char* name) {
    auto* part = card->findChild<QWidget*>(name);
    // isHidden() reads the part's own flag, so the answer does not depend on whether its parents
    // are on screen.
    return !part || part->isHidden();
}

QStringList chipTexts(QWidget* card) {
    QStringList texts;
    // findChildren() follows the order of the children, so the texts can be compared with the
    // entry's tags in order.
    for (CapsuleButton* chip : card->findChildren<CapsuleButton*>("tagChip"))
        texts << chip->text();
    return texts;
}

// A chat request of the test's own, recorded on the main thread.
struct ChatRun {
    // Shared with the callbacks, so a piece that arrives after the ChatRun is gone still has a
    // list to go to.
    std::shared_ptr<QStringList> events = std::make_shared<QStringList>();
    AIRequest request;
    // Anything but a token as the last event means the end, be it "complete" or an error. An empty
    // list means that nothing has come yet.
    bool ended() const { return !events->isEmpty() && !events->last().startsWith("token:"); }
};

// Sends one fixed user message through the same service the cards use and writes each callback
// down as text, such as "token:聊" or "complete". qApp is the context object, so no card's life
// decides whether the answers arrive.
ChatRun startChat(const AISettingsSnapshot& settings) {
    ChatRun run;
    auto events = run.events;
    run.request = AIService::shared().streamChat(
        {{"user", "聊聊"}}, settings, qApp,
        {[events](const QString& piece) { *events << "token:" + piece; },
         [events] { *events << "complete"; },
         [events](const QString& error) { *events << "error:" + error; }});
    return run;
}

} // namespace

class EntryCardTest : public QObject {
    Q_OBJECT
public:
    // QTEST_MAIN calls this before it makes the QApplication, so the sandbox and the Chromium
    // flags are already in place when Qt and the web engine read their environment.
    static void initMain() {
        TestSandbox::install();
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Frame, header and menu.
    void menuOffersTheActionsInOrder();
    void editRunsTheCallersAction();
    void deleteAsksBeforeRunningTheCallersDelete();
    void detailOpensInASheet();
    void detailClosesByItsButton();
    void tagWithAmpersandMakesNoShortcut();
    void fontsFollowTheTextSize_data();
    void fontsFollowTheTextSize();
    void restylingKeepsThumbnailsAndParsedText();
    void surfaceFollowsTheTheme_data();
    void surfaceFollowsTheTheme();
    void entranceWaitsForItsTurn();
    void pressShrinksTheCardUntilReleased();

    // Content and comments.
    void showsTheEntrysContent();
    void tappingPhotosOrTagsOpensTheDetail();
    void followsChangesOfTheEntry();
    void addsACommentAndSavesIt();
    void commentKeepsWhatWasTyped();
    void blankCommentChangesNothing();
    void closingTheInputKeepsTheTypedText();
    void deletesACommentFromItsMenu();

    // AI reflection.
    void reflectionStreamsAndIsSavedOnCompletion();
    void missingKeyShowsAWarningAndSendsNothing();
    void closingDuringAStreamSavesTheTextSoFar();
    void stopButtonStaysPutWhileTheAnswerStreams();
    void stopKeepsThePanelOpenAndSavesTheLateCompletion();
    void failuresShowAWarningAndSaveNothing_data();
    void failuresShowAWarningAndSaveNothing();
    void closingAFinishedPanelLeavesOtherRequestsAlone();
    void stopAfterBeingReplacedLeavesTheNewerRequestAlone();
    void secondCardEndsTheFirstCardsStream();
    void disappearingCancelsOnlyWhileLoading();
    void savedReflectionCanBeEditedAndDeleted();

    // Export and hand-off.
    void exportsMarkdownAndPresentsTheShareSheet();
    void failedMarkdownWritePresentsNothing();
    void exportsAPdfWithItsPhoto();
    void failedPdfPresentsNothing();
    void unknownFormatDoesNothing();
    void handsTheEntryToTheChatApp_data();
    void handsTheEntryToTheChatApp();
    void handOffWithoutABrowserSaysSo_data();
    void handOffWithoutABrowserSaysSo();

    void screenshots();

private:
    EntryCardView* makeCard(JournalEntry* entry, int index = 0);
    void useServer(AIProvider provider = AIProvider::openai, const QString& key = "sk-test");
    void waitForEntrance(EntryCardView* card);

    std::unique_ptr<JournalFixture> m_journal;
    std::unique_ptr<AISettings> m_ai;
    std::unique_ptr<SseTestServer> m_server;
    std::unique_ptr<QWidget> m_window;
    // Belongs to m_window, so the pointer is dead once cleanup() has reset the window; init() sets
    // it again.
    QVBoxLayout* m_column = nullptr;
    // Filled by the recorder set in init(), in the order played, with texts such as "impact:light"
    // or "notification:success". Comparing the whole list also shows that nothing else was played.
    QStringList m_haptics;
    QList<QUrl> m_opened;
    // What the URL recorder answers when it is asked about an app. init() does not reset it, so a
    // test that depends on it has to set it.
    bool m_appInstalled = false;
    // Raised by the callbacks that makeCard() hands to the card: the card only reports the wish to
    // edit or delete, and the caller acts on it.
    int m_edits = 0;
    int m_deletes = 0;
};

void EntryCardTest::initTestCase() {
    AIService::setIdleTimeout(5s);
    // The second value is the watchdog's limit. failedPdfPresentsNothing() lowers it for one
    // export and then puts this value back; it is a static setting, so it holds for all tests.
    PDFExporter::setTimingsForTesting(50, 30000);
}

void EntryCardTest::init() {
    m_journal = std::make_unique<JournalFixture>();
    QVERIFY(m_journal->isValid());
    // Theme and size are saved settings: every test starts from the defaults.
    m_journal->themeManager()->setCurrent(AppTheme::claude);
    m_journal->themeManager()->setFontSize(FontSizeLevel::medium);
    m_ai = std::make_unique<AISettings>();
    m_server = std::make_unique<SseTestServer>();
    m_haptics.clear();
    m_opened.clear();
    m_edits = m_deletes = 0;
    Haptics::setRecorder([this](const QString& event) { m_haptics << event; });
    // The first callback notes the URL and reports success, so nothing is really opened; the
    // second says whether an app is there to take the URL.
    URLOpener::setRecorder({[this](const QUrl& url) {
                                m_opened << url;
                                return true;
                            },
                            [this](const QUrl&) { return m_appInstalled; }});
    m_window = std::make_unique<QWidget>();
    m_window->setObjectName("journalWindow");
    m_window->resize(430, 900);
    m_column = new QVBoxLayout(m_window.get());
    m_column->setContentsMargins(16, 8, 16, 8);
    m_column->setSpacing(4);
    // The stretch stays the last item: it takes up the spare height, so the cards keep their own
    // and stay at the top.
    m_column->addStretch(1);
    m_window->show();
    // The tests click, grab and ask for visibility, which needs a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// The order matters. The running request is cancelled and the cards go before the short wait,
// while recorders, server, settings and journal are still there for what arrives late. A
// completion can still write to its entry after the card is gone, so the journal is taken down
// last.
void EntryCardTest::cleanup() {
    AIService::shared().cancel();
    m_window.reset();
    QTest::qWait(20); // late callbacks of a cancelled request find no card
    Haptics::setRecorder({});
    URLOpener::setRecorder({});
    m_server.reset();
    m_ai.reset();
    m_journal.reset();
}

// The index only decides how long the card waits for its entrance. The column's window owns the
// card, though a test may delete it earlier.
EntryCardView* EntryCardTest::makeCard(JournalEntry* entry, int index) {
    const Environment environment{m_journal->context(), m_journal->themeManager(), m_ai.get()};
    auto* card = new EntryCardView(
        entry, m_journal->themeManager()->current().accent(), [this] { ++m_edits; },
        [this] { ++m_deletes; }, index, environment);
    // count() includes the stretch: with one card in the column it is 2, so the new card goes in
    // at 1, after that card and before the stretch.
    m_column->insertWidget(m_column->count() - 1, card);
    // The layout alone would show the card only on a later turn of the event loop; this makes it
    // visible before the test goes on.
    card->show();
    return card;
}

// Selects the provider first, so that address and key are set while it is the chosen one. An empty
// key gives the state in which the card refuses to send.
void EntryCardTest::useServer(AIProvider provider, const QString& key) {
    m_ai->selectProvider(provider);
    m_ai->setBaseURL(m_server->baseURL());
    m_ai->setApiKey(key);
    m_ai->setSystemPrompt("你是一位温和的倾听者");
}

void EntryCardTest::waitForEntrance(EntryCardView* card) {
    // Both halves are needed: hasAppeared() turns true as soon as the card is shown, while the
    // effect stays until the entrance has played to its end.
    QTRY_VERIFY_WITH_TIMEOUT(card->hasAppeared() && !card->graphicsEffect(), 3000);
}

// ---- Frame, header and menu --------------------------------------------------------------

void EntryCardTest::menuOffersTheActionsInOrder() {
    EntryCardView* card = makeCard(m_journal->addEntry("今天"));
    auto* menu = card->findChild<QMenu*>("actionsMenu");
    QVERIFY(menu);
    QCOMPARE(menuTitles(menu), (QStringList{"编辑", "详情", "AI 分析", "—", "导出 MD", "导出 PDF",
                                            "发送到 Claude", "—", "删除"}));
    for (QAction* action : menu->actions())
        QVERIFY(action->isSeparator() || !action->icon().isNull());
}

void EntryCardTest::editRunsTheCallersAction() {
    EntryCardView* card = makeCard(m_journal->addEntry("今天"));
    card->findChild<QAction*>("editAction")->trigger();
    QCOMPARE(m_edits, 1);
    QCOMPARE(m_deletes, 0);
    // Editing plays nothing, while the delete action below plays its warning as soon as it asks.
    QVERIFY(m_haptics.isEmpty());
}

void EntryCardTest::deleteAsksBeforeRunningTheCallersDelete() {
    JournalEntry* entry = m_journal->addEntry("今天");
    EntryCardView* card = makeCard(entry);
    card->findChild<QAction*>("deleteAction")->trigger();
    // The warning is played with the question, before any answer, so it is heard on 取消 too.
    QCOMPARE(m_haptics, QStringList{"notification:warning"});
    QVERIFY(card->isShowingDeleteAlert());
    QMessageBox* alert = openAlert(m_window.get());
    QVERIFY(alert);
    QCOMPARE(alert->text(), QString("确认删除"));
    QCOMPARE(alert->informativeText(), QString("这条日志将被永久删除"));
    QTest::mouseClick(alert->findChild<QPushButton*>("alertButton_取消"), Qt::LeftButton);
    QTRY_VERIFY(!card->isShowingDeleteAlert());
    QCOMPARE(m_deletes, 0);
    QVERIFY(!entry->isDeleted());

    // The caller's delete may take the card away at once.
    const Environment environment{m_journal->context(), m_journal->themeManager(), m_ai.get()};
    // Turns null when the callback deletes the card. It is declared ahead of the card because the
    // card's own callback refers to it. After that callback the card must not touch its members
    // again, for the click is still on its way back through the alert.
    QPointer<EntryCardView> doomed;
    doomed = new EntryCardView(
        entry, Qt::red, {},
        [&] {
            ++m_deletes;
            delete doomed.data();
        },
        1, environment, m_window.get());
    doomed->findChild<QAction*>("deleteAction")->trigger();
    QTest::mouseClick(openAlert(m_window.get())->findChild<QPushButton*>("alertButton_删除"),
                      Qt::LeftButton);
    QCOMPARE(m_deletes, 1);
    QVERIFY(!doomed);
    QVERIFY(!entry->isDeleted()); // the card itself deletes nothing
}

void EntryCardTest::detailOpensInASheet() {
    JournalEntry* entry = m_journal->addEntry("今天");
    EntryCardView* card = makeCard(entry);
    card->findChild<QAction*>("detailAction")->trigger();
    QVERIFY(card->isShowingDetail());
    Sheet* sheet = openSheet(m_window.get());
    QVERIFY(sheet);
    auto* detail = sheet->findChild<EntryDetailView*>();
    QVERIFY(detail);
    QCOMPARE(detail->entry(), entry);
    // Rejecting the sheet stands for any way of dismissing it: the card has to notice by itself
    // and drop its showing state.
    sheet->reject();
    QTRY_VERIFY(!card->isShowingDetail());
}

void EntryCardTest::detailClosesByItsButton() {
    EntryCardView* card = makeCard(m_journal->addEntry("今天"));
    card->findChild<QAction*>("detailAction")->trigger();
    Sheet* sheet = openSheet(m_window.get());
    QVERIFY(sheet);
    auto* close = sheet->findChild<QAbstractButton*>("closeButton");
    QVERIFY(close && close->isVisible());
    QCOMPARE(close->text(), QStringLiteral("关闭"));
    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_VERIFY(!card->isShowingDetail());
    QVERIFY(!openSheet(m_window.get()));
}

void EntryCardTest::tagWithAmpersandMakesNoShortcut() {
    EntryCardView* card = makeCard(m_journal->addEntry("研发", {}, {"r&d"}));
    QCOMPARE(chipTexts(card), QStringList{"r&d"});
    auto* chip = card->findChild<CapsuleButton*>("tagChip");
    // A Qt button reads "&" in its text as the mark of a shortcut, so "r&d" would get Alt+D and
    // lose the sign on screen. The chip has to show the tag as written and take no key.
    QVERIFY(chip->shortcut().isEmpty());
}

// Sizes are in pixels, in the order the column names them. At medium the time has 12 and the
// preview 17; at huge they have 16 and 22.
void EntryCardTest::fontsFollowTheTextSize_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QList<int>>("sizes"); // time, relative, preview, comment, tag
    QTest::newRow("small") << int(FontSizeLevel::small) << QList<int>{11, 10, 15, 13, 10};
    QTest::newRow("medium") << int(FontSizeLevel::medium) << QList<int>{12, 11, 17, 14, 11};
    QTest::newRow("huge") << int(FontSizeLevel::huge) << QList<int>{16, 15, 22, 19, 15};
}

void EntryCardTest::fontsFollowTheTextSize() {
    QFETCH(int, level);
    QFETCH(QList<int>, sizes);
    // 125 seconds are two minutes and five seconds, so the relative label has to show a 2, and
    // nearly a minute is left before it would turn to 3.
    const QDateTime created = QDateTime::currentDateTimeUtc().addSecs(-125);
    EntryCardView* card = makeCard(m_journal->addEntry("今天", {}, {"散步"}, {"补一句"}, created));
    // The size changes after the card is made, so the labels have to follow while they are on
    // screen.
    m_journal->themeManager()->setFontSize(FontSizeLevel::Case(level));
    auto* time = card->findChild<QLabel*>("timeLabel");
    auto* relative = card->findChild<QLabel*>("relativeTimeLabel");
    QCOMPARE((QList<int>{time->font().pixelSize(), relative->font().pixelSize(),
                         card->findChild<MarkdownBlockText*>("textPreview")->baseFont().pixelSize(),
                         card->findChild<QLabel*>("commentText")->font().pixelSize(),
                         card->findChild<CapsuleButton*>("tagChip")->parts()[0].font.pixelSize()}),
             sizes);
    QCOMPARE(time->font().weight(), QFont::DemiBold);
    // The menu's symbol stays at 11 at every size.
    QCOMPARE(card->findChild<CapsuleButton*>("actionsMenuButton")->parts()[0].symbolSize, 11.0);
    QCOMPARE(time->text(), LocaleDates::shortTime(created));
    QVERIFY2(relative->text().contains("2"), qPrintable(relative->text()));
}

void EntryCardTest::restylingKeepsThumbnailsAndParsedText() {
    EntryCardView* card = makeCard(m_journal->addEntry("# 标题\n正文", {m_journal->addPhoto()}));
    const QPointer<PhotoThumbnail> photo = card->findChild<PhotoThumbnail*>("cardPhoto");
    // The photo has to be loaded before the theme changes; otherwise the later check could not
    // tell a kept picture from one still on its way.
    QTRY_VERIFY(photo->isLoaded());
    auto* preview = card->findChild<MarkdownBlockText*>("textPreview");
    // Keeps the address of the parsed parts. Parsing again would give equal content in a new
    // buffer, so the same address afterwards shows that the work was not repeated.
    const MarkdownDocument::Part* parsed = preview->document().parts.constData();

    // A new theme and text size restyle the card without making its photos
    // again or reading its text again.
    m_journal->themeManager()->setCurrent(AppTheme::midnight);
    m_journal->themeManager()->setFontSize(FontSizeLevel::huge);
    QCOMPARE(card->findChild<PhotoThumbnail*>("cardPhoto"), photo.data());
    QVERIFY(photo->isLoaded());
    QCOMPARE(preview->document().parts.constData(), parsed);
    QCOMPARE(preview->foregroundColor(), AppTheme(AppTheme::midnight).primaryText());
    QCOMPARE(preview->baseFont().pixelSize(), 22);
}

void EntryCardTest::surfaceFollowsTheTheme_data() {
    QTest::addColumn<int>("theme");
    QTest::addColumn<QColor>("surface");
    QTest::newRow("claude") << int(AppTheme::claude) << QColor(Qt::white);
    QTest::newRow("midnight") << int(AppTheme::midnight) << QColor("#232D4F");
    QTest::newRow("graphite") << int(AppTheme::graphite) << QColor("#2A3038");
}

void EntryCardTest::surfaceFollowsTheTheme() {
    QFETCH(int, theme);
    QFETCH(QColor, surface);
    m_journal->themeManager()->setCurrent(AppTheme::Case(theme));
    EntryCardView* card = makeCard(m_journal->addEntry("今天"));
    // Until the entrance is over the card is drawn through an effect, and the grabbed colours
    // would not be the surface's own.
    waitForEntrance(card);
    const QImage image = card->grab().toImage();
    // Inside the left padding, halfway down: the card's own surface.
    const qreal ratio = image.devicePixelRatio();
    // The grab is in device pixels: x = 8 becomes 16 on a screen with ratio 2, while
    // image.height() is in device pixels already and needs no factor.
    QCOMPARE(image.pixelColor(int(8 * ratio), image.height() / 2).rgb(), surface.rgb());
}

void EntryCardTest::entranceWaitsForItsTurn() {
    JournalEntry* entry = m_journal->addEntry("今天");
    const Environment environment{m_journal->context(), m_journal->themeManager(), m_ai.get()};
    // Built by hand, since makeCard() shows the card at once and the state before that is what is
    // checked here.
    auto* card = new EntryCardView(entry, Qt::red, {}, {}, 3, environment);
    QCOMPARE(card->entranceDelayMs(), 120);
    QVERIFY(!card->hasAppeared());
    QVERIFY(card->graphicsEffect()); // transparent and lowered until shown
    m_column->insertWidget(0, card);
    card->show();
    QVERIFY(card->hasAppeared());
    // Half of the 120 ms delay, so the entrance cannot have begun.
    QTest::qWait(60);
    QVERIFY(card->graphicsEffect()); // still waiting for its turn
    waitForEntrance(card);
    // The entrance runs once per card.
    card->hide();
    card->show();
    QVERIFY(!card->graphicsEffect());
    auto* far = new EntryCardView(entry, Qt::red, {}, {}, 50, environment);
    // Index 3 waits 120 ms, which is 40 a step. Index 50 would come to 2000 at that rate but gets
    // 400, so the delay has an upper limit and far cards do not stay invisible for long.
    QCOMPARE(far->entranceDelayMs(), 400);
    delete far;
}

void EntryCardTest::pressShrinksTheCardUntilReleased() {
    EntryCardView* card = makeCard(m_journal->addEntry("按住这里"));
    waitForEntrance(card);
    auto* text = card->findChild<MarkdownBlockText*>("textPreview");
    // The press lands on the text, not on the card's own surface, so the card has to learn of
    // presses on its children.
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(card->isPressed());
    QTRY_VERIFY(card->graphicsEffect()); // drawn scaled
    QTest::mouseRelease(text, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!card->isPressed());
    QTRY_VERIFY(!card->graphicsEffect()); // back to full size

    // A long press ends the press by itself and does nothing else.
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(5, 5));
    // No release has been sent yet: the press has to end while the button is still held down,
    // within a second.
    QTRY_VERIFY_WITH_TIMEOUT(!card->isPressed(), 1000);
    QTest::mouseRelease(text, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(m_edits + m_deletes, 0);

    // Moving away ends it too; a button's press is the button's own.
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(5, 5));
    // From x = 5 to x = 30 is 25 pixels, enough to count as a move and not as a trembling finger.
    QTest::mouseMove(text, QPoint(30, 5));
    QVERIFY(!card->isPressed());
    QTest::mouseRelease(text, Qt::LeftButton, {}, QPoint(30, 5));
    QTest::mousePress(card->findChild<QWidget*>("commentButton"), Qt::LeftButton);
    QVERIFY(!card->isPressed());
    QTest::mouseRelease(card->findChild<QWidget*>("commentButton"), Qt::LeftButton);

    // A part made later, whose text takes its presses itself, presses the card too.
    card->entry()->setAiReflectText("后来的反思");
    // The saved block was missing when the card was built and is made by the line above, so
    // presses on it reach the card only if new parts are hooked up as they are made.
    auto* saved = card->findChild<QWidget*>("savedReflectBlock");
    QVERIFY(saved);
    QTRY_VERIFY(saved->isVisible());
    auto* savedText = saved->findChild<MarkdownBlockText*>();
    QTest::mousePress(savedText, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(card->isPressed());
    QTest::mouseRelease(savedText, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!card->isPressed());
}

// ---- Content and comments ----------------------------------------------------------------

void EntryCardTest::showsTheEntrysContent() {
    const QString photo = m_journal->addPhoto();
    JournalEntry* entry =
        m_journal->addEntry("\n  # 标题\n正文  \n", {photo}, {"散步", "周末"}, {"一", "二", "三"});
    EntryCardView* card = makeCard(entry);
    // Blank space goes at both ends, including the two spaces before the heading; the line break
    // inside stays.
    QCOMPARE(card->findChild<MarkdownBlockText*>("textPreview")->text(), QString("# 标题\n正文"));
    QList<PhotoThumbnail*> photos = card->findChildren<PhotoThumbnail*>("cardPhoto");
    QCOMPARE(photos.size(), 1);
    // A single photo is shown large with a side of 160; from the second on, each gets 64 in a
    // strip.
    QCOMPARE(photos.first()->side(), 160.0);
    QCOMPARE(chipTexts(card), (QStringList{"散步", "周末"}));
    QStringList labels;
    for (QLabel* label : card->findChildren<QLabel*>("commentLabel"))
        labels << label->text();
    QCOMPARE(labels, (QStringList{"补记1", "补记2", "补记3"}));
    // Three comments have two dividers: they stand between the comments, with none after the last.
    QCOMPARE(card->findChildren<QWidget*>("commentDivider").size(), 2);
    QVERIFY(hiddenPart(card, "savedReflectBlock"));
    QCOMPARE(card->findChild<CapsuleButton*>("commentButton")->text(), QString("补记 3"));
    QCOMPARE(card->findChild<CapsuleButton*>("aiButton")->text(), QString("AI"));

    // Two photos: a strip of small thumbnails.
    EntryCardView* second = makeCard(m_journal->addEntry("", {photo, m_journal->addPhoto()}));
    photos = second->findChildren<PhotoThumbnail*>("cardPhoto");
    QCOMPARE(photos.size(), 2);
    QCOMPARE(photos.last()->side(), 64.0);
    QVERIFY(second->findChild<QWidget*>("photoStrip"));
    // An entry without text keeps its preview widget but hides it, so that it takes no room above
    // the photos.
    QVERIFY(second->findChild<QWidget*>("textPreview")->isHidden());
    // With no comments the button shows its word without a number, not with a zero.
    QCOMPARE(second->findChild<CapsuleButton*>("commentButton")->text(), QString("补记"));
}

void EntryCardTest::tappingPhotosOrTagsOpensTheDetail() {
    EntryCardView* card = makeCard(m_journal->addEntry("x", {m_journal->addPhoto()}, {"散步"}));
    waitForEntrance(card);
    auto* photo = card->findChild<PhotoThumbnail*>("cardPhoto");
    QTest::mouseClick(photo, Qt::LeftButton, {}, QPoint(20, 20));
    QTRY_VERIFY(card->isShowingDetail());
    openSheet(m_window.get())->reject();
    QTRY_VERIFY(!card->isShowingDetail());
    // Chips let a tap through to their row.
    QWidget* chip = card->findChild<QWidget*>("tagChip");
    // Mouse events pass through a chip, so the click is sent to the row, at the centre of the chip
    // in the row's coordinates.
    QVERIFY(chip->testAttribute(Qt::WA_TransparentForMouseEvents));
    QTest::mouseClick(card->findChild<QWidget*>("tagsRow"), Qt::LeftButton, {},
                      chip->geometry().center());
    QTRY_VERIFY(card->isShowingDetail());
    openSheet(m_window.get())->reject();
    QTRY_VERIFY(!card->isShowingDetail());
    // The text is no way into the detail.
    QTest::mouseClick(card->findChild<QWidget*>("textPreview"), Qt::LeftButton);
    // An absence needs a wait: a detail that opened a moment after the click would be missed by
    // checking at once.
    QTest::qWait(20);
    QVERIFY(!card->isShowingDetail());
}

// The card is never told to reload: each setter on the entry has to reach it by itself, for the
// text, the tags and a reflection that was not there before.
void EntryCardTest::followsChangesOfTheEntry() {
    JournalEntry* entry = m_journal->addEntry("旧");
    EntryCardView* card = makeCard(entry);
    entry->setText("新的文字");
    entry->setTags({"标签"});
    entry->setAiReflectText("一段反思");
    QCOMPARE(card->findChild<MarkdownBlockText*>("textPreview")->text(), QString("新的文字"));
    QCOMPARE(chipTexts(card), QStringList{"标签"});
    QVERIFY(!card->findChild<QWidget*>("savedReflectBlock")->isHidden());
    QCOMPARE(card->findChild<MarkdownBlockText*>("savedReflectText")->text(), QString("一段反思"));
    // Two limits apply one after the other: 400 characters are cut to 300, and what is left is
    // still too long for the six lines that are shown.
    entry->setAiReflectText(QString(400, QChar(u'字')));
    auto* saved = card->findChild<MarkdownBlockText*>("savedReflectText");
    QCOMPARE(saved->text().size(), 300);
    // Six lines at most, each shown whole (once the layout has settled: a
    // loaded machine may show an earlier pass first).
    QTRY_COMPARE(saved->height(), saved->heightOfLines(saved->width(), 6));
    // Shows that the six-line limit really bites; a text that fits in six lines would not need it.
    QVERIFY(saved->height() < saved->heightForWidth(saved->width()));
}

void EntryCardTest::commentKeepsWhatWasTyped() {
    JournalEntry* entry = m_journal->addEntry("今天");
    EntryCardView* card = makeCard(entry);
    card->toggleCommentInput();
    auto* field = card->findChild<QPlainTextEdit*>("commentField");
    // A no-break space and a line separator (Shift+Return) stay as typed.
    QTest::keyClicks(field, QString::fromUtf8("3\u00a0km"));
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field, "ok");
    // QPlainTextEdit::toPlainText() would give a plain space and a newline in place of these two
    // characters, so commentText() cannot rest on it. The comment has to reach the entry with them
    // too.
    QCOMPARE(card->commentText(), QString::fromUtf8("3\u00a0km\u2028ok"));
    card->addComment();
    QCOMPARE(entry->comments(), QStringList{QString::fromUtf8("3\u00a0km\u2028ok")});
}

void EntryCardTest::addsACommentAndSavesIt() {
    // The entry is ten minutes old, so a fresh updatedAt() can be told from the time it was made.
    const QDateTime created = QDateTime::currentDateTimeUtc().addSecs(-600);
    JournalEntry* entry = m_journal->addEntry("今天", {}, {}, {"第一条"}, created);
    EntryCardView* card = makeCard(entry);
    QTest::mouseClick(card->findChild<QWidget*>("commentButton"), Qt::LeftButton);
    QVERIFY(card->isCommenting());
    QCOMPARE(m_haptics, QStringList{"impact:light"});
    QTRY_VERIFY(card->findChild<QWidget*>("commentInput")->isVisible());
    auto* field = card->findChild<QPlainTextEdit*>("commentField");
    QCOMPARE(field->placeholderText(), QString("写一条补记..."));
    // The send button follows the text: hidden while there is nothing to send, shown as soon as
    // there is. Blanks alone do not bring it out either, as blankCommentChangesNothing() checks.
    QVERIFY(card->findChild<QWidget*>("sendCommentButton")->isHidden());
    field->setPlainText("  新的补记 \n");
    QVERIFY(!card->findChild<QWidget*>("sendCommentButton")->isHidden());

    const QDateTime before = QDateTime::currentDateTimeUtc();
    QTest::mouseClick(card->findChild<QWidget*>("sendCommentButton"), Qt::LeftButton);
    // The blanks and the line break around the typed text are gone, and the new comment goes to
    // the end of the list.
    QCOMPARE(entry->comments(), (QStringList{"第一条", "新的补记"}));
    QVERIFY(entry->updatedAt() >= before);
    QVERIFY(!m_journal->context()->hasChanges()); // saved
    QCOMPARE(m_haptics, (QStringList{"impact:light", "notification:success"}));
    QVERIFY(!card->isCommenting());
    QCOMPARE(card->commentText(), QString());
    QCOMPARE(card->findChild<CapsuleButton*>("commentButton")->text(), QString("补记 2"));
    QTRY_VERIFY(card->findChild<QWidget*>("commentInput")->isHidden());

    // Return submits as well.
    QTest::mouseClick(card->findChild<QWidget*>("commentButton"), Qt::LeftButton);
    // This is the pointer from the first round, so the card has to keep its field when the input
    // closes and not make a new one each time.
    field->setPlainText("回车发送");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(entry->comments().last(), QString("回车发送"));
}

void EntryCardTest::blankCommentChangesNothing() {
    JournalEntry* entry = m_journal->addEntry("今天");
    const QDateTime updated = entry->updatedAt();
    EntryCardView* card = makeCard(entry);
    card->toggleCommentInput();
    auto* field = card->findChild<QPlainTextEdit*>("commentField");
    field->setPlainText("   ");
    QVERIFY(card->findChild<QWidget*>("sendCommentButton")->isHidden());
    // Return has to apply the same rule as the hidden button. With only blanks it adds nothing,
    // leaves updatedAt() alone, keeps the input open and plays no success; the one haptic comes
    // from opening.
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(entry->comments().isEmpty());
    QCOMPARE(entry->updatedAt(), updated);
    QVERIFY(card->isCommenting());
    QCOMPARE(m_haptics, QStringList{"impact:light"});
}

void EntryCardTest::closingTheInputKeepsTheTypedText() {
    EntryCardView* card = makeCard(m_journal->addEntry("今天"));
    card->toggleCommentInput();
    card->findChild<QPlainTextEdit*>("commentField")->setPlainText("未发送");
    // The same call opens and closes. Closing here is no sending and no discarding: the draft
    // stays with the card.
    card->toggleCommentInput();
    QVERIFY(!card->isCommenting());
    QCOMPARE(m_haptics, QStringList{"impact:light"}); // closing plays nothing
    card->toggleCommentInput();
    QCOMPARE(card->commentText(), QString("未发送"));
}

void EntryCardTest::deletesACommentFromItsMenu() {
    JournalEntry* entry = m_journal->addEntry("今天", {}, {}, {"一", "二", "三"});
    EntryCardView* card = makeCard(entry);
    QWidget* second = card->findChildren<QWidget*>("commentRow").at(1);
    // Emitted by hand in place of a right click. The handler has to return while the menu is still
    // open, because the test looks the menu up right after.
    emit second->customContextMenuRequested(QPoint(2, 2));
    auto* menu = card->findChild<QMenu*>("commentMenu");
    QVERIFY(menu);
    QAction* remove = menu->findChild<QAction*>("deleteCommentAction");
    QCOMPARE(remove->text(), QString("删除补记"));
    remove->trigger();
    menu->close();
    QCOMPARE(entry->comments(), (QStringList{"一", "三"}));
    QVERIFY(!m_journal->context()->hasChanges());
    QCOMPARE(m_haptics, QStringList{"notification:warning"});
    // The old rows may go a moment later, so the count is waited for. The labels number places,
    // not comments: what was 补记3 becomes 补记2.
    QTRY_COMPARE(card->findChildren<QLabel*>("commentLabel").size(), 2);
    QStringList labels;
    for (QLabel* label : card->findChildren<QLabel*>("commentLabel"))
        labels << label->text();
    QCOMPARE(labels, (QStringList{"补记1", "补记2"}));

    card->deleteComment(5); // outside the list: nothing, not even a haptic
    QCOMPARE(m_haptics.size(), 1);
    // The first call moves the remaining comment down to index 0, so the second call deletes that
    // one and the list is empty.
    card->deleteComment(0);
    card->deleteComment(0);
    QTRY_VERIFY(card->findChild<QWidget*>("commentsBlock")->isHidden());
}

// ---- AI reflection -----------------------------------------------------------------------

void EntryCardTest::reflectionStreamsAndIsSavedOnCompletion() {
    useServer(AIProvider::deepseek);
    // The reply comes in pieces, so the card can be looked at between the first piece and the
    // completion.
    m_server->setResponse(OpenAIStream::reply({"你好", "，", "世界"}, 60));
    const QDateTime created = QDateTime::currentDateTimeUtc().addSecs(-600);
    JournalEntry* entry = m_journal->addEntry("  今天去了山里\n", {}, {}, {}, created);
    EntryCardView* card = makeCard(entry);

    QTest::mouseClick(card->findChild<QWidget*>("aiButton"), Qt::LeftButton);
    QCOMPARE(m_haptics, QStringList{"impact:medium"});
    QVERIFY(card->isReflecting());
    QVERIFY(card->isReflectLoading());
    QVERIFY(card->reflectRequestId() != 0);
    QCOMPARE(card->findChild<CapsuleButton*>("aiButton")->text(), QString()); // symbol only
    QTRY_VERIFY(card->findChild<QWidget*>("reflectProgressRow")->isVisible());

    QTRY_COMPARE(m_server->requests().size(), 1);
    const QJsonArray messages =
        QJsonDocument::fromJson(m_server->requests().first().body)["messages"].toArray();
    QCOMPARE(messages.first()["role"].toString(), QString("system"));
    QCOMPARE(messages.last()["role"].toString(), QString("user"));
    // The entry's text goes out as written, with its leading spaces and final newline. The preview
    // trims, the request does not.
    QCOMPARE(messages.last()["content"].toString(),
             QString("请帮我反思以下这篇日志，给出你的洞察和建议：\n\n  今天去了山里\n"));

    // Only the beginning is compared, because the next piece may have arrived before this check
    // runs.
    QTRY_VERIFY(card->reflectContent().startsWith("你好"));
    QVERIFY(card->isReflectLoading());
    QVERIFY(entry->aiReflectText().isEmpty()); // not before the completion
    QTRY_VERIFY(!card->isReflectLoading());
    QCOMPARE(card->reflectContent(), QString("你好，世界"));
    QCOMPARE(entry->aiReflectText(), QString("你好，世界"));
    // The entry was dated ten minutes back, so any save on completion moves updatedAt() past it.
    QVERIFY(entry->updatedAt() > created);
    QVERIFY(!m_journal->context()->hasChanges());
    QVERIFY(card->findChild<QWidget*>("reflectProgressRow")->isHidden());
    QVERIFY(card->findChild<QWidget*>("stopReflectButton")->isHidden());
    QVERIFY(!card->findChild<QWidget*>("copyReflectButton")->isHidden());
    QVERIFY(!card->findChild<QWidget*>("savedReflectBlock")->isHidden());

    QTest::mouseClick(card->findChild<QWidget*>("copyReflectButton"), Qt::LeftButton);
    QCOMPARE(Pasteboard::string(), QString("你好，世界"));

    // Closing a finished panel stores the same text again, now.
    const QDateTime stored = entry->updatedAt();
    // Without a pause the second save could fall into the same millisecond as the first, and the
    // comparison below could not see it.
    QTest::qWait(5);
    QTest::mouseClick(card->findChild<QWidget*>("closeReflectButton"), Qt::LeftButton);
    QVERIFY(!card->isReflecting());
    QVERIFY(entry->updatedAt() > stored);
    QCOMPARE(entry->aiReflectText(), QString("你好，世界"));
    QCOMPARE(card->findChild<CapsuleButton*>("aiButton")->text(), QString("AI"));
    QTRY_VERIFY(card->findChild<QWidget*>("reflectPanel")->isHidden());
    // Two haptics for the whole run, one at the start and one at the completion: copying and
    // closing play nothing.
    QCOMPARE(m_haptics, (QStringList{"impact:medium", "notification:success"}));
}

// The card looks for a key before it asks the service. Without one it opens the panel with a
// warning that names the provider, does not enter the loading state and sends no request.
void EntryCardTest::missingKeyShowsAWarningAndSendsNothing() {
    useServer(AIProvider::qwen, "");
    JournalEntry* entry = m_journal->addEntry("今天");
    EntryCardView* card = makeCard(entry);
    card->findChild<QAction*>("reflectAction")->trigger();
    QCOMPARE(m_haptics, QStringList{"impact:medium"});
    QVERIFY(card->isReflecting());
    QVERIFY(!card->isReflectLoading());
    QCOMPARE(card->reflectContent(),
             QString("⚠️ 请先在设置中填写 千问 的 API Key。"));
    QVERIFY(card->findChild<QWidget*>("reflectProgressRow")->isHidden());
    // A request would show up at the server only after a while, so counting at once would prove
    // nothing.
    QTest::qWait(50);
    QCOMPARE(m_server->requests().size(), 0);
    // The menu item again closes the panel, storing nothing and playing nothing.
    card->findChild<QAction*>("reflectAction")->trigger();
    QVERIFY(!card->isReflecting());
    QVERIFY(entry->aiReflectText().isEmpty());
    QCOMPARE(m_haptics, QStringList{"impact:medium"});

    // The on-device provider needs no key: the card asks the service.
    m_ai->selectProvider(AIProvider::localMLX);
    card->toggleReflect();
    QVERIFY(card->isReflectLoading());
    QVERIFY(card->reflectRequestId() != 0);
    // Ends the request that was just accepted, so it does not run on into the next test.
    card->stopReflect();
}

// The answer grows under the buttons; 停止 must not move while it does, or
// the click aimed at it misses.
void EntryCardTest::stopButtonStaysPutWhileTheAnswerStreams() {
    useServer();
    QStringList pieces;
    for (int i = 1; i <= 30; ++i)
        pieces << QString("第 %1 段：今天的风很大，我们沿着河边走了很久。\n\n").arg(i);
    m_server->setResponse(OpenAIStream::stalledReply(pieces, 15)); // still streaming at the end
    EntryCardView* card = makeCard(m_journal->addEntry("今天"));
    waitForEntrance(card);
    card->toggleReflect();
    auto* stop = card->findChild<QWidget*>("stopReflectButton");
    QTRY_VERIFY(stop->isVisible());
    // Measured in the window's coordinates, so a shift of the panel or of the whole card shows as
    // well as one inside the panel.
    const auto place = [&] { return stop->mapTo(m_window.get(), QPoint(0, 0)); };
    QSet<int> tops;
    QDeadlineTimer deadline(10000);
    while (!card->reflectContent().contains("第 30 段")) {
        QVERIFY(!deadline.hasExpired());
        QTest::qWait(10);
        tops << place().y();
        // The set keeps each different height once, so one member means that every sample so far
        // had the same top.
        QVERIFY2(tops.size() == 1, "the stop button moved");
        // The stalled reply sends its pieces without finishing, so the card must be loading in
        // each round, also when the last piece has come.
        QVERIFY(card->isReflectLoading());
        if (card->reflectContent().contains("第 3 段"))
            JournalFixture::screenshot(m_window.get(), "reflect_streaming");
    }
    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(!card->isReflectLoading());
    QVERIFY(stop->isHidden());
}

void EntryCardTest::closingDuringAStreamSavesTheTextSoFar() {
    useServer();
    m_server->setResponse(OpenAIStream::stalledReply({"一半"}, 20)); // never finishes
    JournalEntry* entry = m_journal->addEntry("今天");
    EntryCardView* card = makeCard(entry);
    card->toggleReflect();
    QTRY_COMPARE(card->reflectContent(), QString("一半"));
    // Closing stores the text at once and does not wait for the cancelled request to report back;
    // the next lines check this without any waiting.
    card->toggleReflect(); // the action on an open panel closes it
    QVERIFY(!card->isReflecting());
    QCOMPARE(entry->aiReflectText(), QString("一半"));
    QVERIFY(!m_journal->context()->hasChanges());
    QTRY_COMPARE(m_server->connectionsClosedByClient(), 1); // its request was cancelled
    // Time for a late callback of the cancelled request, which must neither add to the text nor
    // replace it.
    QTest::qWait(50);
    QCOMPARE(entry->aiReflectText(), QString("一半"));
}

void EntryCardTest::stopKeepsThePanelOpenAndSavesTheLateCompletion() {
    useServer();
    m_server->setResponse(OpenAIStream::stalledReply({"先到的"}, 20));
    JournalEntry* entry = m_journal->addEntry("今天");
    EntryCardView* card = makeCard(entry);
    card->toggleReflect();
    QTRY_COMPARE(card->reflectContent(), QString("先到的"));
    // 停止 differs from closing: the panel stays open with its text and offers to copy it, and the
    // saving is left to the completion that the cancelled request still sends. That is why the
    // entry is waited for below.
    QTest::mouseClick(card->findChild<QWidget*>("stopReflectButton"), Qt::LeftButton);
    QVERIFY(card->isReflecting());
    QVERIFY(!card->isReflectLoading());
    QVERIFY(card->findChild<QWidget*>("stopReflectButton")->isHidden());
    QVERIFY(!card->findChild<QWidget*>("copyReflectButton")->isHidden());
    // The cancelled request still completes: the text so far is stored.
    QTRY_COMPARE(entry->aiReflectText(), QString("先到的"));
    QTRY_COMPARE(m_server->connectionsClosedByClient(), 1);
}

void EntryCardTest::failuresShowAWarningAndSaveNothing_data() {
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("warning");
    QTest::newRow("rejected") << false << "⚠️ 分析失败: 请求失败 (HTTP 500)";
    // A server that cannot be reached gets the connection warning.
    QTest::newRow("nobody listening") << true << EntryReflection::connectionFailureText();
}

void EntryCardTest::failuresShowAWarningAndSaveNothing() {
    QFETCH(bool, refused);
    QFETCH(QString, warning);
    useServer();
    // Made for both rows but used only by the refused one; it lives until the end of the test, as
    // long as its address is needed.
    const RefusingPort refusingPort;
    if (refused)
        m_ai->setBaseURL(refusingPort.baseURL());
    m_server->setResponse({{SseTestServer::head(500), "oops"}, 10, true});
    JournalEntry* entry = m_journal->addEntry("今天");
    // An earlier reflection is in place, so a failure that stored its warning, or an empty text,
    // would overwrite something visible.
    entry->setAiReflectText("旧的反思");
    EntryCardView* card = makeCard(entry);
    card->toggleReflect();
    QTRY_VERIFY(!card->isReflectLoading());
    QCOMPARE(card->reflectContent(), warning);
    QVERIFY(!card->findChild<QWidget*>("copyReflectButton")->isHidden());
    card->copyReflectContent();
    QCOMPARE(Pasteboard::string(), warning); // warnings copy too
    // Closing a finished panel normally stores what it shows, so the card has to know that this
    // text is a warning and leave the entry as it is.
    card->stopReflect();
    QCOMPARE(entry->aiReflectText(), QString("旧的反思"));

    // A reply with no text at all leaves the earlier reflection too.
    m_ai->setBaseURL(m_server->baseURL());
    // The request succeeds here but brings no piece of text. The card shows a message of its own
    // in that case, and closing must treat it like a warning.
    m_server->setResponse(OpenAIStream::reply({}, 20));
    card->toggleReflect();
    QTRY_VERIFY(!card->isReflectLoading());
    QCOMPARE(card->reflectContent(), EntryReflection::emptyReplyText());
    card->stopReflect();
    QCOMPARE(entry->aiReflectText(), QString("旧的反思"));
}

void EntryCardTest::closingAFinishedPanelLeavesOtherRequestsAlone() {
    useServer();
    // Queued replies go out in the order of the requests: the first to the card, the second,
    // slower one to the chat.
    m_server->enqueueResponse(OpenAIStream::reply({"卡片的"}, 20));
    m_server->enqueueResponse(OpenAIStream::reply({"聊", "天", "的"}, 100));
    EntryCardView* card = makeCard(m_journal->addEntry("今天"));
    card->toggleReflect();
    QTRY_VERIFY(!card->isReflectLoading());

    const ChatRun chat = startChat(m_ai->snapshot());
    QTRY_VERIFY(chat.events->contains("token:聊"));
    // The service is shared, so a cancel sent without asking whose request is running would cut
    // the chat short.
    card->stopReflect(); // the panel is finished: nothing of this card runs
    QTRY_VERIFY_WITH_TIMEOUT(chat.ended(), 3000);
    // Not cut short: every piece arrived before the completion.
    QCOMPARE(*chat.events, (QStringList{"token:聊", "token:天", "token:的", "complete"}));
}

void EntryCardTest::stopAfterBeingReplacedLeavesTheNewerRequestAlone() {
    useServer();
    m_server->enqueueResponse({{}, 10, false}); // the card's request never answers
    m_server->enqueueResponse(OpenAIStream::reply({"新", "的"}, 100));
    JournalEntry* entry = m_journal->addEntry("今天");
    EntryCardView* card = makeCard(entry);
    card->toggleReflect();
    QTRY_COMPARE(m_server->requests().size(), 1);

    // A newer request replaces the card's before any answer: the card hears
    // nothing and still shows its progress row.
    const ChatRun chat = startChat(m_ai->snapshot());
    QTRY_VERIFY(chat.events->contains("token:新"));
    QVERIFY(card->isReflectLoading());
    // The card still holds the id of a request that has been replaced. This click, the closing and
    // the hiding below are three ways in which a card cancels, and each of them has to cancel by
    // that id, so the newer request goes on.
    QTest::mouseClick(card->findChild<QWidget*>("stopReflectButton"), Qt::LeftButton);
    QVERIFY(!card->isReflectLoading());
    card->stopReflect();
    card->hide();
    QTRY_VERIFY_WITH_TIMEOUT(chat.ended(), 3000);
    QCOMPARE(*chat.events, (QStringList{"token:新", "token:的", "complete"}));
    // The card never got a piece of text, so there was nothing to store when it was closed.
    QVERIFY(entry->aiReflectText().isEmpty());
}

void EntryCardTest::secondCardEndsTheFirstCardsStream() {
    useServer();
    m_server->enqueueResponse(OpenAIStream::stalledReply({"第一张"}, 20));
    m_server->enqueueResponse(OpenAIStream::reply({"第二张", "的反思"}, 60));
    JournalEntry* first = m_journal->addEntry("第一篇");
    JournalEntry* second = m_journal->addEntry("第二篇");
    EntryCardView* firstCard = makeCard(first, 0);
    EntryCardView* secondCard = makeCard(second, 1);
    firstCard->toggleReflect();
    QTRY_COMPARE(firstCard->reflectContent(), QString("第一张"));
    // The service runs one request at a time: starting this one ends the stalled first one, which
    // would not have finished by itself.
    secondCard->toggleReflect();
    // The first card's stream ends with a completion: it stores what it had.
    QTRY_VERIFY(!firstCard->isReflectLoading());
    QCOMPARE(first->aiReflectText(), QString("第一张"));
    QTRY_VERIFY(!secondCard->isReflectLoading());
    QCOMPARE(second->aiReflectText(), QString("第二张的反思"));
    // Closing the first card's finished panel stores its own text only.
    firstCard->stopReflect();
    QCOMPARE(first->aiReflectText(), QString("第一张"));
    QCOMPARE(second->aiReflectText(), QString("第二张的反思"));
}

void EntryCardTest::disappearingCancelsOnlyWhileLoading() {
    useServer();
    m_server->setResponse(OpenAIStream::stalledReply({"滚出屏幕前"}, 20));
    JournalEntry* entry = m_journal->addEntry("今天");
    EntryCardView* card = makeCard(entry);
    card->toggleReflect();
    QTRY_COMPARE(card->reflectContent(), QString("滚出屏幕前"));
    // The entry has to be saved without its card: the completion arrives after this line, so
    // whatever handles it may not rely on the card being alive.
    delete card; // the list dropped it mid-stream
    QTRY_COMPARE(m_server->connectionsClosedByClient(), 1);
    // The completion still reaches the entry.
    QTRY_COMPARE(entry->aiReflectText(), QString("滚出屏幕前"));
    QVERIFY(!m_journal->context()->hasChanges());

    // A finished card going away leaves a running chat alone.
    m_server->setResponse(OpenAIStream::reply({"完"}, 20));
    EntryCardView* finished = makeCard(m_journal->addEntry("另一篇"));
    finished->toggleReflect();
    QTRY_VERIFY(!finished->isReflectLoading());
    // Set only after the finished card has its answer, so this reply can go to nothing but the
    // chat.
    m_server->setResponse(OpenAIStream::reply({"聊", "天"}, 100));
    const ChatRun chat = startChat(m_ai->snapshot());
    QTRY_VERIFY(chat.events->contains("token:聊"));
    // Hiding counts as leaving the screen just as deletion does, but this card has no request
    // running and so has nothing to cancel.
    finished->hide();
    QTRY_VERIFY_WITH_TIMEOUT(chat.ended(), 3000);
    QCOMPARE(chat.events->last(), QString("complete"));
    // Two tokens and the completion: no piece was lost when the card went away.
    QCOMPARE(chat.events->size(), 3);
}

void EntryCardTest::savedReflectionCanBeEditedAndDeleted() {
    JournalEntry* entry = m_journal->addEntry("今天");
    entry->setAiReflectText("原来的反思");
    m_journal->context()->save();
    EntryCardView* card = makeCard(entry);
    QTest::mouseClick(card->findChild<QWidget*>("editReflectButton"), Qt::LeftButton);
    QVERIFY(card->isEditingReflect());
    auto* editor = card->findChild<QPlainTextEdit*>("reflectEditor");
    QCOMPARE(editor->toPlainText(), QString("原来的反思"));
    editor->setPlainText("不要的");
    // Cancelling drops the draft, and the entry keeps its text without a save.
    QTest::mouseClick(card->findChild<QWidget*>("cancelReflectEditButton"), Qt::LeftButton);
    QVERIFY(!card->isEditingReflect());
    QCOMPARE(entry->aiReflectText(), QString("原来的反思"));

    card->beginReflectEdit();
    // The editor found during the first edit is used again, so the card has to keep it between
    // edits.
    editor->setPlainText("  改过的反思 \n");
    QTest::mouseClick(card->findChild<QWidget*>("saveReflectEditButton"), Qt::LeftButton);
    // The edit is trimmed at both ends, like a comment, and also marks the entry as edited.
    QCOMPARE(entry->aiReflectText(), QString("改过的反思"));
    QVERIFY(entry->isEdited());
    QVERIFY(!m_journal->context()->hasChanges());

    QTest::mouseClick(card->findChild<QWidget*>("deleteReflectButton"), Qt::LeftButton);
    QMessageBox* alert = openAlert(m_window.get());
    QVERIFY(alert);
    QCOMPARE(alert->text(), QString("删除 AI Reflect"));
    QCOMPARE(alert->informativeText(), QString("确定要删除这条 AI Reflect 内容吗？"));
    // The first round answers 取消 and must leave the text. The second asks again through the card's
    // method, the one that the alert tests for destructive actions call too.
    QTest::mouseClick(alert->findChild<QPushButton*>("alertButton_取消"), Qt::LeftButton);
    QCOMPARE(entry->aiReflectText(), QString("改过的反思"));
    card->requestDeleteReflect();
    QTest::mouseClick(openAlert(m_window.get())->findChild<QPushButton*>("alertButton_删除"),
                      Qt::LeftButton);
    QCOMPARE(entry->aiReflectText(), QString());
    QVERIFY(hiddenPart(card, "savedReflectBlock"));

    // Saving an edit of blanks deletes the reflection too.
    entry->setAiReflectText("又一条");
    card->beginReflectEdit();
    // After trimming nothing is left, and saving nothing means deletion. This way there is no
    // alert, since the user has emptied the text by hand.
    editor->setPlainText(" \n ");
    card->saveReflectEdit();
    QCOMPARE(entry->aiReflectText(), QString());
}

// ---- Export and hand-off -----------------------------------------------------------------

void EntryCardTest::exportsMarkdownAndPresentsTheShareSheet() {
    const QDateTime created(QDate(2024, 3, 5), QTime(9, 7));
    JournalEntry* entry = m_journal->addEntry("今天", {}, {"a", "b"}, {"补"}, created);
    EntryCardView* card = makeCard(entry);
    card->findChild<QAction*>("exportMarkdownAction")->trigger();
    // The name comes from the entry's own date to the minute: 5 March 2024, 09:07 gives
    // 2024-03-05_0907.
    const QString path = ExportDirectory::filePath("日志_2024-03-05_0907.md");
    QCOMPARE(card->exportActions()->exportFilePath(), std::optional<QString>(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file is compared with buildMarkdown() and that with a literal text, so both the writing
    // and the format are pinned down.
    QCOMPARE(QString::fromUtf8(file.readAll()), card->exportActions()->buildMarkdown());
    QCOMPARE(card->exportActions()->buildMarkdown(),
             QString("# 2024年3月5日 09:07\n\n标签: #a #b\n\n今天\n"
                     "\n---\n\n## 补记\n\n- 补\n"));
    auto* share = m_window->findChild<ShareSheetView*>();
    QVERIFY(share);
    QCOMPARE(share->items(), QStringList{path});

    QTest::mouseClick(share->findChild<QPushButton*>("shareDone"), Qt::LeftButton);
    // The path stands for an open share sheet: it is set when the sheet is presented and has to be
    // cleared when it closes, so that the same entry can be exported again.
    QTRY_VERIFY(!card->exportActions()->exportFilePath());
    // A later export presents the sheet again.
    card->exportActions()->exportEntry("markdown");
    QCOMPARE(card->exportActions()->exportFilePath(), std::optional<QString>(path));
    QVERIFY(openSheet(m_window.get()));
}

void EntryCardTest::failedMarkdownWritePresentsNothing() {
    const QDateTime created(QDate(2024, 3, 6), QTime(10, 0));
    EntryCardView* card = makeCard(m_journal->addEntry("今天", {}, {}, {}, created));
    // A folder stands where the file would go, so the write fails.
    const QString path = ExportDirectory::filePath("日志_2024-03-06_1000.md");
    QVERIFY(QDir().mkpath(path));
    // Has to be in place before the export, as the failure is reported on standard output and
    // finish() gives back what was written.
    StdoutCapture out;
    card->exportActions()->exportEntry("markdown");
    QVERIFY(out.finish().startsWith("Markdown 导出失败"));
    QVERIFY(!card->exportActions()->exportFilePath());
    QVERIFY(!openSheet(m_window.get()));
    // Removes the folder again, so that no later export to the same name runs into it.
    QDir(path).removeRecursively();
}

void EntryCardTest::exportsAPdfWithItsPhoto() {
    const QDateTime created(QDate(2024, 3, 7), QTime(8, 30));
    const QString photo = m_journal->addPhoto(40, 30);
    JournalEntry* entry = m_journal->addEntry("# 标题\n<b>不是标签</b>", {photo}, {}, {}, created);
    EntryCardView* card = makeCard(entry);
    const QString html = card->exportActions()->buildHTML();
    // The page names the photo through a scheme of the app's own, with the stored name in it, and
    // not through a file path.
    QVERIFY(html.contains("<img class='photo' src='quillmere-export://photo/" + photo + "' />"));
    // Markup typed into the journal is text: "<b>" has to be escaped, or the PDF would show bold
    // words and lose the signs.
    QVERIFY(html.contains("<p>&lt;b&gt;不是标签&lt;/b&gt;</p>"));

    QSignalSpy finished(card->exportActions(), &EntryExportActions::pdfExportFinished);
    card->findChild<QAction*>("exportPDFAction")->trigger();
    QVERIFY(!card->exportActions()->exportFilePath()); // nothing until the PDF is written
    // The render runs through the web engine, whose first start can be slow, hence the generous
    // limit.
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), true);
    const QString path = ExportDirectory::filePath("日志_2024-03-07_0830.pdf");
    QCOMPARE(card->exportActions()->exportFilePath(), std::optional<QString>(path));
    QVERIFY(PdfInspector::allPagesAreA4(path));
    // The closing "</b>" read back from the finished PDF shows that the typed markup was printed
    // as text and not obeyed.
    QVERIFY(PdfInspector::appearInOrder(PdfInspector::text(path), {"标题", "不是标签</b>"}));
    // The picture sits in the PDF with its 40 by 30 pixels, neither left out nor scaled to another
    // size.
    QCOMPARE(PdfInspector::images(path), QList<QSize>{QSize(40, 30)});
    QCOMPARE(m_window->findChild<ShareSheetView*>()->items(), QStringList{path});
}

void EntryCardTest::failedPdfPresentsNothing() {
    PDFExporter::setTimingsForTesting(50, 1); // the watchdog ends the render at once
    EntryCardView* card = makeCard(m_journal->addEntry("今天"));
    StdoutCapture out;
    QSignalSpy finished(card->exportActions(), &EntryExportActions::pdfExportFinished);
    card->exportActions()->exportEntry("pdf");
    QVERIFY(finished.wait(10000));
    // Put back before the checks, because a failing check leaves the function and the tiny limit
    // would then apply to later exports.
    PDFExporter::setTimingsForTesting(50, 30000);
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(out.finish().startsWith("PDF 导出失败"));
    QVERIFY(!card->exportActions()->exportFilePath());
    QVERIFY(!openSheet(m_window.get()));
}

void EntryCardTest::unknownFormatDoesNothing() {
    EntryCardView* card = makeCard(m_journal->addEntry("今天"));
    // Format names must match exactly: "html" is unknown, and "MARKDOWN" fails on its case alone.
    // Neither call leaves a path, a sheet or a file.
    card->exportActions()->exportEntry("html");
    card->exportActions()->exportEntry("MARKDOWN");
    QVERIFY(!card->exportActions()->exportFilePath());
    QVERIFY(!openSheet(m_window.get()));
    QVERIFY(QDir(ExportDirectory::path()).entryList({"*.html"}).isEmpty());
}

void EntryCardTest::handsTheEntryToTheChatApp_data() {
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QUrl>("opened");
    QTest::newRow("app installed") << true << QUrl("claude://");
    QTest::newRow("no app: the web site") << false << QUrl("https://claude.ai/new");
}

void EntryCardTest::handsTheEntryToTheChatApp() {
    QFETCH(bool, installed);
    QFETCH(QUrl, opened);
    // Read by the recorder when the card asks for the app, so it has to be set before the action
    // is triggered.
    m_appInstalled = installed;
    m_ai->setSystemPrompt("你是倾听者");
    const QDateTime created(QDate(2024, 3, 5), QTime(9, 7));
    EntryCardView* card = makeCard(m_journal->addEntry("今天很好", {}, {}, {"补一句"}, created));
    card->findChild<QAction*>("sendToClaudeAction")->trigger();
    // The text is built in a fixed order: the date line, the entry, the comments under their
    // heading, and last the system prompt as the role for the answer.
    QCOMPARE(Pasteboard::string(),
             QString("以下是我 2024年3月5日 09:07 的日记：\n\n今天很好\n\n补记：\n补一句"
                     "\n\n---\n请用以下角色回复：\n你是倾听者"));
    QCOMPARE(m_haptics, QStringList{"notification:success"});
    // Comparing the whole list means exactly one URL was opened: the app's or the web site's, not
    // both.
    QTRY_COMPARE(m_opened, QList<QUrl>{opened});
    QVERIFY(!m_window->findChild<QMessageBox*>());
}

// Without a browser the hand-off says so, and that the text is on the
// clipboard. The desktop is real here: its programs are stand-ins on PATH
// (xdg-mime knows no handler, xdg-open finds none), or missing altogether.
void EntryCardTest::handOffWithoutABrowserSaysSo_data() {
    QTest::addColumn<bool>("withXdgUtils");
    QTest::newRow("xdg-open finds no handler") << true;
    QTest::newRow("no launcher at all") << false;
}

void EntryCardTest::handOffWithoutABrowserSaysSo() {
    QFETCH(bool, withXdgUtils);
    // Takes out the recorder from init(), which would report every opening as a success and hide
    // the failure this test is about.
    URLOpener::setRecorder({});
    // Has to stand before the action is triggered and stay until the alert is up, so it is a local
    // that lives to the end of the test.
    const DesktopStandIn desktop(withXdgUtils ? DesktopStandIn::Kind::noHandlers
                                              : DesktopStandIn::Kind::noLauncher);
    EntryCardView* card = makeCard(m_journal->addEntry("今天很好"));
    card->findChild<QAction*>("sendToClaudeAction")->trigger();
    // The text is on the clipboard before any opening has failed, so what the alert says about it
    // holds in both rows.
    QVERIFY(Pasteboard::string().contains("今天很好"));
    // Outside programs may have to start and fail before the answer is known, so this waits longer
    // than the usual try.
    QTRY_VERIFY_WITH_TIMEOUT(openAlert(m_window.get()), 10000);
    const QMessageBox* box = openAlert(m_window.get());
    QCOMPARE(box->text(), QString("无法打开 Claude"));
    QVERIFY(box->informativeText().contains("剪贴板"));
    QVERIFY(box->informativeText().contains("https://claude.ai/new"));
}

void EntryCardTest::screenshots() {
    if (qEnvironmentVariableIsEmpty("QUILLMERE_SCREENSHOT_DIR"))
        QSKIP("set QUILLMERE_SCREENSHOT_DIR to write screenshots");
    // Changes the default locale for the rest of the process. This slot is declared last, and Qt
    // Test runs slots in the order of declaration.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    m_window->resize(430, 1250); // room for both cards at full height
    useServer();
    m_server->setResponse(
        OpenAIStream::stalledReply({"你今天走了很远的路。\n\n- 记得**休息**\n- 明天再出发"}, 10));
    // Three hours and four minutes ago, so the relative time on both cards has something to show.
    const QDateTime created = QDateTime::currentDateTimeUtc().addSecs(-3 * 3600 - 240);
    const QString text = QString::fromUtf8(
        "# 周末的山路\n今天和朋友去爬了**西山**，天气*很好*，路上遇到了 `3` 只松鼠。\n"
        "> 山不在高，有仙则名。\n- 水和干粮\n- 相机");
    for (const AppTheme::Case theme : {AppTheme::claude, AppTheme::midnight}) {
        m_journal->themeManager()->setCurrent(theme);
        // The rule is bound to the window's object name, so the background does not pass down to
        // the cards inside it.
        m_window->setStyleSheet(
            QString("#journalWindow { background: %1; }").arg(AppTheme(theme).background().name()));
        JournalEntry* entry = m_journal->addEntry(
            text, {m_journal->addPhoto(320, 200), m_journal->addPhoto()}, {"散步", "周末"},
            {"晚上补一句：腿有点酸。", "第二天：还是酸。"}, created);
        entry->setAiReflectText("这是一段保存下来的 **AI 反思**，说明这一天过得充实。");
        EntryCardView* plain = makeCard(m_journal->addEntry("简短的一条。", {}, {}, {}, created));
        EntryCardView* card = makeCard(entry, 1);
        card->toggleCommentInput();
        card->findChild<QPlainTextEdit*>("commentField")->setPlainText("补一句");
        card->toggleReflect();
        // The reply stalls after its text, so the picture shows the panel with an answer while it
        // is still loading.
        QTRY_VERIFY(!card->reflectContent().isEmpty());
        waitForEntrance(card);
        waitForEntrance(plain);
        QTest::qWait(400);
        const QString name = AppTheme(theme).rawValue();
        JournalFixture::screenshot(m_window.get(), "entrycard-" + name);
        card->stopReflect();
        // Both cards go before the next theme starts, so that each picture holds only its own two.
        delete card;
        delete plain;
    }
}

QTEST_MAIN(EntryCardTest)
#include "tst_entrycard.moc"
