// The AI settings screens: the chat's settings sheet and the settings page
// writing every edit into AISettings (and its delayed save), the page's
// provider grid, persona reset and back button, the pastable field and
// editor (paste, masking, the update rule, Return), and the local model
// section following the on-device service. The service's hub is a local
// server that knows no model, so every download ends in the error state.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "ChildTest.h"
#include "JournalFixture.h"
#include "OnScreen.h"
#include "SecretServiceStandIn.h"
#include "SseTestServer.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "ai/AISettings.h"
#include "ai/DefaultSystemPrompt.h"
#include "ai/LocalMLXService.h"
#include "ai/ui/AISettingsPageView.h"
#include "ai/ui/AISettingsView.h"
#include "ai/ui/LocalModelSection.h"
#include "ai/ui/PastableTextEditor.h"
#include "ai/ui/PastableTextField.h"
#include "models/KeychainHelper.h"
#include "platform/Pasteboard.h"
#include "platform/UserDefaults.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/GrowingTextEdit.h"
#include "platform/ui/NavigationStack.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/painted/PaintedButton.h"
#include "platform/ui/painted/SymbolButton.h"
#include "theme/ThemeManager.h"

namespace {

// These ids are also parts of object names ("modelRow_" plus the id), so a changed character makes
// the row lookup fail. The third is the default of the on-device provider but has no row of its
// own in the section's list of models.
const QString kQwen = QStringLiteral("mlx-community/Qwen2.5-1.5B-Instruct-4bit");
const QString kLlama = QStringLiteral("mlx-community/Llama-3.2-1B-Instruct-4bit");
const QString kLocalDefault = QStringLiteral("mlx-community/gemma-2-2b-it-4bit");

// Delivers finished text the way an input method does, which suits Chinese better than simulated
// key presses. The text replaces the selection, so callers select everything first.
void commitText(QWidget* widget, const QString& text) {
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(widget, &commit);
}

// Whether `widget` is shown within `root` (it and its parents up to root).
bool shownIn(const QWidget* widget, const QWidget* root) {
    // isVisibleTo() answers for the widget within root and does not need root itself to be on
    // screen. A null widget counts as not shown, so a failed lookup can be passed in directly.
    return widget && widget->isVisibleTo(root);
}

} // namespace

