// The settings screen driven as a user would: theme and size, statistics,
// the cloud row, the AI settings page, and the whole-journal exports with
// their share sheet and result alert.
#include <memory>

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "JournalFixture.h"
#include "PdfInspector.h"
#include "StdoutCapture.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "ai/AISettings.h"
#include "ai/ui/AISettingsPageView.h"
#include "export/PDFExporter.h"
#include "export/ui/JournalExportController.h"
#include "export/ui/ShareSheetView.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "platform/CKContainer.h"
#include "platform/LocaleDates.h"
#include "platform/UserDefaults.h"
#include "platform/files/ExportDirectory.h"
#include "platform/ui/NavigationStack.h"
#include "platform/ui/Sheet.h"
#include "settings/ui/SettingsView.h"
#include "store/ModelContext.h"
#include "theme/ThemeManager.h"

namespace {

// Drives a real SettingsView with mouse clicks and reads the outcome from its child widgets, the
// theme manager, the stored defaults and the exported files. init() builds a fresh journal fixture
// and AI settings for each test, and makeView() hands pointers to them to the view, so a view has
// to be gone before cleanup() runs. The account answer, the PDF timings and the photo delay are
// set through static functions and outlast a test, which is why cleanup() puts them back. Child
// widgets are found by object name, so renaming one in the view breaks the tests here. Exports run
// partly in the event loop, hence the waiting checks.
void click(QWidget* widget) {
    QVERIFY2(widget, "widget not found");
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

} // namespace

// Makes the optional usable as a column of a test table; addColumn() and QFETCH need the type
// known to Qt's meta-type system.
Q_DECLARE_METATYPE(std::optional<int>)

class SettingsViewTest : public QObject {
    Q_OBJECT
public:
    // Runs before the application object exists. The web engine reads its Chromium flags from the
    // environment when it starts, so setting them in a later function could come too late.
    static void initMain() {
        TestSandbox::install();
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void themeSwatchSetsAndStoresTheTheme();
    void sizeButtonSetsAndStoresTheSize();
    void statisticsFollowTheStore();
    void cloudRowShowsTheAccountStatus_data();
    void cloudRowShowsTheAccountStatus();
    void aiSettingsArePushedWithTheCurrentTheme();
    void doneClosesTheSheet();
    void emptyJournalIsNotExported();
    void markdownExportPresentsTheShareSheet();
    void pdfExportWritesAPdf();
    void failedPdfExportIsReported();
    void pdfExportShowsProgressAndCanBeCancelled();
    void closingTheScreenEndsThePdfExport();
    void screenshots();

private:
    std::unique_ptr<SettingsView> makeView(QSize size = QSize(540, 620));
    // Null while no alert is there, so tests use it both to wait for an alert and to check that
    // none came.
    QMessageBox* alert(QWidget* view) const {
        return view->findChild<QMessageBox*>("exportResultAlert");
    }
    ShareSheetView* shareSheet(QWidget* view) const { return view->findChild<ShareSheetView*>(); }
    // A label that can't be found yields a text no row shows, so the comparison fails with a
    // readable message instead of a crash on a null pointer.
    QString value(QWidget* view, const QString& key) const {
        auto* label = view->findChild<QLabel*>("statisticsValue_" + key);
        return label ? label->text() : QString("<missing>");
    }

    // The views made by the tests point into these two objects without owning them.
    std::unique_ptr<JournalFixture> m_journal;
    std::unique_ptr<AISettings> m_aiSettings;
};

// The same pair that cleanup() restores, so the first test starts with the values the later ones
// get.
void SettingsViewTest::initTestCase() {
    PDFExporter::setTimingsForTesting(50, 30000);
}

// A failed check here leaves init() early, and Qt Test then skips the test function but still
// calls cleanup(). An empty answer leaves the container to its own reply, which is status 3, no
// account.
void SettingsViewTest::init() {
    m_journal = std::make_unique<JournalFixture>();
    QVERIFY(m_journal->isValid());
    m_aiSettings = std::make_unique<AISettings>();
    CKContainer::setAnswerForTesting(std::nullopt);
}

// Runs after a failed test too, so a shortened time limit or a delayed photo can't leak into the
// next one. The settings go before the journal, in reverse order of their creation.
void SettingsViewTest::cleanup() {
    CKContainer::setAnswerForTesting(std::nullopt);
    PDFExporter::setTimingsForTesting(50, 30000);
    PDFExporter::setPhotoDelayForTesting(0);
    m_aiSettings.reset();
    m_journal.reset();
}

// The view is shown before it is returned, because the tests ask isVisible() and measure widths,
// and both need a shown, laid-out widget. The caller owns it; as a local variable it is destroyed
// before cleanup() frees what it points to.
std::unique_ptr<SettingsView> SettingsViewTest::makeView(QSize size) {
    auto view = std::make_unique<SettingsView>(
        Environment{m_journal->context(), m_journal->themeManager(), m_aiSettings.get()});
    view->resize(size);
    view->show();
    return view;
}

void SettingsViewTest::themeSwatchSetsAndStoresTheTheme() {
    ThemeManager* themes = m_journal->themeManager();
    // A fixed starting theme, different from the one tapped below, so that the tap has something
    // to change.
    themes->setCurrent(AppTheme::claude);
    auto view = makeView();
    QStringList names;
    // Reading the labels in the order of allCases() pins the order of the themes along with their
    // names.
    for (const AppTheme theme : AppTheme::allCases())
        names << view->findChild<QLabel*>("themeName_" + theme.rawValue())->text();
    QCOMPARE(names, (QStringList{"Claude", "深邃夜空", "薰衣草", "森林", "玫瑰金", "海洋蓝", "摩卡",
                                 "石墨"}));
    QVERIFY(view->findChild<QWidget*>("themeSwatch_claude")->property("selected").toBool());

    click(view->findChild<QWidget*>("themeSwatch_ocean"));
    QCOMPARE(themes->current(), AppTheme(AppTheme::ocean));
    QCOMPARE(UserDefaults::standard().string("appTheme"), std::optional<QString>("ocean"));
    // Both swatches are checked: the new one must gain the mark and the old one must lose it.
    QVERIFY(view->findChild<QWidget*>("themeSwatch_ocean")->property("selected").toBool());
    QVERIFY(!view->findChild<QWidget*>("themeSwatch_claude")->property("selected").toBool());

    // Tapping the current theme stores it again and changes nothing.
    UserDefaults::standard().removeObject("appTheme");
    // Made after the first tap, so it counts only what the second tap on the same swatch causes.
    // The key was removed just before, so finding it again proves that it was written anew.
    QSignalSpy changes(themes, &ThemeManager::currentChanged);
    click(view->findChild<QWidget*>("themeSwatch_ocean"));
    QCOMPARE(UserDefaults::standard().string("appTheme"), std::optional<QString>("ocean"));
    QCOMPARE(changes.count(), 0);

    // The names take no taps.
    click(view->findChild<QWidget*>("themeName_rose"));
    QCOMPARE(themes->current(), AppTheme(AppTheme::ocean));
}

void SettingsViewTest::sizeButtonSetsAndStoresTheSize() {
    ThemeManager* themes = m_journal->themeManager();
    themes->setFontSize(FontSizeLevel::medium);
    auto view = makeView();
    click(view->findChild<QWidget*>("fontSizeButton_huge"));
    QCOMPARE(themes->fontSize(), FontSizeLevel(FontSizeLevel::huge));
    QCOMPARE(UserDefaults::standard().string("fontSize"), std::optional<QString>("huge"));
    QVERIFY(view->findChild<QWidget*>("fontSizeButton_huge")->property("selected").toBool());
    QVERIFY(!view->findChild<QWidget*>("fontSizeButton_medium")->property("selected").toBool());
    // Five buttons sharing the row equally.
    const int width = view->findChild<QWidget*>("fontSizeButton_small")->width();
    // Guards the comparison below: buttons that were squeezed to nothing would also be equally
    // wide.
    QVERIFY(width > 40);
    // A row width that doesn't divide by five leaves some buttons one pixel wider than others.
    QVERIFY(qAbs(view->findChild<QWidget*>("fontSizeButton_huge")->width() - width) <= 1);
}

void SettingsViewTest::statisticsFollowTheStore() {
    auto view = makeView();
    // The fixture's one notebook, nothing else.
    QCOMPARE(value(view.get(), "notebooks"), "1 个");
    QCOMPARE(value(view.get(), "entries"), "0 条");
    QCOMPARE(value(view.get(), "photos"), "0 张");
    // isHidden() asks about the row's own state, whereas isVisible() would also depend on its
    // parents being shown.
    QVERIFY(view->findChild<QWidget*>("statisticsRow_oldest")->isHidden());

    // The oldest entry is added second, between newer ones, so the row can't get its date from the
    // order of insertion.
    const QDateTime oldest(QDate(2023, 7, 1), QTime(9, 0));
    m_journal->addEntry("a", {"x.jpg", "y.jpg"}, {}, {}, QDateTime(QDate(2024, 2, 1), QTime(9, 0)));
    m_journal->addEntry("b", {"x.jpg"}, {}, {}, oldest);
    // An entry without a notebook still counts, with its photos.
    m_journal->context()->insert(
        std::make_unique<JournalEntry>("orphan", QStringList{"z.jpg"}, QStringList(), nullptr,
                                       QDateTime(QDate(2024, 5, 1), QTime(9, 0))));
    m_journal->context()->insert(std::make_unique<Notebook>("第二", "FF8C00", "book.fill", 1));
    m_journal->context()->save();

    // Only this first check waits. The other values are read straight after it, so the rows have
    // to change in the same update.
    QTRY_COMPARE(value(view.get(), "entries"), "3 条");
    QCOMPARE(value(view.get(), "notebooks"), "2 个");
    // Two photos, one and one make 4; x.jpg is listed in two entries and counts in both.
    QCOMPARE(value(view.get(), "photos"), "4 张");
    QVERIFY(!view->findChild<QWidget*>("statisticsRow_oldest")->isHidden());
    QCOMPARE(value(view.get(), "oldest"), LocaleDates::abbreviatedDate(oldest));
}

void SettingsViewTest::cloudRowShowsTheAccountStatus_data() {
    QTest::addColumn<std::optional<int>>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("symbol");
    // The empty optional means that no answer is set, so this row tests what the container replies
    // by itself.
    QTest::newRow("this platform: no account") << std::optional<int>() << "未登录 iCloud"
                                               << "xmark.icloud.fill";
    QTest::newRow("could not determine") << std::optional<int>(0) << "检查中…"
                                         << "icloud";
    QTest::newRow("available") << std::optional<int>(1) << "已开启 · 同步中"
                               << "checkmark.icloud.fill";
    QTest::newRow("unknown") << std::optional<int>(42) << "状态未知"
                             << "icloud";
}

void SettingsViewTest::cloudRowShowsTheAccountStatus() {
    QFETCH(std::optional<int>, status);
    QFETCH(QString, text);
    QFETCH(QString, symbol);
    // The empty case needs no call, because init() has already cleared any answer set earlier.
    if (status)
        CKContainer::setAnswerForTesting(CKContainer::Answer{status, {}});
    auto view = makeView();
    auto* label = view->findChild<QLabel*>("iCloudStatusText");
    // Every showing starts at "checking".
    QCOMPARE(label->text(), QStringLiteral("检查中…"));
    // With no answer set, the expected status is 3, which is what the container gives here. The
    // wait is needed because the answer arrives through the event loop, after the view was shown.
    QTRY_COMPARE(view->iCloudStatus(), status.value_or(3));
    QCOMPARE(label->text(), text);
    QCOMPARE(view->findChild<QLabel*>("iCloudSymbol")->property("symbol").toString(), symbol);
}

void SettingsViewTest::aiSettingsArePushedWithTheCurrentTheme() {
    m_journal->themeManager()->setCurrent(AppTheme::forest);
    auto view = makeView();
    auto* stack = view->findChild<NavigationStack*>();
    auto* title = view->findChild<QLabel*>("navigationTitle");
    QCOMPARE(title->text(), "设置");
    click(view->findChild<QWidget*>("aiSettingsLink"));
    QCOMPARE(stack->depth(), 2);
    QVERIFY(qobject_cast<AISettingsPageView*>(stack->top()));
    // The page brings its own bar; the list's bar steps aside.
    QVERIFY(!view->findChild<QWidget*>("navigationBar")->isVisible());
    // Looked up inside the pushed page, so that a button elsewhere in the view can't be taken for
    // it.
    QWidget* pageBack = stack->top()->findChild<QWidget*>("backButton");
    QVERIFY(pageBack && pageBack->isVisible());

    // Coming back shows the list again, which checks the status again.
    CKContainer::setAnswerForTesting(CKContainer::Answer{1, {}});
    click(pageBack);
    QCOMPARE(stack->depth(), 1);
    QCOMPARE(title->text(), "设置");
    QVERIFY(view->findChild<QWidget*>("navigationBar")->isVisible());
    // The first showing could only have received 3, since no answer was set then. Reaching 1
    // therefore proves that the status was asked for again on return.
    QTRY_COMPARE(view->iCloudStatus(), 1);
}

void SettingsViewTest::doneClosesTheSheet() {
    QWidget window;
    window.resize(1000, 800);
    window.show();
    // Created without an owner here because the sheet takes it as its content; the test must not
    // delete it.
    auto* view = new SettingsView(
        Environment{m_journal->context(), m_journal->themeManager(), m_aiSettings.get()});
    QPointer<Sheet> sheet = Sheet::present(&window, view);
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    click(view->findChild<QWidget*>("doneButton"));
    // The QPointer turns null once the sheet object is destroyed. This can happen after the click
    // has returned, so the check waits.
    QTRY_VERIFY(!sheet);
}

// With no entries, both buttons must end in the same alert, and at once: the box is looked for
// right after the click, without waiting.
void SettingsViewTest::emptyJournalIsNotExported() {
    auto view = makeView();
    for (const char* button : {"exportMarkdownButton", "exportPDFButton"}) {
        click(view->findChild<QWidget*>(button));
        QMessageBox* box = alert(view.get());
        QVERIFY(box);
        QCOMPARE(box->text(), "导出结果");
        QCOMPARE(box->informativeText(), "没有可导出的日志");
        QVERIFY(view->journalExport()->isShowingExportMessage());
        click(box->findChild<QPushButton*>("alertButton_好的"));
        QVERIFY(!view->journalExport()->isShowingExportMessage());
        // Closing the alert lowers the flag but leaves the message text in place, so the flag
        // alone tells whether an alert is showing.
        QCOMPARE(view->journalExport()->exportMessage(),
                 std::optional<QString>("没有可导出的日志"));
        // The box may outlive the click for a moment. Without this wait the next round could find
        // the old box and take it for a new one.
        QTRY_VERIFY(!alert(view.get()));
    }
    QVERIFY(!shareSheet(view.get()));
    QVERIFY(!QFile::exists(ExportDirectory::filePath(PDFExporter::journalFileName("md"))));
}

void SettingsViewTest::markdownExportPresentsTheShareSheet() {
    m_journal->addEntry("今天 *很好*", {}, {"a"}, {}, QDateTime(QDate(2025, 3, 8), QTime(14, 5)));
    auto view = makeView();
    click(view->findChild<QWidget*>("exportMarkdownButton"));
    const QString path = ExportDirectory::filePath(PDFExporter::journalFileName("md"));
    // Read directly after the click: the Markdown export finishes within it, unlike the PDF
    // export, which has to be waited for.
    QCOMPARE(view->journalExport()->exportFileURL(), std::optional<QString>(path));
    ShareSheetView* sheet = shareSheet(view.get());
    QVERIFY(sheet);
    QCOMPARE(sheet->items(), QStringList{path});
    const QString text = QString::fromUtf8(TestFiles::read(path));
    // Stops before the export time, which differs from run to run.
    QVERIFY(text.startsWith("# Journal 日志导出\n\n导出时间："));
    QVERIFY(
        text.contains("# 📓 日常\n\n## 2025年3月8日 星期六 14:05\n\n今天 *很好*\n\n#a\n\n---\n\n"));
    // Success is shown by the share sheet alone, with no message beside it.
    QVERIFY(!alert(view.get()));

    // Closing the sheet clears the file; the next export shows it again.
    click(sheet->findChild<QWidget*>("shareDone"));
    // The file is forgotten as soon as the sheet is dismissed, while the sheet widget itself may
    // take a little longer to go.
    QVERIFY(!view->journalExport()->exportFileURL());
    QTRY_VERIFY(!shareSheet(view.get()));
    click(view->findChild<QWidget*>("exportMarkdownButton"));
    QVERIFY(shareSheet(view.get()));
    QCOMPARE(view->journalExport()->exportFileURL(), std::optional<QString>(path));
}

// Covers the whole way from the click to the finished file. The markup must be gone from the text,
// so "# 标题" reads "标题" and "**正文**" reads "正文", and the entry of 2 February must come before that
// of 1 February.
void SettingsViewTest::pdfExportWritesAPdf() {
    m_journal->themeManager()->setCurrent(AppTheme::lavender);
    const QString photo = m_journal->addPhoto(60, 40);
    m_journal->addEntry("# 标题\n**正文** 与照片 😀", {photo}, {"a"}, {"补记"},
                        QDateTime(QDate(2024, 2, 2), QTime(9, 0)));
    m_journal->addEntry("更早的一篇", {}, {}, {}, QDateTime(QDate(2024, 2, 1), QTime(9, 0)));
    auto view = makeView();
    click(view->findChild<QWidget*>("exportPDFButton"));
    // The flag rises within the click, but the file appears only after rendering, for which the
    // next line allows up to a minute.
    QVERIFY(view->journalExport()->isExportingPDF());
    QTRY_VERIFY_WITH_TIMEOUT(shareSheet(view.get()), 60000);
    QVERIFY(!view->journalExport()->isExportingPDF());
    QVERIFY(!view->findChild<QWidget*>("pdfExportProgress")->isVisible());
    const QString path = ExportDirectory::filePath(PDFExporter::journalFileName("pdf"));
    QCOMPARE(shareSheet(view.get())->items(), QStringList{path});
    QCOMPARE(view->journalExport()->exportFileURL(), std::optional<QString>(path));
    QVERIFY(PdfInspector::allPagesAreA4(path));
    QVERIFY(PdfInspector::appearInOrder(PdfInspector::text(path),
                                        {"Journal", "标题", "正文 与照片 😀", "补记", "#a",
                                         "更早的一篇", "Generated by Journal App"}));
    // The 60 by 40 photo must be in the file exactly once and at its own pixel size.
    QCOMPARE(PdfInspector::images(path), QList<QSize>{QSize(60, 40)});
    QVERIFY(!alert(view.get()));
}

void SettingsViewTest::failedPdfExportIsReported() {
    // The photo never comes: the render stands still and is ended.
    m_journal->addEntry("x", {m_journal->addPhoto(10, 10)});
    // The limit of 1000 is far below the photo delay of 60000, so the export gives up long before
    // the photo could arrive.
    PDFExporter::setTimingsForTesting(50, 1000);
    PDFExporter::setPhotoDelayForTesting(60000);
    const QString path = ExportDirectory::filePath(PDFExporter::journalFileName("pdf"));
    // An earlier test may have left a PDF under this name, which would make the check for a
    // missing file fail.
    QFile::remove(path);
    auto view = makeView();
    // Has to start before the click, since it is to catch what the failing export prints.
    StdoutCapture out;
    click(view->findChild<QWidget*>("exportPDFButton"));
    QTRY_VERIFY_WITH_TIMEOUT(alert(view.get()), 30000);
    QCOMPARE(alert(view.get())->informativeText(), "❌ PDF 导出失败");
    QVERIFY(!view->journalExport()->exportFileURL());
    QVERIFY(!shareSheet(view.get()));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!view->journalExport()->isExportingPDF());
    QVERIFY(out.finish().contains("PDF 导出失败: "));
}

void SettingsViewTest::pdfExportShowsProgressAndCanBeCancelled() {
    m_journal->addEntry("x", {m_journal->addPhoto(10, 10)});
    // The photo is held back for longer than this test runs, so the export is still busy at each
    // step up to the cancel.
    PDFExporter::setPhotoDelayForTesting(60000);
    const QString path = ExportDirectory::filePath(PDFExporter::journalFileName("pdf"));
    QFile::remove(path);
    auto view = makeView();
    click(view->findChild<QWidget*>("exportPDFButton"));
    auto* progress = view->findChild<QWidget*>("pdfExportProgress");
    QVERIFY(progress->isVisible());
    // The text has to name the number of entries, here the single one added above.
    QTRY_VERIFY(view->findChild<QLabel*>("pdfExportProgressText")->text().contains("1 篇日志"));
    JournalFixture::screenshot(view->findChild<QWidget*>("settingsListContent"),
                               "settings-pdf-progress");
    // A second tap while it runs starts nothing more.
    click(view->findChild<QWidget*>("exportPDFButton"));
    // Gives a wrongly started second export time to show itself before the test goes on.
    QTest::qWait(300);
    // The screen still answers meanwhile.
    click(view->findChild<QWidget*>("exportMarkdownButton"));
    QTRY_VERIFY(shareSheet(view.get()));
    // The Markdown export must neither end nor replace the PDF export that is running beside it.
    QVERIFY(view->journalExport()->isExportingPDF());

    click(view->findChild<QWidget*>("cancelPDFExportButton"));
    // Cancelling takes effect within the click; only the removal of the working folder is waited
    // for.
    QVERIFY(!view->journalExport()->isExportingPDF());
    QVERIFY(!progress->isVisible());
    // A cancelled export is not a failed one. The pause gives a late alert or a late file the
    // chance to appear before both are ruled out.
    QTest::qWait(500);
    QVERIFY(!alert(view.get()));
    QVERIFY(!QFile::exists(path));
    // The working folders start with a dot, so QDir lists them only with the Hidden flag. Without
    // it the count would be 0 even if folders were left behind.
    QTRY_COMPARE(
        QDir(ExportDirectory::path()).entryList({".render-*"}, QDir::Dirs | QDir::Hidden).size(),
        0);
}

void SettingsViewTest::closingTheScreenEndsThePdfExport() {
    // Many entries, each with its own photo, make building the document take long enough to be
    // interrupted.
    for (int i = 0; i < 200; ++i)
        m_journal->addEntry(QStringLiteral("第%1篇").arg(i), {m_journal->addPhoto(10, 10)});
    PDFExporter::setPhotoDelayForTesting(60000);
    const QString path = ExportDirectory::filePath(PDFExporter::journalFileName("pdf"));
    QFile::remove(path);
    // The second round starts with the same entries but a new view, so whatever the first one left
    // behind would show there.
    for (const int closeAfterMs : {0, 1500}) {
        auto view = makeView();
        click(view->findChild<QWidget*>("exportPDFButton"));
        QTest::qWait(closeAfterMs); // while the document is built, then while it renders
        // Destroys the view in the middle of its export. The work in progress must stop with it
        // and clean up without the view.
        view.reset();
        // Time for a leftover callback or render to do harm; after it the folder must be empty of
        // working folders and no PDF may exist.
        QTest::qWait(1000);
        QTRY_COMPARE(QDir(ExportDirectory::path())
                         .entryList({".render-*"}, QDir::Dirs | QDir::Hidden)
                         .size(),
                     0);
        QVERIFY(!QFile::exists(path));
    }
}

void SettingsViewTest::screenshots() {
    // Writes pictures for people to look at and compares nothing, so without a target folder it is
    // skipped rather than passed.
    if (qEnvironmentVariableIsEmpty("QUILLMERE_SCREENSHOT_DIR"))
        QSKIP("set QUILLMERE_SCREENSHOT_DIR to write the screenshots");
    m_journal->addEntry("a", {"x.jpg"}, {}, {}, QDateTime(QDate(2024, 2, 1), QTime(9, 0)));
    const struct {
        const char* name;
        QSize size;
        AppTheme theme;
        FontSizeLevel level;
    } shots[] = {
        {"settings-phone-light", QSize(390, 844), AppTheme::claude, FontSizeLevel::medium},
        {"settings-phone-dark", QSize(390, 844), AppTheme::midnight, FontSizeLevel::huge},
        {"settings-pad-light", QSize(540, 620), AppTheme::forest, FontSizeLevel::small},
        {"settings-pad-dark", QSize(540, 620), AppTheme::graphite, FontSizeLevel::large},
    };
    for (const auto& shot : shots) {
        m_journal->themeManager()->setCurrent(shot.theme);
        m_journal->themeManager()->setFontSize(shot.level);
        auto view = makeView(shot.size);
        // Waits for the account answer, so that the picture shows the settled row and not the
        // "checking" text that each showing starts with.
        QTRY_COMPARE(view->iCloudStatus(), 3);
        QTest::qWait(400); // selection fades settle
        JournalFixture::screenshot(view.get(), shot.name);
        // The content widget is taken by itself as well, since the list may be taller than the
        // window and the first picture would cut it off.
        QWidget* content = view->findChild<QWidget*>("settingsListContent");
        JournalFixture::screenshot(content, QString(shot.name) + "-full");
        // True for the 390 wide phone shots and false for the 540 wide pad shots, so the AI page
        // is pictured only at phone size.
        if (shot.size.width() < 400) {
            click(view->findChild<QWidget*>("aiSettingsLink"));
            JournalFixture::screenshot(view.get(), QString(shot.name) + "-ai");
        }
    }
}

QTEST_MAIN(SettingsViewTest)
#include "tst_settingsview.moc"