// Each test gets a new theme manager and a new settings object from init() and puts its screen
// into m_screen. The on-device service is shared by the whole process, so tests that start a
// download also delete the model again.
class AISettingsScreensTest : public QObject {
    Q_OBJECT
public:
    // Called before the QApplication is made, so the widgets and settings created later already
    // live in the sandbox.
    static void initMain() { TestSandbox::install(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sheetListsProvidersAndWritesThrough();
    void sheetSavesOnceAfterEdits();
    void sheetFollowsTheTheme();
    void maskedKeyShowsWholeDots_data();
    void maskedKeyShowsWholeDots();

    void pageShowsTheSelectedProvider();
    void pageFieldsWriteThroughAndSave();
    void pageResetsThePersonaPrompt();
    void pageRereadsTheStoreWhenItComesOnScreen();
    void pageBackButtonPopsItsStack();
    void screensSayWhenThereIsNoSecretService();
    void withoutSecretService();
    void keyringThatNeverAnswers();
    void keyringThatNeverAnswersChild();

    void pastedKeyReachesTheStoreMasked();
    void clickOnACardEndsTheEditFirst();
    void fieldThatOnlyHasFocusFollowsTheStore();
    void closingThePageWhileEditingIsSafe();
    void returnEndsEditingOfTheFieldNotTheEditor();
    void monospacedFieldKeepsOnlyTheSize();

    void localModelSectionFollowsTheService();
    void aHiddenRowButtonKeepsFocusInItsRow();
    void longModelNameStaysInsideThePage();
    void everyModelFolderOnDiskCanBeDeleted();
    void screenshots();

private:
    AISettingsPageView* makePage(AppTheme theme = AppTheme());
    AISettingsView* makeSheet();
    void verifySectionShowsService(LocalModelSection* section);

    // The order matters on destruction, which runs from the last member to the first: the screen
    // goes before the settings and the theme manager that it was given as plain pointers.
    std::unique_ptr<SseTestServer> m_hub;
    std::unique_ptr<ThemeManager> m_themeManager;
    std::unique_ptr<AISettings> m_settings;
    std::unique_ptr<QWidget> m_screen;
};

namespace {

// The user's words only: none of the raw reasons of D-Bus or libsecret.
bool isPlainChinese(const QString& text) {
    // The comparison is case sensitive, which is why "Error" and "error" are both listed. Latin
    // words meant for the user, such as "API Key" and "gnome-keyring", match none of the entries.
    for (const char* raw : {"org.freedesktop", "D-Bus", "DBus", "Error", "error", "path", "Timeout",
                            "Could not", "not provided"}) {
        if (text.contains(QLatin1String(raw)))
            return false;
    }
    return true;
}

} // namespace

// Runs withoutSecretService() in a child process whose session bus leads
// nowhere, as on a desktop without a Secret Service.
void AISettingsScreensTest::screensSayWhenThereIsNoSecretService() {
    if (ChildTest::isChild())
        QSKIP("the parent's part");
    // The address names a socket in the sandbox that nobody listens on, so connecting fails
    // instead of waiting for an answer.
    const ChildTest::Result child = ChildTest::runOnBus(
        QStringLiteral("withoutSecretService"), "unix:path=" + TestSandbox::root() + "/no-bus");
    QVERIFY2(child.passed, child.output.constData());
    // The raw reason stays on standard error.
    QVERIFY2(child.output.contains("钥匙串写入失败："), child.output.constData());
}

void AISettingsScreensTest::withoutSecretService() {
    if (!ChildTest::isChild())
        QSKIP("run by screensSayWhenThereIsNoSecretService in a process of its own");
    const QString noService =
        QStringLiteral("找不到系统钥匙串服务（需要 gnome-keyring 或 KeePassXC）");
    // A failed read and a failed write have different sentences around the same reason: this one
    // says the keyring cannot be reached, the next that a typed key was not saved.
    const QString outOfReach =
        "无法连接系统钥匙串：" + noService + "。API Key 只在本次运行中保留。";
    const QString notSaved =
        "API Key 未能保存到系统钥匙串：" + noService + "。它只在本次运行中保留。";

    // The chat's own sheet: a key typed there that the Keychain does not
    // take is not lost in silence.
    AISettingsView* sheet = makeSheet();
    auto* sheetMessage = child<QLabel>(sheet, "keychainMessage");
    QVERIFY(sheetMessage);
    // Wait for the failed read first, so its message is in place and the spy created below sees
    // the later write failure alone.
    QTRY_VERIFY(!m_settings->isReadingKey());
    QVERIFY(sheetMessage->isVisible());
    QCOMPARE(sheetMessage->text(), outOfReach);
    QSignalSpy changed(m_settings.get(), &AISettings::keychainMessageChanged);
    auto* keyField = child<QLineEdit>(sheet, "apiKeyField");
    keyField->setFocus();
    QTest::keyClicks(keyField, "sk-typed-in-chat");
    QVERIFY(changed.wait(30000)); // the save comes half a second later, then its write fails
    QCOMPARE(sheetMessage->text(), notSaved);
    QVERIFY(sheetMessage->isVisible());
    QVERIFY(isPlainChinese(sheetMessage->text()));
    // The failed write does not take the key away: it stays in the settings for this run.
    QCOMPARE(m_settings->apiKey(), QStringLiteral("sk-typed-in-chat"));
    JournalFixture::screenshot(sheet, "keychain-error-sheet");
    // The on-device provider uses no key: nothing to say then.
    QTest::mouseClick(child<QAbstractButton>(sheet, "providerRow_localMLX"), Qt::LeftButton);
    QVERIFY(!sheetMessage->isVisible());
    // Set directly in the store, so the page made next starts with a provider that uses a key.
    m_settings->selectProvider(AIProvider::deepseek);

    // The settings page says the same under its key field.
    AISettingsPageView* page = makePage();
    auto* message = child<QLabel>(page, "keychainMessage");
    QVERIFY(message);
    QVERIFY(message->isVisible());
    QCOMPARE(message->text(), notSaved);
    JournalFixture::screenshot(page, "keychain-error");
}

// A Secret Service that never answers: both screens say, within a few
// seconds, that the keyring cannot be reached, in the user's words.
void AISettingsScreensTest::keyringThatNeverAnswers() {
    if (ChildTest::isChild())
        QSKIP("the parent's part");
    SecretServiceStandIn standIn(QStringLiteral(SECRET_SERVICE_STANDIN));
    QVERIFY(standIn.start());
    const ChildTest::Result child =
        ChildTest::runOnBus(QStringLiteral("keyringThatNeverAnswersChild"), standIn.address());
    QVERIFY2(child.passed, child.output.constData());
    // Without a recorded call the child might have passed for some other reason than a silent
    // keyring.
    QVERIFY(!standIn.calls().isEmpty());
}

void AISettingsScreensTest::keyringThatNeverAnswersChild() {
    if (!ChildTest::isChild())
        QSKIP("run by keyringThatNeverAnswers in a process of its own");
    const QString outOfReach =
        QStringLiteral("无法连接系统钥匙串：系统钥匙串没有回应。API Key 只在本次运行中保留。");
    // The page is given its theme when it is made; the sheet further down takes its theme from the
    // theme manager, so the dark theme is set there separately.
    AISettingsPageView* page = makePage(AppTheme(AppTheme::midnight));
    auto* message = child<QLabel>(page, "keychainMessage");
    QVERIFY(message);
    QVERIFY(message->isHidden()); // still reading
    // The limit is a ceiling on the wait; the test goes on as soon as the message appears.
    QTRY_VERIFY_WITH_TIMEOUT(message->isVisible(), 20000);
    QCOMPARE(message->text(), outOfReach);
    // The message sits under the key field, inside the page.
    auto* keyField = child<QWidget>(page, "apiKeyField");
    // Both positions are mapped to the page because the widgets may sit in different parents. The
    // top of the message must lie at or below the bottom edge of the key field.
    QVERIFY(message->mapTo(page, QPoint(0, 0)).y() >=
            keyField->mapTo(page, QPoint(0, keyField->height())).y());
    // The right edge must stay within the page width, so the long sentence has to wrap instead of
    // widening the layout.
    QVERIFY(message->mapTo(page, QPoint(message->width(), 0)).x() <= page->width());
    JournalFixture::screenshot(page, "keychain-out-of-reach-page-dark");

    m_themeManager->setCurrent(AppTheme::midnight);
    AISettingsView* sheet = makeSheet();
    auto* sheetMessage = child<QLabel>(sheet, "keychainMessage");
    QVERIFY(sheetMessage);
    QVERIFY(sheetMessage->isVisible());
    QCOMPARE(sheetMessage->text(), outOfReach);
    JournalFixture::screenshot(sheet, "keychain-out-of-reach-sheet-dark");
}

// Runs once, before the first init(). The answer set here serves all requests of the tests below.
void AISettingsScreensTest::initTestCase() {
    // The on-device service's hub: a local server without models.
    m_hub = std::make_unique<SseTestServer>();
    SseTestServer::Response missing;
    // A 404 with a JSON body makes a download end in the error state quickly and in the same way
    // each time, with no network outside this machine.
    missing.chunks << SseTestServer::head(404, {"Content-Type: application/json"})
                   << R"({"error":"Repository not found"})";
    m_hub->setResponse(missing);
    // Set before any test touches the service, so its downloads go to the local server.
    qputenv("HF_ENDPOINT", m_hub->baseURL().toUtf8());
}

// Clears the stored values first and makes the settings last, because they load while being
// constructed.
void AISettingsScreensTest::init() {
    UserDefaults& defaults = UserDefaults::standard();
    // The on-device model id is not in this list. Tests that choose such a model have to delete it
    // through the service, or the next one would find it still current.
    for (const char* key : {"ai_provider", "ai_model", "ai_baseURL", "ai_systemPrompt"})
        defaults.removeObject(QString::fromLatin1(key));
    // A child's keyring is missing or never answers: nothing to clear there.
    if (!ChildTest::isChild())
        KeychainHelper::save(QStringLiteral("ai_apiKey"), QString());
    m_themeManager = std::make_unique<ThemeManager>();
    m_themeManager->setCurrent(AppTheme::claude);
    m_settings = std::make_unique<AISettings>();
    // With nothing stored, the fallback must be deepseek. Many checks below take its model and
    // address for granted, so a leftover is caught here.
    QCOMPARE(m_settings->provider(), AIProvider(AIProvider::deepseek));
}

// The screen must go first: closing a page in the middle of an edit still writes the last text
// into the settings.
void AISettingsScreensTest::cleanup() {
    m_screen.reset();
    m_settings.reset();
}

AISettingsView* AISettingsScreensTest::makeSheet() {
    auto* sheet = new AISettingsView(m_settings.get(), m_themeManager.get());
    // reset() deletes the screen made before, so pointers into an earlier screen must not be used
    // after this call.
    m_screen.reset(sheet);
    sheet->resize(390, 844);
    sheet->show();
    return sheet;
}

// Builds a page on the current settings and replaces the previous screen, like makeSheet(). The
// page keeps the theme passed here; changing the theme manager later is not expected to reach it.
AISettingsPageView* AISettingsScreensTest::makePage(AppTheme theme) {
    auto* page = new AISettingsPageView(m_settings.get(), theme);
    m_screen.reset(page);
    page->resize(390, 844);
    page->show();
    return page;
}

// ---- chat settings sheet ---------------------------------------------------

void AISettingsScreensTest::sheetListsProvidersAndWritesThrough() {
    // Set before the sheet is built, so the checks below show what it reads from the store on its
    // own.
    m_settings->setApiKey(QStringLiteral("sk-keep"));
    m_settings->setSystemPrompt(QStringLiteral("我的人格"));
    auto* sheet = new AISettingsView(m_settings.get(), m_themeManager.get());
    m_screen.reset(sheet);
    sheet->resize(390, 844);
    sheet->show();

    // The rows come in provider order, so the indexes used below are fixed: 0 is the on-device
    // model, 1 DeepSeek, 2 Claude and 4 Kimi.
    const QList<QAbstractButton*> rows =
        sheet->findChildren<QAbstractButton*>(QRegularExpression(QStringLiteral("^providerRow_")));
    QStringList names;
    for (QAbstractButton* row : rows)
        names << row->findChild<QLabel*>(QStringLiteral("providerName"))->text();
    QCOMPARE(names, (QStringList{"本地模型", "DeepSeek", "Claude", "千问", "Kimi", "Gemini",
                                 "OpenAI / 兼容"}));
    QCOMPARE(rows[2]->findChild<QLabel*>(QStringLiteral("providerSummary"))->text(),
             QStringLiteral("Anthropic 的 Claude，擅长深度思考和中文"));
    // The selected state is shown twice, by the row's property and by its check mark, and both
    // have to agree.
    QVERIFY(rows[1]->property("selected").toBool());
    QVERIFY(shownIn(rows[1]->findChild<QLabel*>(QStringLiteral("providerCheck")), sheet));
    QVERIFY(!shownIn(rows[0]->findChild<QLabel*>(QStringLiteral("providerCheck")), sheet));

    auto* keyField = child<QLineEdit>(sheet, QStringLiteral("apiKeyField"));
    auto* modelField = child<QLineEdit>(sheet, QStringLiteral("modelField"));
    auto* urlField = child<QLineEdit>(sheet, QStringLiteral("baseURLField"));
    auto* promptField = child<GrowingTextEdit>(sheet, QStringLiteral("promptField"));
    QCOMPARE(keyField->echoMode(), QLineEdit::Password);
    QCOMPARE(keyField->text(), QStringLiteral("sk-keep"));
    QCOMPARE(modelField->placeholderText(), QStringLiteral("model"));
    QCOMPARE(urlField->placeholderText(), QStringLiteral("URL"));
    QCOMPARE(promptField->placeholderText(), QStringLiteral("提示词..."));
    QCOMPARE(promptField->toPlainText(), QStringLiteral("我的人格"));

    // The on-device provider hides the key row at once; the key stays.
    QTest::mouseClick(rows[0], Qt::LeftButton);
    QCOMPARE(m_settings->provider(), AIProvider(AIProvider::localMLX));
    // Hiding is all that happens to the row: the key reappears unchanged when Kimi is chosen
    // below.
    QVERIFY(!shownIn(child<QWidget>(sheet, QStringLiteral("apiKeyRow")), sheet));
    QCOMPARE(modelField->text(), kLocalDefault);
    QCOMPARE(urlField->text(), QString());
    QVERIFY(rows[0]->property("selected").toBool());
    QVERIFY(!rows[1]->property("selected").toBool());

    // Going to a provider with an address of its own fills both fields again and shows the key
    // row, while the key and the prompt stay as they were.
    QTest::mouseClick(rows[4], Qt::LeftButton);
    QVERIFY(shownIn(child<QWidget>(sheet, QStringLiteral("apiKeyRow")), sheet));
    QCOMPARE(keyField->text(), QStringLiteral("sk-keep"));
    QCOMPARE(m_settings->apiKey(), QStringLiteral("sk-keep"));
    QCOMPARE(m_settings->systemPrompt(), QStringLiteral("我的人格"));
    QCOMPARE(modelField->text(), QStringLiteral("moonshot-v1-8k"));

    // Every edit reaches the store as it happens; nothing is validated.
    modelField->setFocus();
    // Typing replaces the selected text, so the store ends with exactly the typed name and not
    // with it appended to the old one.
    modelField->selectAll();
    QTest::keyClicks(modelField, "moonshot-v1-32k");
    QCOMPARE(m_settings->model(), QStringLiteral("moonshot-v1-32k"));
    urlField->selectAll();
    QTest::keyClick(urlField, Qt::Key_Backspace);
    // Clearing the field stores an empty address; the default is not put back until the provider
    // is chosen again.
    QCOMPARE(m_settings->baseURL(), QString());
    keyField->selectAll();
    QTest::keyClicks(keyField, "sk-new");
    QCOMPARE(m_settings->apiKey(), QStringLiteral("sk-new"));
    promptField->selectAll();
    commitText(promptField, QStringLiteral("新的人格"));
    QCOMPARE(m_settings->systemPrompt(), QStringLiteral("新的人格"));

    // The chosen provider again: its model and address come back.
    QTest::mouseClick(rows[4], Qt::LeftButton);
    QCOMPARE(m_settings->model(), QStringLiteral("moonshot-v1-8k"));
    QCOMPARE(modelField->text(), QStringLiteral("moonshot-v1-8k"));
    QVERIFY(!urlField->text().isEmpty());
    QCOMPARE(m_settings->apiKey(), QStringLiteral("sk-new"));
}

void AISettingsScreensTest::sheetSavesOnceAfterEdits() {
    auto* sheet = new AISettingsView(m_settings.get(), m_themeManager.get());
    m_screen.reset(sheet);
    sheet->show();
    QSignalSpy saves(m_settings.get(), &AISettings::saved);
    auto* modelField = child<QLineEdit>(sheet, QStringLiteral("modelField"));
    // Every typed letter and the click on a provider are separate changes of the store, all made
    // within one delay, so they must end in a single save.
    modelField->selectAll();
    QTest::keyClicks(modelField, "deepseek-reasoner");
    QTest::mouseClick(child<QAbstractButton>(sheet, QStringLiteral("providerRow_qwen")),
                      Qt::LeftButton);
    QVERIFY(m_settings->hasPendingSave());
    QCOMPARE(saves.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(saves.size(), 1, 2000);
    // Longer than the half second delay, so a second save would show in the count.
    QTest::qWait(600);
    QCOMPARE(saves.size(), 1);
    QCOMPARE(UserDefaults::standard().string(QStringLiteral("ai_provider")),
             std::optional<QString>(QStringLiteral("qwen")));
    // The click came after the typing, so qwen's default model is saved and the typed name is not.
    QCOMPARE(UserDefaults::standard().string(QStringLiteral("ai_model")),
             std::optional<QString>(QStringLiteral("qwen-plus")));

    // 完成 closes the sheet it is in.
    m_screen.release()->deleteLater();
    auto* presenter = new QWidget;
    m_screen.reset(presenter);
    presenter->show();
    auto* content = new AISettingsView(m_settings.get(), m_themeManager.get());
    Sheet* host = Sheet::present(presenter, content);
    QSignalSpy dismissed(host, &Sheet::dismissed);
    // The button has to find the sheet it is shown in by itself, and the dismissal is announced
    // within the click, with no wait.
    QTest::mouseClick(child<SymbolButton>(content, QStringLiteral("doneButton")), Qt::LeftButton);
    QCOMPARE(dismissed.size(), 1);
}

void AISettingsScreensTest::sheetFollowsTheTheme() {
    auto* sheet = new AISettingsView(m_settings.get(), m_themeManager.get());
    m_screen.reset(sheet);
    sheet->show();
    auto* name = child<QAbstractButton>(sheet, QStringLiteral("providerRow_claude"))
                     ->findChild<QLabel*>(QStringLiteral("providerName"));
    // Reads the colour from the palette through the label's own foreground role, so the check
    // holds whichever role the label uses for its text.
    const auto colorOf = [](QLabel* label) {
        return label->palette().color(label->foregroundRole());
    };
    QTRY_COMPARE(colorOf(name), AppTheme(AppTheme::claude).primaryText());
    m_themeManager->setCurrent(AppTheme::midnight);
    // Has the label polished right away, so the new colour can be read without a turn of the event
    // loop.
    name->ensurePolished();
    QCOMPARE(colorOf(name), AppTheme(AppTheme::midnight).primaryText());
}

void AISettingsScreensTest::maskedKeyShowsWholeDots_data() {
    // The length counts the whole key with its "sk-", so 51 means three characters and 48 letters.
    // The theme is kept as a plain int, which a test column takes without registering a type.
    QTest::addColumn<bool>("onPage");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("theme");
    QTest::newRow("sheet, a short key") << false << 12 << int(AppTheme::claude);
    QTest::newRow("sheet, a long key") << false << 51 << int(AppTheme::claude);
    QTest::newRow("sheet, a long key, dark") << false << 51 << int(AppTheme::midnight);
    QTest::newRow("page, a long key") << true << 90 << int(AppTheme::claude);
}

// A key longer than its field shows as many whole dots as fit: none is cut
// at the field's edge.
void AISettingsScreensTest::maskedKeyShowsWholeDots() {
    QFETCH(bool, onPage);
    QFETCH(int, length);
    QFETCH(int, theme);
    // Set for the sheet, which follows the manager; the page gets the same theme as an argument.
    m_themeManager->setCurrent(AppTheme(AppTheme::Case(theme)));
    m_settings->setApiKey(QStringLiteral("sk-") + QString(length - 3, QLatin1Char('a')));
    QWidget* screen = nullptr;
    if (onPage) {
        screen = makePage(AppTheme(AppTheme::Case(theme)));
    } else {
        screen = new AISettingsView(m_settings.get(), m_themeManager.get());
        m_screen.reset(screen);
        screen->resize(390, 844);
        screen->show();
    }
    // The grab below needs the final layout, so wait until the window is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(screen));
    auto* field = child<QLineEdit>(screen, QStringLiteral("apiKeyField"));
    // A text cursor would be drawn into the field and could be counted as a dot.
    field->clearFocus(); // not being edited
    QCOMPARE(field->text().size(), length);
    if (!onPage)
        QCOMPARE(field->width(), 200); // as wide as the row allows

    // The dots are what lies far from the field's background. Across a row
    // a quarter down from their tops they are apart: each whole dot is one
    // run of the same width there.
    const QImage drawn =
        screen->grab(QRect(field->mapTo(screen, QPoint(0, 0)), field->size())).toImage();
    // The top right corner pixel is taken as the field's background; the dots are expected to lie
    // away from it.
    const int background = drawn.pixelColor(drawn.width() - 1, 0).lightness();
    // Finds the greatest distance in lightness from the background. Using the absolute difference
    // makes the same code work for dark dots on a light field and light dots on a dark one.
    int contrast = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x)
            contrast =
                std::max(contrast, std::abs(drawn.pixelColor(x, y).lightness() - background));
    }
    QVERIFY(contrast > 96);
    // A pixel counts as ink when it is more than half as far from the background as the strongest
    // one, so the faint smoothed rims of the dots are left out. With a contrast of 200, a
    // difference of 101 is ink and 100 is not.
    const auto inked = [&](int x, int y) {
        return std::abs(drawn.pixelColor(x, y).lightness() - background) > contrast / 2;
    };
    // Finds the first and last pixel rows that hold any ink. One inked pixel settles a row, so the
    // inner loop stops there.
    int top = -1, bottom = -1;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (inked(x, y)) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    // For dots from row 10 to row 18 this probes row 12. Halfway down, round dots are at their
    // widest and may touch, and two would be measured as one.
    const int probe = top + (bottom - top) / 4;
    QList<int> widths;
    int runStart = -1;
    // Runs one step past the last column, where ink is always false, so a run that reaches the
    // right edge is still closed. The edge check then fails for it because x equals the width.
    for (int x = 0; x <= drawn.width(); ++x) {
        const bool ink = x < drawn.width() && inked(x, probe);
        if (ink && runStart < 0)
            runStart = x;
        if (!ink && runStart >= 0) {
            widths << x - runStart;
            // A run starting in column 0 or ending at the last column may be a dot that was cut
            // off, so it fails here whatever its width.
            QVERIFY2(runStart > 0 && x < drawn.width(), "a dot touches the field's edge");
            runStart = -1;
        }
    }
    // A short key of 12 must show between 10 and 12 dots. For longer keys the lower bound stays at
    // 10, since how many fit depends on the field.
    QVERIFY(widths.size() >= std::min(length, 10));
    QVERIFY(widths.size() <= length);
    const int widest = *std::max_element(widths.begin(), widths.end());
    // One pixel of difference is allowed, as dots may fall between whole pixels. A dot narrower
    // than that has been cut.
    for (int width : std::as_const(widths))
        QVERIFY2(width >= widest - 1,
                 qPrintable(QStringLiteral("a cut dot %1 px wide of %2").arg(width).arg(widest)));
    m_themeManager->setCurrent(AppTheme::claude);
}

// ---- AI settings page ------------------------------------------------------

void AISettingsScreensTest::pageShowsTheSelectedProvider() {
    m_settings->setApiKey(QStringLiteral("sk-keep"));
    AISettingsPageView* page = makePage();
    QCOMPARE(child<QLabel>(page, QStringLiteral("navigationTitle"))->text(),
             QStringLiteral("AI 设置"));

    const QList<PaintedButton*> cards =
        page->findChildren<PaintedButton*>(QRegularExpression(QStringLiteral("^providerCard_")));
    QStringList order;
    // Drops the 13 characters of "providerCard_" and leaves the raw value of the provider.
    for (PaintedButton* card : cards)
        order << card->objectName().mid(13);
    QCOMPARE(order,
             (QStringList{"localMLX", "deepseek", "claude", "qwen", "kimi", "gemini", "openai"}));
    // Four cards on the first row, three on the second, equally wide.
    QCOMPARE(cards[3]->y(), cards[0]->y());
    QVERIFY(cards[4]->y() > cards[0]->y());
    QCOMPARE(cards[4]->width(), cards[0]->width());

    auto* summary = child<QLabel>(page, QStringLiteral("providerSummary"));
    QCOMPARE(summary->text(), QStringLiteral("DeepSeek，国产高性价比 AI，擅长中文和编程"));
    auto* keyField = child<PastableTextField>(page, QStringLiteral("apiKeyField"));
    QVERIFY(shownIn(keyField, page));
    QVERIFY(keyField->isSecureEntry());
    QCOMPARE(keyField->text(), QStringLiteral("sk-keep"));
    // The field keeps the real key as its text and hides it in what it displays.
    QVERIFY(keyField->displayText() != keyField->text());
    // The section does not exist yet at this point; it is found after the on-device provider has
    // been chosen.
    QVERIFY(!page->findChild<LocalModelSection*>());
    auto* modelField = child<PastableTextField>(page, QStringLiteral("modelField"));
    auto* urlField = child<PastableTextField>(page, QStringLiteral("baseURLField"));
    QCOMPARE(modelField->placeholderText(), QStringLiteral("模型名称"));
    QCOMPARE(urlField->placeholderText(), QStringLiteral("https://..."));
    QCOMPARE(modelField->text(), QStringLiteral("deepseek-chat"));
    QCOMPARE(modelField->height(), 36);
    QVERIFY(child<PastableTextEditor>(page, QStringLiteral("promptEditor"))->height() >= 200);

    QTest::mouseClick(cards[0], Qt::LeftButton);
    auto* section = page->findChild<LocalModelSection*>();
    QVERIFY(shownIn(section, page));
    QVERIFY(!shownIn(keyField, page));
    QCOMPARE(modelField->text(), kLocalDefault);
    QCOMPARE(urlField->text(), QString());
    QCOMPARE(summary->text(), QStringLiteral("在设备上运行 AI 模型，完全离线，隐私安全"));
    // Provider section, local models, model, address, prompt: top to bottom.
    const auto top = [page](const QString& name) {
        return child<QWidget>(page, name)->mapTo(page, QPoint(0, 0)).y();
    };
    QVERIFY(top("providerSection") < top("localModelSection"));
    QVERIFY(top("localModelSection") < top("modelGroup"));
    QVERIFY(top("modelGroup") < top("baseURLGroup"));
    QVERIFY(top("baseURLGroup") < top("promptGroup"));

    QTest::mouseClick(cards[6], Qt::LeftButton);
    // The section made earlier is hidden and not deleted when another provider is chosen, so the
    // pointer can still be used here.
    QVERIFY(!shownIn(section, page));
    QVERIFY(shownIn(keyField, page));
    QCOMPARE(keyField->text(), QStringLiteral("sk-keep"));
    QCOMPARE(modelField->text(), QStringLiteral("gpt-4o-mini"));
    QVERIFY(top("providerSection") < top("apiKeyGroup"));
    QVERIFY(top("apiKeyGroup") < top("modelGroup"));
}

void AISettingsScreensTest::pageFieldsWriteThroughAndSave() {
    AISettingsPageView* page = makePage();
    // Coming on screen writes the same values back: one save follows.
    QVERIFY(m_settings->hasPendingSave());
    QSignalSpy saves(m_settings.get(), &AISettings::saved);
    // Lets the save caused by coming on screen pass first, so that the edits below account for
    // exactly one more.
    QTRY_COMPARE_WITH_TIMEOUT(saves.size(), 1, 2000);

    auto* modelField = child<PastableTextField>(page, QStringLiteral("modelField"));
    modelField->selectAll();
    QTest::keyClicks(modelField, "deepseek-reasoner");
    // An edit reaches the store on the next turn of the event loop.
    QCOMPARE(m_settings->model(), QStringLiteral("deepseek-chat"));
    QTRY_COMPARE(m_settings->model(), QStringLiteral("deepseek-reasoner"));
    QCOMPARE(page->model().modelText(), QStringLiteral("deepseek-reasoner"));

    // Clearing stores the empty text; no default comes back.
    auto* urlField = child<PastableTextField>(page, QStringLiteral("baseURLField"));
    urlField->selectAll();
    QTest::keyClick(urlField, Qt::Key_Delete);
    QTRY_COMPARE(m_settings->baseURL(), QString());
    QCOMPARE(urlField->text(), QString());

    auto* prompt = child<PastableTextEditor>(page, QStringLiteral("promptEditor"));
    prompt->selectAll();
    commitText(prompt, QStringLiteral("像朋友一样说话"));
    QTRY_COMPARE(m_settings->systemPrompt(), QStringLiteral("像朋友一样说话"));

    // Three fields were edited and one save follows, the second in all with the one from coming on
    // screen.
    QTRY_COMPARE_WITH_TIMEOUT(saves.size(), 2, 2000);
    QCOMPARE(UserDefaults::standard().string(QStringLiteral("ai_model")),
             std::optional<QString>(QStringLiteral("deepseek-reasoner")));
    // The address is stored as an empty text, not left out. On the next load an absent entry would
    // bring the default back, while an empty one stays empty.
    QCOMPARE(UserDefaults::standard().string(QStringLiteral("ai_baseURL")),
             std::optional<QString>(QString()));
    QCOMPARE(UserDefaults::standard().string(QStringLiteral("ai_systemPrompt")),
             std::optional<QString>(QStringLiteral("像朋友一样说话")));
}

void AISettingsScreensTest::pageResetsThePersonaPrompt() {
    m_settings->setSystemPrompt(QStringLiteral("旧的人格"));
    AISettingsPageView* page = makePage();
    auto* prompt = child<PastableTextEditor>(page, QStringLiteral("promptEditor"));
    QCOMPARE(prompt->toPlainText(), QStringLiteral("旧的人格"));
    auto* restore = child<QAbstractButton>(page, QStringLiteral("restoreDefaultPromptButton"));
    QCOMPARE(restore->text(), QStringLiteral("恢复默认"));
    QTest::mouseClick(restore, Qt::LeftButton);
    // The button acts at once, unlike typing: the store, the editor and the page's own model all
    // hold the default prompt before the event loop turns.
    QCOMPARE(m_settings->systemPrompt(), defaultSystemPrompt());
    QCOMPARE(prompt->toPlainText(), defaultSystemPrompt());
    QCOMPARE(page->model().promptText(), defaultSystemPrompt());
    // The key and model are left alone.
    QCOMPARE(m_settings->model(), QStringLiteral("deepseek-chat"));
}

// A store change made elsewhere (the local section's download sets the
// model) shows once the page comes on screen again.
void AISettingsScreensTest::pageRereadsTheStoreWhenItComesOnScreen() {
    AISettingsPageView* page = makePage();
    auto* modelField = child<PastableTextField>(page, QStringLiteral("modelField"));
    m_settings->setModel(QStringLiteral("elsewhere"));
    // The page does not follow the store while it is on screen, so the field still has the old
    // text here.
    QCOMPARE(modelField->text(), QStringLiteral("deepseek-chat"));
    page->hide();
    // Coming on screen also writes the page's values back, so it has to read the store first;
    // otherwise the old model would replace "elsewhere".
    page->show();
    QCOMPARE(modelField->text(), QStringLiteral("elsewhere"));
}

void AISettingsScreensTest::pageBackButtonPopsItsStack() {
    auto* root = new QWidget;
    auto* stack = new NavigationStack(root);
    m_screen.reset(stack);
    stack->resize(390, 844);
    stack->show();
    auto* rootPage = new AISettingsPageView(m_settings.get(), AppTheme());
    auto* rootStack = new NavigationStack(rootPage);
    // A page at the bottom of a stack has nothing to go back to. The page is not on screen here,
    // so the check asks for visibility relative to the page.
    QVERIFY(!child<SymbolButton>(rootPage, QStringLiteral("backButton"))->isVisibleTo(rootPage));
    delete rootStack;

    auto* page = new AISettingsPageView(m_settings.get(), AppTheme());
    // On top of another page, the same kind of page shows its back button.
    stack->push(page);
    auto* back = child<SymbolButton>(page, QStringLiteral("backButton"));
    QVERIFY(back->isVisible());
    QTest::mouseClick(back, Qt::LeftButton);
    // The depth has dropped within the click, and the root page is what remains.
    QCOMPARE(stack->depth(), 1);
}

// ---- pastable field and editor ---------------------------------------------

void AISettingsScreensTest::pastedKeyReachesTheStoreMasked() {
    AISettingsPageView* page = makePage();
    // Keyboard focus is given to widgets of the active window, so the focus checks below would be
    // unreliable without this wait.
    QVERIFY(QTest::qWaitForWindowActive(page));
    auto* keyField = child<PastableTextField>(page, QStringLiteral("apiKeyField"));
    const QString key = QStringLiteral("sk-pasted-0123456789abcdef");
    Pasteboard::setString(key);
    keyField->setFocus();
    QTRY_VERIFY(keyField->hasFocus());
    // Pastes through the keyboard shortcut, the way a user does, so the field's own handling of
    // the paste is what is tested.
    QTest::keyClick(keyField, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(keyField->text(), key);
    // Looks for a piece from the middle of the key: not even a part of it may be readable in the
    // field.
    QVERIFY(!keyField->displayText().contains(QStringLiteral("0123456789")));
    QCOMPARE(m_settings->apiKey(), QString()); // not before the next turn
    QTRY_COMPARE(m_settings->apiKey(), key);

    // Ending the edit writes it again (unchanged), and the save writes the Keychain.
    QSignalSpy saves(m_settings.get(), &AISettings::saved);
    // Moving the focus to another field is what ends the edit of the key.
    child<PastableTextField>(page, QStringLiteral("modelField"))->setFocus();
    QTRY_VERIFY(!keyField->hasFocus());
    QCOMPARE(m_settings->apiKey(), key);
    QTRY_COMPARE_WITH_TIMEOUT(saves.size(), 1, 2000);
    QCOMPARE(KeychainHelper::load(QStringLiteral("ai_apiKey")), std::optional<QString>(key));
}

// A click elsewhere on the page ends the edit first (the field writes its
// text), so a provider card's defaults are what the field then shows.
void AISettingsScreensTest::clickOnACardEndsTheEditFirst() {
    AISettingsPageView* page = makePage();
    QVERIFY(QTest::qWaitForWindowActive(page));
    auto* modelField = child<PastableTextField>(page, QStringLiteral("modelField"));
    modelField->setFocus();
    QTRY_VERIFY(modelField->hasFocus());
    modelField->selectAll();
    QTest::keyClicks(modelField, "my-model");
    QCOMPARE(m_settings->model(), QStringLiteral("deepseek-chat"));

    // The order within the click decides the result. Ending the edit writes "my-model", and the
    // card then puts deepseek-chat over it; the other way round, the typed name would remain.
    QTest::mouseClick(child<PaintedButton>(page, QStringLiteral("providerCard_deepseek")),
                      Qt::LeftButton);
    QVERIFY(!modelField->hasFocus());
    QCOMPARE(m_settings->model(), QStringLiteral("deepseek-chat"));
    QCOMPARE(modelField->text(), QStringLiteral("deepseek-chat"));
    // Gives the write that typing had scheduled the time to run. If it were still pending, it
    // would bring "my-model" back here.
    QTest::qWait(10);
    QCOMPARE(m_settings->model(), QStringLiteral("deepseek-chat"));
}

// Focus that arrives by itself (the first field of a window that becomes
// active) is no edit: the field still shows the stored key, and losing the
// focus writes that key back, never an empty text over it.
void AISettingsScreensTest::fieldThatOnlyHasFocusFollowsTheStore() {
    m_settings->setApiKey(QStringLiteral("sk-stored"));
    m_settings->save();
    // Built by hand because makePage() shows the page at once, and here the field must ask for the
    // focus before that.
    auto* page = new AISettingsPageView(m_settings.get(), AppTheme());
    m_screen.reset(page);
    auto* keyField = child<PastableTextField>(page, QStringLiteral("apiKeyField"));
    keyField->setFocus();
    page->show();
    QVERIFY(QTest::qWaitForWindowActive(page));
    QTRY_VERIFY(keyField->hasFocus());
    // Having the focus is not the same as editing: the field counts as edited once its text has
    // been changed by the user, and until then it follows the store.
    QVERIFY(!keyField->isEditing());
    QCOMPARE(keyField->text(), QStringLiteral("sk-stored"));
    // Losing the focus writes the field's text to the store. A field that had not picked up the
    // stored key would erase it at this point.
    child<PastableTextField>(page, QStringLiteral("modelField"))->setFocus();
    QTRY_VERIFY(!keyField->hasFocus());
    QCOMPARE(m_settings->apiKey(), QStringLiteral("sk-stored"));
}

// Closing the page ends the edit under way: its last text reaches the store
// (the fields write through the page, so they must go before it).
void AISettingsScreensTest::closingThePageWhileEditingIsSafe() {
    AISettingsPageView* page = makePage();
    QVERIFY(QTest::qWaitForWindowActive(page));
    auto* prompt = child<PastableTextEditor>(page, QStringLiteral("promptEditor"));
    prompt->setFocus();
    QTRY_VERIFY(prompt->hasFocus());
    prompt->selectAll();
    commitText(prompt, QStringLiteral("最后一句"));
    // Makes sure the page is closed in the middle of an edit, which is the case to be tested.
    QVERIFY(prompt->isEditing());
    m_screen.reset(); // before the edit's own write comes round
    QCOMPARE(m_settings->systemPrompt(), QStringLiteral("最后一句"));
    // A write still scheduled for the next turn would run now, after its page is gone. It must
    // neither change the store nor touch the deleted widgets.
    QTest::qWait(10);
    QCOMPARE(m_settings->systemPrompt(), QStringLiteral("最后一句"));
}

void AISettingsScreensTest::returnEndsEditingOfTheFieldNotTheEditor() {
    auto* host = new QWidget;
    m_screen.reset(host);
    QString fieldText;
    QString editorText = QStringLiteral("第一行");
    // Field and editor reach their text through a pair of functions, one to read and one to write,
    // so here they work on two local strings in place of the settings.
    auto* field = new PastableTextField(
        QStringLiteral("model"),
        {[&fieldText] { return fieldText; }, [&fieldText](const QString& t) { fieldText = t; }},
        Fonts::system(14), false, host);
    auto* editor = new PastableTextEditor(
        {[&editorText] { return editorText; }, [&editorText](const QString& t) { editorText = t; }},
        Fonts::system(14), host);
    // Moves the editor below the field, so the two do not lie on top of each other.
    editor->move(0, 50);
    host->show();
    QVERIFY(QTest::qWaitForWindowActive(host));
    QCOMPARE(editor->toPlainText(), QStringLiteral("第一行"));

    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClicks(field, "abc");
    QTest::keyClick(field, Qt::Key_Return);
    // Return ends the edit, and that writes the text straight away and gives up the focus.
    QCOMPARE(fieldText, QStringLiteral("abc")); // at once, not a turn later
    QVERIFY(!field->hasFocus());

    editor->setFocus();
    QTRY_VERIFY(editor->hasFocus());
    editor->moveCursor(QTextCursor::End);
    // In the editor Return is part of the text: it adds a line and the edit goes on, as the "x"
    // typed after it shows.
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "x");
    QVERIFY(editor->hasFocus());
    QTRY_COMPARE(editorText, QStringLiteral("第一行\nx"));

    // A change of the bound text shows once the editor is not being edited.
    editorText = QStringLiteral("改了");
    editor->updateFromBinding();
    // The user's text has priority while an edit is under way, so the changed string is not shown
    // yet.
    QCOMPARE(editor->toPlainText(), QStringLiteral("第一行\nx"));
    editor->clearFocus();
    // Ending the edit writes the editor's text and so replaces the string changed above. That is
    // why the string has to be set again before the next update.
    QCOMPARE(editorText, QStringLiteral("第一行\nx"));
    editorText = QStringLiteral("改了");
    editor->updateFromBinding();
    QCOMPARE(editor->toPlainText(), QStringLiteral("改了"));
    QTest::qWait(10);
    QCOMPARE(editorText, QStringLiteral("改了")); // showing the binding writes nothing back
}

void AISettingsScreensTest::monospacedFieldKeepsOnlyTheSize() {
    QString text;
    const TextBinding binding{[&text] { return text; }, [&text](const QString& t) { text = t; }};
    // Both fields get the same bold 14 px font and differ in the last argument alone, which asks
    // for the monospaced design.
    PastableTextField plain(QString(), binding, Fonts::system(14, QFont::Bold), false);
    PastableTextField mono(QString(), binding, Fonts::system(14, QFont::Bold), true);
    QCOMPARE(plain.font().weight(), QFont::Bold);
    QCOMPARE(mono.font().pixelSize(), 14);
    // The monospaced field takes the size from the font it is given and drops the weight, so bold
    // becomes normal here.
    QCOMPARE(mono.font().weight(), QFont::Normal);
    QCOMPARE(mono.font().families(),
             Fonts::system(14, QFont::Normal, FontDesign::monospaced).families());
}

// ---- local model section ---------------------------------------------------

// Everything the section shows, against the service's state.
void AISettingsScreensTest::verifySectionShowsService(LocalModelSection* section) {
    using namespace LocalModelPresentation;
    const LocalMLXService& service = LocalMLXService::shared();
    const QString current = service.currentModelID();
    // The state is copied once and used for all comparisons. Nothing below turns the event loop,
    // so the service cannot move on halfway through.
    const LocalMLXService::ModelState state = service.modelState();
    auto* card = child<QWidget>(section, QStringLiteral("statusCard"));
    QCOMPARE(shownIn(card, section), showsStatusCard(current));
    if (showsStatusCard(current)) {
        QCOMPARE(child<QLabel>(card, QStringLiteral("statusModelName"))->text(),
                 modelDisplayName(current));
        QCOMPARE(child<QLabel>(card, QStringLiteral("stateText"))->text(), stateText(state));
        QCOMPARE(child<QLabel>(card, QStringLiteral("stateIcon"))->property("symbol").toString(),
                 stateIcon(state));
        // The progress bar belongs to states that have a percentage; in any other state it must be
        // hidden.
        QCOMPARE(shownIn(child<QWidget>(card, QStringLiteral("downloadProgress")), section),
                 progressPercent(state).has_value());
        QCOMPARE(child<QLabel>(card, QStringLiteral("progressText"))->text(), progressText(state));
        auto* error = child<QLabel>(card, QStringLiteral("errorText"));
        QCOMPARE(shownIn(error, section), errorText(state).has_value());
        // The error may carry text from a server, so the label must show it literally and not
        // interpret it as markup.
        QCOMPARE(error->textFormat(), Qt::PlainText);
        if (errorText(state))
            QCOMPARE(error->text(), *errorText(state));
    }
    for (const LocalModelInfo& model : availableModels()) {
        auto* row = child<QWidget>(section, QStringLiteral("modelRow_") + model.id);
        QVERIFY(row);
        // One value decides among four controls, so the four comparisons below also make sure that
        // a row never shows two of them at once.
        const RowControl control = rowControl(model.id, current, state);
        QCOMPARE(shownIn(child<QWidget>(row, QStringLiteral("downloadButton")), section),
                 control == RowControl::download);
        QCOMPARE(shownIn(child<QWidget>(row, QStringLiteral("loadButton")), section),
                 control == RowControl::load);
        QCOMPARE(shownIn(child<QWidget>(row, QStringLiteral("loadedMark")), section),
                 control == RowControl::loadedMark);
        QCOMPARE(shownIn(child<QWidget>(row, QStringLiteral("downloadSpinner")), section),
                 control == RowControl::spinner);
        // Deleting is checked through a property and not through the button, because the button is
        // visible only while the pointer is over the row. Being on disk is enough to offer it,
        // even for a model that is not the current one.
        QCOMPARE(
            row->property("offersDelete").toBool(),
            rowOffersDelete(model.id, current,
                            LocalMLXService::modelFolders().modelsOnDisk().contains(model.id)));
    }
}

void AISettingsScreensTest::localModelSectionFollowsTheService() {
    LocalMLXService& service = LocalMLXService::shared();
    // The service outlives the single tests, so this confirms that none of them has left a model
    // chosen.
    QCOMPARE(service.currentModelID(), QString());
    // The section appears for this provider only, so it is chosen before the page is made.
    m_settings->selectProvider(AIProvider::localMLX);
    AISettingsPageView* page = makePage();
    auto* section = page->findChild<LocalModelSection*>();
    QVERIFY(section);

    // No model chosen: no card, every row offers 下载.
    QVERIFY(!shownIn(child<QWidget>(section, QStringLiteral("statusCard")), section));
    verifySectionShowsService(section);
    QStringList names;
    for (QLabel* name : section->findChildren<QLabel*>(QStringLiteral("modelName")))
        names << name->text();
    QCOMPARE(names, (QStringList{"Gemma 4 E2B", "Gemma 4 E4B", "Qwen 2.5 1.5B", "Llama 3.2 1B"}));

    // 下载 names the model in the settings first, then the service takes over.
    auto* qwenRow = child<QWidget>(section, QStringLiteral("modelRow_") + kQwen);
    QSignalSpy modelChanges(m_settings.get(), &AISettings::modelChanged);
    QTest::mouseClick(child<QAbstractButton>(qwenRow, QStringLiteral("downloadButton")),
                      Qt::LeftButton);
    QCOMPARE(m_settings->model(), kQwen);
    QCOMPARE(service.currentModelID(), kQwen);
    // The service stores its chosen model under a key of its own, apart from the model in the AI
    // settings.
    QCOMPARE(UserDefaults::standard().string(QStringLiteral("mlx_model_id")),
             std::optional<QString>(kQwen));
    verifySectionShowsService(section);
    QCOMPARE(child<QLabel>(section, QStringLiteral("statusModelName"))->text(),
             QStringLiteral("Qwen 2.5 1.5B"));
    // The hub has no such model: the error state, with the service's text.
    QTRY_COMPARE_WITH_TIMEOUT(service.modelState().kind, LocalMLXService::ModelState::error, 10000);
    verifySectionShowsService(section);
    QCOMPARE(child<QLabel>(section, QStringLiteral("stateText"))->text(), QStringLiteral("错误"));
    QVERIFY(!child<QLabel>(section, QStringLiteral("errorText"))->text().isEmpty());
    // After an error the row of the chosen model offers another try and also its removal.
    QVERIFY(shownIn(child<QWidget>(qwenRow, QStringLiteral("loadButton")), section));
    QVERIFY(qwenRow->property("offersDelete").toBool());
    // The page's model field shows the download's model once it comes on screen again.
    page->hide();
    page->show();
    QCOMPARE(child<PastableTextField>(page, QStringLiteral("modelField"))->text(), kQwen);

    // 加载 tries the chosen model again.
    QTest::mouseClick(child<QAbstractButton>(qwenRow, QStringLiteral("loadButton")),
                      Qt::LeftButton);
    // The second attempt meets the same 404 and ends in the same state.
    QTRY_COMPARE_WITH_TIMEOUT(service.modelState().kind, LocalMLXService::ModelState::error, 10000);
    verifySectionShowsService(section);
    // The rows get the height they ask for once the card has appeared.
    QTRY_VERIFY(qwenRow->height() >= qwenRow->sizeHint().height());
    JournalFixture::screenshot(page, QStringLiteral("aisettings_local_error_phone_light"));

    // 删除 forgets it: no card, 下载 everywhere; the settings keep the id.
    child<QAbstractButton>(qwenRow, QStringLiteral("deleteButton"))->click();
    QCOMPARE(service.currentModelID(), QString());
    QCOMPARE(service.modelState(), LocalMLXService::ModelState{});
    verifySectionShowsService(section);
    QCOMPARE(m_settings->model(), kQwen);
    // Deleting also removes the remembered id, so the next launch does not start with a model that
    // is gone.
    QVERIFY(!UserDefaults::standard().contains(QStringLiteral("mlx_model_id")));
}

// The last row's 下载 hides as its download starts. Focus stays in that row
// instead of moving on to the model field below, whose whole text it would
// select for the next key to replace.
void AISettingsScreensTest::aHiddenRowButtonKeepsFocusInItsRow() {
    LocalMLXService& service = LocalMLXService::shared();
    m_settings->selectProvider(AIProvider::localMLX);
    AISettingsPageView* page = makePage();
    // The test is about where the focus goes, and that needs an active window.
    page->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(page));
    auto* section = page->findChild<LocalModelSection*>();
    QVERIFY(section);
    auto* llamaRow = child<QWidget>(section, QStringLiteral("modelRow_") + kLlama);
    auto* download = child<QAbstractButton>(llamaRow, QStringLiteral("downloadButton"));
    QTest::mouseClick(download, Qt::LeftButton);
    QCOMPARE(service.currentModelID(), kLlama);
    // The button is gone within the click, which is the moment at which Qt would pass its focus on
    // to the next widget.
    QVERIFY(!download->isVisible());
    auto* field = child<PastableTextField>(page, QStringLiteral("modelField"));
    QVERIFY(!field->hasFocus());
    QCOMPARE(field->selectedText(), QString());
    QVERIFY(llamaRow->hasFocus());
    // Sends a key to whatever now has the focus. In the model field with its text selected, that
    // key would have replaced the model's name by "x".
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
    QCOMPARE(m_settings->model(), kLlama);

    // The download is left to finish before the model is deleted, so nothing is running or chosen
    // when the next test begins.
    QTRY_COMPARE_WITH_TIMEOUT(service.modelState().kind, LocalMLXService::ModelState::error, 10000);
    service.deleteModel(kLlama);
    QCOMPARE(service.currentModelID(), QString());
}

void AISettingsScreensTest::longModelNameStaysInsideThePage() {
    LocalMLXService& service = LocalMLXService::shared();
    m_settings->selectProvider(AIProvider::localMLX);
    AISettingsPageView* page = makePage();
    // Eight times twenty characters give a name of 160 with no space in it, which has to be broken
    // within 390 px.
    const QString id =
        QStringLiteral("someone/") + QStringLiteral("Very-Long-Model-Name").repeated(8);
    // Started through the service directly, as no row of the section has such an id.
    service.downloadModel(id);
    QTRY_COMPARE_WITH_TIMEOUT(service.modelState().kind, LocalMLXService::ModelState::error, 10000);
    // Gives the layout time to settle before anything is measured.
    QTest::qWait(50);
    QCOMPARE(page->width(), 390);
    auto* name = child<QLabel>(page, QStringLiteral("statusModelName"));
    // The shown name is the part after the slash; the owner in front of it is dropped.
    QCOMPARE(name->text(), id.mid(id.indexOf(u'/') + 1));
    for (QWidget* label :
         {static_cast<QWidget*>(name), child<QWidget>(page, QStringLiteral("errorText"))}) {
        // The right edge of each label, in page coordinates, must not pass the page's own edge.
        // The error text is included since it can be as long as the id.
        const QPoint right = label->mapTo(page, QPoint(label->width(), 0));
        QVERIFY2(right.x() <= page->width(), qPrintable(QString::number(right.x())));
    }
    // heightForWidth() is the height needed for all wrapped lines, so a smaller label would cut
    // the name off.
    QVERIFY(name->height() >= name->heightForWidth(name->width())); // wrapped, shown whole
    service.deleteModel(id);
    QTRY_COMPARE(service.currentModelID(), QString());
}

// Downloads of other models than the current one, whole or cut short, in the
// catalogue or not, each offer 删除; deleting one removes its folder and
// leaves the rest.
void AISettingsScreensTest::everyModelFolderOnDiskCanBeDeleted() {
    LocalMLXService& service = LocalMLXService::shared();
    QCOMPARE(service.currentModelID(), QString());
    // Two cases in one: this model has a fixed row in the section, while the next one has none and
    // appears only because its folder is on disk.
    const QString llama = QStringLiteral("mlx-community/Llama-3.2-1B-Instruct-4bit");
    const QString gemma2 = QStringLiteral("mlx-community/gemma-2-2b-it-4bit");
    // A download given up halfway, and the provider's default model from an earlier run.
    const ModelFolders folders = LocalMLXService::modelFolders();
    TestFiles::write(folders.modelDirectory(llama) + "/config.json", "{}");
    // A ".part" file without finished weights is what a download that was cut short leaves behind.
    TestFiles::write(folders.modelDirectory(llama) + "/model.safetensors.part", "partial");
    TestFiles::write(folders.modelDirectory(gemma2) + "/model.gguf", QByteArray(3000, 'g'));
    // A failed check returns from the function early, so a scope guard removes the folders in that
    // case too.
    const auto cleanup = qScopeGuard([&] { QDir(folders.modelsDirectory()).removeRecursively(); });
    m_settings->selectProvider(AIProvider::localMLX);
    AISettingsPageView* page = makePage();
    auto* section = page->findChild<LocalModelSection*>();
    QVERIFY(section);
    verifySectionShowsService(section);

    auto* llamaRow = child<QWidget>(section, QStringLiteral("modelRow_") + llama);
    // The folder alone makes the row offer its removal, although no model is chosen; the row of
    // Qwen, which has no folder, offers none.
    QVERIFY(llamaRow->property("offersDelete").toBool());
    QVERIFY(!child<QWidget>(section, QStringLiteral("modelRow_") + kQwen)
                 ->property("offersDelete")
                 .toBool());
    auto* caption = child<QLabel>(section, QStringLiteral("otherModelsCaption"));
    QVERIFY(shownIn(caption, section));
    auto* otherRow = child<QWidget>(section, QStringLiteral("modelRow_") + gemma2);
    QVERIFY(otherRow && shownIn(otherRow, section));
    QCOMPARE(child<QLabel>(otherRow, QStringLiteral("modelName"))->text(),
             QStringLiteral("gemma-2-2b-it-4bit"));
    // A model outside the list has no description to show, so its full id stands there.
    QCOMPARE(child<QLabel>(otherRow, QStringLiteral("modelDescription"))->text(), gemma2);
    // The folder holds one file of 3000 bytes, shown as 3KB, so sizes count in thousands and not
    // in units of 1024.
    QCOMPARE(child<QLabel>(otherRow, QStringLiteral("modelSize"))->text(), QStringLiteral("3KB"));
    QVERIFY(otherRow->property("offersDelete").toBool());
    // The button is not merely hidden: such a row does not have one at all.
    QVERIFY(!otherRow->findChild<QWidget*>(QStringLiteral("downloadButton")));
    JournalFixture::screenshot(page, QStringLiteral("aisettings_local_on_disk_phone_light"));

    // The trash button shows while the pointer is over a row.
    auto* trash = child<QAbstractButton>(otherRow, QStringLiteral("deleteButton"));
    QVERIFY(!trash->isVisible());
    // Sends the enter event by hand, so the test does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(otherRow, &enter);
    QVERIFY(trash->isVisible());
    trash->click();
    QVERIFY(!QFileInfo::exists(folders.modelDirectory(gemma2)));
    QVERIFY(QFileInfo::exists(folders.modelDirectory(llama)));
    // A row that existed because of its folder disappears with it, and the caption goes with the
    // last such row. otherRow and trash must not be used from here on.
    QVERIFY(!section->findChild<QWidget*>(QStringLiteral("modelRow_") + gemma2));
    QVERIFY(!shownIn(caption, section));

    child<QAbstractButton>(llamaRow, QStringLiteral("deleteButton"))->click();
    QVERIFY(!QFileInfo::exists(folders.modelDirectory(llama)));
    // A row of the fixed list stays after its folder is deleted and merely stops offering the
    // removal.
    QVERIFY(!llamaRow->property("offersDelete").toBool());
    QCOMPARE(service.currentModelID(), QString());
    verifySectionShowsService(section);
}

void AISettingsScreensTest::screenshots() {
    // Writing pictures is left out of ordinary runs and has to be asked for through the
    // environment.
    if (qEnvironmentVariableIsEmpty("QUILLMERE_SCREENSHOT_DIR"))
        QSKIP("set QUILLMERE_SCREENSHOT_DIR to write screenshots");
    m_settings->setApiKey(QStringLiteral("sk-0123456789"));
    // Goes through a light and a dark theme. Each picture's name is put together from its screen,
    // its size and the second half of the pair.
    for (const auto& [theme, name] :
         {std::pair{AppTheme::claude, "light"}, std::pair{AppTheme::midnight, "dark"}}) {
        AISettingsPageView* page = makePage(theme);
        JournalFixture::screenshot(page, QStringLiteral("aisettings_page_phone_") + name);
        page->resize(700, 1000);
        // Short waits like this one let the layout follow a new size or provider before the
        // picture is taken.
        QTest::qWait(10);
        JournalFixture::screenshot(page, QStringLiteral("aisettings_page_pad_") + name);
        // Goes through the page, so what it shows changes at once; a change made in the store
        // alone would stay unseen until the page is shown again.
        page->selectProvider(AIProvider::localMLX);
        QTest::qWait(10);
        JournalFixture::screenshot(page, QStringLiteral("aisettings_local_pad_") + name);
        page->resize(390, 844);
        QTest::qWait(10);
        JournalFixture::screenshot(page, QStringLiteral("aisettings_local_phone_") + name);
        // Puts the provider back for the sheet built next and for the second theme's page.
        m_settings->selectProvider(AIProvider::deepseek);

        // The sheet takes its colours from the manager, so the theme is set here before it is
        // built.
        m_themeManager->setCurrent(theme);
        auto* sheet = new AISettingsView(m_settings.get(), m_themeManager.get());
        m_screen.reset(sheet);
        sheet->resize(390, 844);
        sheet->show();
        QTest::qWait(10);
        JournalFixture::screenshot(sheet, QStringLiteral("aisettings_sheet_phone_") + name);
        sheet->resize(540, 620);
        QTest::qWait(10);
        JournalFixture::screenshot(sheet, QStringLiteral("aisettings_sheet_pad_") + name);
    }
}

// Unlike the settings test, this one shows widgets and needs a full QApplication.
QTEST_MAIN(AISettingsScreensTest)
#include "tst_aisettingsscreens.moc"
