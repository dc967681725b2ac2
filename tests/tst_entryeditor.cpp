// The entry editor: it loads once, saves text, tags and photos back with a
// new updatedAt (or leaves the entry alone on 取消), adds and removes tags and
// photos, imports picked and taken photos, and runs the formatting toolbar.
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QtTest>

#include "JournalFixture.h"
#include "PhotoFixtures.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "entries/ui/EntryEditorView.h"
#include "markdown/ui/MarkdownTextEditor.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoAsset.h"
#include "models/PhotoStorage.h"
#include "platform/ui/Sheet.h"
#include "store/ModelContext.h"
#include "theme/ThemeManager.h"

namespace {

// Collects the tags of the chips that exist as descendants of the editor, in the order
// findChildren() walks them. Visibility is not looked at, so a chip that is merely hidden is still
// reported.
QStringList chipTags(QWidget* editor) {
    QStringList tags;
    for (QWidget* chip : editor->findChildren<QWidget*>("tagChip")) {
        // A widget with no "tag" property returns an invalid QVariant, which counts as null. Such
        // a widget is left out instead of adding an empty string to the list.
        if (!chip->property("tag").isNull())
            tags << chip->property("tag").toString();
    }
    return tags;
}

// Lists the file names on the photo items, in child order. Unlike chipTags() nothing is filtered:
// an item without a "fileName" property adds an empty string, so a comparison with the expected
// names fails.
QStringList photoItems(QWidget* editor) {
    QStringList names;
    for (QWidget* item : editor->findChildren<QWidget*>("photoItem"))
        names << item->property("fileName").toString();
    return names;
}

} // namespace

// Qt Test runs the private slots in declaration order, with init() and cleanup() around each test
// and around each row of a data-driven test. A test usually adds an entry to the fresh journal,
// shows it through open(), works the widgets found by object name, and then compares the editor's
// own copy with the entry. Renaming a widget therefore breaks the tests that look it up.
class EntryEditorTest : public QObject {
    Q_OBJECT
public:
    // QTEST_MAIN calls this before it constructs the application object, so the sandbox is
    // installed before the first journal is made.
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void cleanup();
    void loadsTheEntryOnce();
    void saveWritesBackAndMarksTheEntryEdited();
    void cancelLeavesTheEntryAlone();
    void saveNeedsTextOrAPhoto_data();
    void saveNeedsTextOrAPhoto();
    void addsTagsTrimmedAndLowerCased();
    void removesTags();
    void tagChipsWrapInsideTheEditor();
    void removedPhotosStayStored();
    void importsPickedPhotosInOrder();
    void pickerKeepsTheFirstNine();
    void takenPhotoIsStoredAndCancelDropsIt();
    void saveRightAfterACaptureWaitsForThePhoto();
    void editingKeepsEveryOtherCharacter();
    void cameraActionIsOffWithoutACamera();
    void toolbarFormatsTheSelection_data();
    void toolbarFormatsTheSelection();
    void placeholderNeverReachesTheText();
    void hostTextWaitsWhileTheUserEdits();
    void savingADeletedEntryOnlyCloses();
    void keyboardFormatsAndSaves();
    void clickBesideKeepsTypedText();
    void screenshots();

private:
    EntryEditorView* open(JournalEntry* entry);
    void type(const QString& text);

    // Declared before the window so that it is destroyed after it: the editor in the window works
    // with this journal's theme manager and context.
    std::unique_ptr<JournalFixture> m_journal;
    std::unique_ptr<QWidget> m_window;
    // Not owned. It points into the window's object tree and is stale once the sheet has closed,
    // so use it only between open() and the closing of the editor.
    EntryEditorView* m_editor = nullptr;
};

// A new journal for each test and each data row keeps entries and photos of one run out of the
// next. If the check fails, Qt Test does not run the test function.
void EntryEditorTest::init() {
    m_journal = std::make_unique<JournalFixture>();
    QVERIFY(m_journal->isValid());
}

// The window goes first because it takes the editor with it, and the editor was given pointers to
// the journal's theme manager and context. Resetting the journal first would leave a live editor
// with dangling pointers.
void EntryEditorTest::cleanup() {
    m_window.reset();
    m_editor = nullptr;
    m_journal.reset();
}

// Shows the entry in a new editor and makes it the current one for type(). A second call in the
// same test replaces the window and so destroys the earlier editor; pointers to that editor or its
// widgets must not be used afterwards.
EntryEditorView* EntryEditorTest::open(JournalEntry* entry) {
    // Presented as a sheet over a window, as the app does.
    m_window = std::make_unique<QWidget>();
    m_window->resize(600, 900);
    m_window->show();
    // QVERIFY leaves the function with a plain return, which a function returning a pointer cannot
    // do, so a window that fails to appear only gives a warning here.
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        qWarning("window not exposed");
    m_editor = new EntryEditorView(entry, m_journal->themeManager(), m_journal->context());
    Sheet::present(m_window.get(), m_editor);
    if (!QTest::qWaitForWindowExposed(m_editor->window()))
        qWarning("editor not exposed");
    return m_editor;
}

void EntryEditorTest::loadsTheEntryOnce() {
    JournalEntry* entry = m_journal->addEntry("original", {}, {"a"});
    EntryEditorView* editor = open(entry);
    QCOMPARE(editor->findChild<QPlainTextEdit*>("textEditor")->toPlainText(),
             QStringLiteral("original"));
    // Setting the text on the widget stands in for typing. The editor's copy has to follow it,
    // which the later check of text() relies on.
    editor->findChild<QPlainTextEdit*>("textEditor")->setPlainText("typed");

    // Another change of the entry, or the editor showing again (after the
    // camera cover), never replaces what was typed.
    entry->setText("changed elsewhere");
    // Hiding and showing delivers the hide and show events again. If loading were tied to showing,
    // "changed elsewhere" would replace "typed" at this point.
    editor->hide();
    editor->show();
    QCOMPARE(editor->text(), QStringLiteral("typed"));
    QCOMPARE(editor->findChild<QPlainTextEdit*>("textEditor")->toPlainText(),
             QStringLiteral("typed"));
    QCOMPARE(editor->tags(), QStringList{"a"});
}

void EntryEditorTest::saveWritesBackAndMarksTheEntryEdited() {
    // Ten minutes in the past, so that an updatedAt set by saving differs clearly from the time
    // the entry was made.
    const QDateTime created = QDateTime::currentDateTimeUtc().addSecs(-600);
    const QString photo = m_journal->addPhoto();
    JournalEntry* entry = m_journal->addEntry("same", {photo}, {"x"}, {}, created);
    EntryEditorView* editor = open(entry);
    QSignalSpy dismissed(editor, &EntryEditorView::dismissed);

    // Unchanged values still move updatedAt: a saved entry counts as edited.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QTest::mouseClick(editor->findChild<QPushButton*>("saveButton"), Qt::LeftButton);
    QCOMPARE(dismissed.size(), 1);
    // Equality is allowed because the save can fall in the same millisecond as the time taken just
    // before the click.
    QVERIFY(entry->updatedAt() >= before);
    QVERIFY(entry->isEdited());
    QCOMPARE(entry->text(), QStringLiteral("same"));
    QVERIFY(!m_journal->context()->hasChanges()); // saved

    // Leading and trailing blank lines go; inner line breaks stay.
    EntryEditorView* second = open(entry);
    second->findChild<QPlainTextEdit*>("textEditor")
        ->setPlainText("\n\n  line one\n\nline two  \n\n");
    second->saveEntry();
    // The two spaces before "line one" and the two after "line two" are gone as well: the text is
    // trimmed as a whole at both ends, while the empty line in the middle survives.
    QCOMPARE(entry->text(), QStringLiteral("line one\n\nline two"));
}

// Changes the text, the photos and the tags before cancelling, so a change that reached the entry
// before saving would show up in one of the comparisons.
void EntryEditorTest::cancelLeavesTheEntryAlone() {
    const QDateTime created = QDateTime::currentDateTimeUtc().addSecs(-600);
    const QString photo = m_journal->addPhoto();
    JournalEntry* entry = m_journal->addEntry("keep", {photo}, {"t"}, {}, created);
    EntryEditorView* editor = open(entry);
    QSignalSpy dismissed(editor, &EntryEditorView::dismissed);
    editor->findChild<QPlainTextEdit*>("textEditor")->setPlainText("discard me");
    editor->removePhoto(photo);
    editor->removeTag("t");
    QTest::mouseClick(editor->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);

    QCOMPARE(dismissed.size(), 1);
    QCOMPARE(entry->text(), QStringLiteral("keep"));
    QCOMPARE(entry->photoFileNames(), QStringList{photo});
    QCOMPARE(entry->tags(), QStringList{"t"});
    // An exact match, not a range: cancelling must not touch the timestamp at all.
    QCOMPARE(entry->updatedAt(), created);
    QVERIFY(!entry->isEdited());
    // The signal arrives during the click, but the editor leaves the window's object tree on a
    // later turn of the event loop, hence the waiting check.
    QTRY_VERIFY(!m_window->findChild<EntryEditorView*>());
}

void EntryEditorTest::saveNeedsTextOrAPhoto_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withPhoto");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("text") << "words" << false << true;
    // This text is not empty but trims to nothing, so it separates a check of the trimmed text
    // from a plain isEmpty().
    QTest::newRow("spaces and line breaks only") << " \n\t\n " << false << false;
    QTest::newRow("photo only") << "" << true << true;
    QTest::newRow("nothing") << "" << false << false;
}

void EntryEditorTest::saveNeedsTextOrAPhoto() {
    QFETCH(QString, text);
    QFETCH(bool, withPhoto);
    QFETCH(bool, enabled);
    // The entry carries a tag in each row. In the row "nothing" it is all that is left, which
    // shows that a tag alone does not enable saving.
    EntryEditorView* editor = open(m_journal->addEntry("start", {}, {"tags-do-not-count"}));
    editor->findChild<QPlainTextEdit*>("textEditor")->setPlainText(text);
    if (withPhoto)
        editor->appendPhotoFileName(m_journal->addPhoto());
    auto* save = editor->findChild<QPushButton*>("saveButton");
    QCOMPARE(save->isEnabled(), enabled);
    if (withPhoto) { // removing the photo again turns saving off
        editor->removePhoto(editor->photoFileNames().first());
        // Without the photo the text alone decides. In the row "photo only" the text is "", so the
        // button has to be off again.
        QCOMPARE(save->isEnabled(), !text.trimmed().isEmpty());
    }
}

void EntryEditorTest::addsTagsTrimmedAndLowerCased() {
    EntryEditorView* editor = open(m_journal->addEntry("x"));
    QSignalSpy dismissed(editor, &EntryEditorView::dismissed);
    auto* input = editor->findChild<QLineEdit*>("tagInput");
    auto* add = editor->findChild<QPushButton*>("addTagButton");
    QCOMPARE(input->placeholderText(), QString::fromUtf8("添加标签..."));
    QVERIFY(!add->isEnabled());

    // The blanks are typed too: "  Travel " becomes "travel" once it is submitted, and the field
    // is emptied for the next tag.
    QTest::keyClicks(input, "  Travel ");
    QVERIFY(add->isEnabled());
    QTest::keyClick(input, Qt::Key_Return);
    QCOMPARE(editor->tags(), QStringList{"travel"});
    QCOMPARE(input->text(), QString());

    // Duplicates are found after lower-casing, so "TRAVEL" matches the stored "travel". The field
    // is still cleared, just as after a successful add.
    QTest::keyClicks(input, "TRAVEL");
    QTest::mouseClick(add, Qt::LeftButton); // the same word again adds nothing
    QCOMPARE(editor->tags(), QStringList{"travel"});
    QCOMPARE(input->text(), QString());

    // The button follows the trimmed input: three blanks leave it off although the field is not
    // empty.
    QTest::keyClicks(input, "   ");
    QVERIFY(!add->isEnabled());
    QTest::keyClick(input, Qt::Key_Return); // submitting blanks only clears the field
    QCOMPARE(editor->tags(), QStringList{"travel"});
    QCOMPARE(input->text(), QString());

    input->insert(QString::fromUtf8("读书")); // typed through an input method
    QTest::keyClick(input, Qt::Key_Return);
    // tags() changes at once, but the chips are waited for here since they may be built on a later
    // turn of the event loop.
    QTRY_COMPARE(chipTags(editor), (QStringList{"travel", QString::fromUtf8("读书")}));
    // Chips show the bare tag.
    QCOMPARE(editor->findChildren<QLabel*>("tagChipText").first()->text(),
             QStringLiteral("travel"));
    // Return in the tag field adds a tag; it never closes the sheet.
    QCOMPARE(dismissed.size(), 0);
}

void EntryEditorTest::removesTags() {
    JournalEntry* entry = m_journal->addEntry("x", {}, {"a", "b", "c"});
    EntryEditorView* editor = open(entry);
    // Lets pending events run before the chips are searched for and clicked.
    QTest::qWait(0);
    QWidget* chipB = nullptr;
    for (QWidget* chip : editor->findChildren<QWidget*>("tagChip")) {
        if (chip->property("tag") == "b")
            chipB = chip;
    }
    QVERIFY(chipB);
    // The click may delete the chip. The QPointer turns null in that case, so the check below can
    // accept either a deleted chip or a hidden one without reading freed memory.
    const QPointer<QWidget> removed(chipB);
    QTest::mouseClick(chipB->findChild<QToolButton*>("removeTagButton"), Qt::LeftButton);
    QCOMPARE(editor->tags(), (QStringList{"a", "c"}));
    // The chip is gone at once, not one event-loop turn later.
    QCOMPARE(chipTags(editor), (QStringList{"a", "c"}));
    QVERIFY(!removed || !removed->isVisible());
    editor->saveEntry();
    QCOMPARE(entry->tags(), (QStringList{"a", "c"}));
}

void EntryEditorTest::tagChipsWrapInsideTheEditor() {
    QStringList tags;
    // Thirty tags are far too many for one row in a window 600 pixels wide, so the chips have to
    // wrap.
    for (int i = 0; i < 30; ++i)
        tags << QStringLiteral("tag-number-%1").arg(i);
    EntryEditorView* editor = open(m_journal->addEntry("x", {}, tags));
    QTest::qWait(50);
    auto* chips = editor->findChild<QWidget*>("tagChips");
    int lines = 0;
    // Starts below the range of real positions, so a first chip at y 0 already counts as a new
    // line.
    int lastY = -1;
    for (QWidget* chip : chips->findChildren<QWidget*>("tagChip")) {
        QVERIFY(chip->geometry().right() <= chips->width());
        // Counts a line whenever y differs from that of the chip before it. Chips at y 0, 0, 30,
        // 30 give two lines. This needs the chips in layout order, since a jump back to an earlier
        // row would be counted again.
        if (chip->y() != lastY) {
            ++lines;
            lastY = chip->y();
        }
    }
    QVERIFY(lines > 1);
    QVERIFY(editor->window()->width() <= m_window->width());
}

void EntryEditorTest::removedPhotosStayStored() {
    const QString a = m_journal->addPhoto();
    const QString b = m_journal->addPhoto();
    JournalEntry* entry = m_journal->addEntry("x", {a, b});
    EntryEditorView* editor = open(entry);
    // Also fixes the order of the items, so that first() below is known to be the item of photo a.
    QCOMPARE(photoItems(editor), (QStringList{a, b}));
    QWidget* item = editor->findChildren<QWidget*>("photoItem").first();
    const QPointer<QWidget> removed(item);
    QTest::mouseClick(item->findChild<QAbstractButton*>("removePhotoButton"), Qt::LeftButton);
    QCOMPARE(editor->photoFileNames(), QStringList{b});
    QCOMPARE(photoItems(editor), QStringList{b}); // gone at once
    QVERIFY(!removed || !removed->isVisible());
    editor->saveEntry();
    QCOMPARE(entry->photoFileNames(), QStringList{b});
    // The photo itself is not deleted, neither at once nor on saving.
    QVERIFY(QFile::exists(PhotoStorage::photosDirectory() + '/' + a));
    // The record of the removed photo stays next to its file, so both assets are still found.
    QCOMPARE(m_journal->context()->fetch<PhotoAsset>()->size(), 2);
}

void EntryEditorTest::importsPickedPhotosInOrder() {
    // The folder is deleted with this object. It is declared at the top because loading carries on
    // after filesSelected has been emitted, and the files have to be there until it ends.
    QTemporaryDir dir;
    using namespace PhotoFixtures;
    const QStringList picked = writePickedFiles(dir.path());
    JournalEntry* entry = m_journal->addEntry("x");
    EntryEditorView* editor = open(entry);

    // The photo picker is a file dialog over the window.
    QTest::mouseClick(editor->findChild<QPushButton*>("pickPhotosButton"), Qt::LeftButton);
    auto* picker = m_window->findChild<QFileDialog*>("photoPicker");
    QVERIFY(picker);
    QVERIFY(picker->fileMode() == QFileDialog::ExistingFiles);
    // Emitting the signal replaces the user's choice in the dialog; the dialog is then closed
    // without being accepted.
    emit picker->filesSelected(picked);
    picker->close();

    // No event loop has run since the signal, so the loading state must have been set while the
    // signal was handled, not later.
    QVERIFY(editor->isLoadingPhotos());
    QVERIFY(editor->findChild<QWidget*>("photoProgress")->isVisible());
    QTRY_VERIFY(!editor->isLoadingPhotos());
    QVERIFY(!editor->findChild<QWidget*>("photoProgress")->isVisible());
    const QStringList names = editor->photoFileNames();
    QCOMPARE(names.size(), 2);
    QCOMPARE(photoItems(editor), names);
    // Stored at once, as JPEG, before 保存; the entry gets them only with 保存.
    for (const QString& name : names)
        QVERIFY(isJpeg(TestFiles::read(PhotoStorage::photosDirectory() + '/' + name)));
    QVERIFY(entry->photoFileNames().isEmpty());
    editor->saveEntry();
    QCOMPARE(entry->photoFileNames(), names);
}

void EntryEditorTest::pickerKeepsTheFirstNine() {
    QTemporaryDir dir;
    QStringList paths;
    // Image i is 8 + i pixels wide, so the width of a stored photo tells which pick it came from:
    // the first is 8 wide and the eleventh 18.
    for (int i = 0; i < 11; ++i)
        paths << TestFiles::write(dir.path() + QStringLiteral("/%1.png").arg(i),
                                  PhotoFixtures::png(PhotoFixtures::twoColourImage(8 + i, 8)));
    EntryEditorView* editor = open(m_journal->addEntry("x"));
    QTest::mouseClick(editor->findChild<QPushButton*>("pickPhotosButton"), Qt::LeftButton);
    auto* picker = m_window->findChild<QFileDialog*>("photoPicker");
    emit picker->filesSelected(paths);
    picker->close();
    // An alert says that only nine were kept.
    QMessageBox* alert = m_window->findChild<QMessageBox*>("alert");
    // The alert is looked up without waiting, so it has to be created while the selection is
    // handled, before the photos have finished loading.
    QVERIFY(alert);
    QVERIFY(alert->informativeText().contains("9"));
    QTRY_VERIFY(!editor->isLoadingPhotos());
    QCOMPARE(editor->photoFileNames().size(), 9);
    // Kept in the picked order: the first is 8 wide, the ninth 16.
    using namespace PhotoFixtures;
    QImage first;
    first.loadFromData(
        TestFiles::read(PhotoStorage::photosDirectory() + '/' + editor->photoFileNames().first()));
    QCOMPARE(first.width(), 8);
}

void EntryEditorTest::takenPhotoIsStoredAndCancelDropsIt() {
    JournalEntry* entry = m_journal->addEntry("x");
    EntryEditorView* editor = open(entry);
    // Hands the JPEG bytes straight to the editor, in place of a camera. Storing finishes later,
    // so the next line waits for the name to appear.
    editor->handleCapturedPhoto(PhotoFixtures::jpeg(PhotoFixtures::twoColourImage(30, 20)));
    QTRY_COMPARE(editor->photoFileNames().size(), 1);
    // The name is copied before cancel(), because the editor goes away after it closes.
    const QString name = editor->photoFileNames().first();
    editor->cancel();
    // The photo stays stored but no entry refers to it.
    QVERIFY(entry->photoFileNames().isEmpty());
    QVERIFY(QFile::exists(PhotoStorage::photosDirectory() + '/' + name));
}

void EntryEditorTest::saveRightAfterACaptureWaitsForThePhoto() {
    // The entry has text, so it could be saved without any photo. The wait seen below therefore
    // comes from the pending photo and not from a save that is not allowed.
    JournalEntry* entry = m_journal->addEntry("带照片");
    EntryEditorView* editor = open(entry);
    QSignalSpy dismissed(editor, &EntryEditorView::dismissed);
    editor->handleCapturedPhoto(PhotoFixtures::jpeg(PhotoFixtures::twoColourImage(30, 20)));
    // 保存 at once, while the photo is still being encoded: the spinner shows
    // and the save waits for it.
    editor->saveEntry();
    QVERIFY(editor->isLoadingPhotos());
    QVERIFY(editor->findChild<QWidget*>("photoProgress")->isVisible());
    QVERIFY(entry->photoFileNames().isEmpty());
    // Closing is what ends the wait. Once the signal has come, the entry must already hold the
    // photo and the context must be saved.
    QTRY_COMPARE(dismissed.size(), 1);
    QCOMPARE(entry->photoFileNames().size(), 1);
    QVERIFY(QFile::exists(PhotoStorage::photosDirectory() + '/' + entry->photoFileNames().first()));
    QVERIFY(!m_journal->context()->hasChanges());
}

void EntryEditorTest::editingKeepsEveryOtherCharacter() {
    // No-break space, line separator, CR LF and a lone CR, as stored.
    const QString stored = QString::fromUtf8("a\u00a0b\u2028c\r\nd\re");
    JournalEntry* entry = m_journal->addEntry(stored);
    EntryEditorView* editor = open(entry);
    auto* field = editor->findChild<QPlainTextEdit*>("textEditor");
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    type("!");
    // Compares text() and not toPlainText(), since QPlainTextEdit turns no-break spaces into plain
    // ones and line separators into line feeds, and does not keep which kind of break ended a
    // line.
    QCOMPARE(editor->text(), stored + "!");
    // A line typed in the middle is LF; the breaks around it stay as they were.
    QTextCursor cursor(field->document()->findBlockByNumber(1));
    // Block 1 is "d", between the CR LF and the lone CR. Return and x at its end turn "d\re" into
    // "d\nx\re": the new break goes in before the old CR, which now ends the line "x".
    cursor.movePosition(QTextCursor::EndOfBlock);
    field->setTextCursor(cursor);
    QTest::keyClick(field, Qt::Key_Return);
    type("x");
    QCOMPARE(editor->text(), QString::fromUtf8("a\u00a0b\u2028c\r\nd\nx\re!"));
    editor->saveEntry();
    QCOMPARE(entry->text(), QString::fromUtf8("a\u00a0b\u2028c\r\nd\nx\re!"));
}

void EntryEditorTest::cameraActionIsOffWithoutACamera() {
    // The system is asked only once the editor is on screen, not while it is made.
    EntryEditorView unshown(m_journal->addEntry("y"), m_journal->themeManager(),
                            m_journal->context());
    // Two signs are read together: off with an empty tooltip means the answer is not known yet,
    // off with a tooltip means that no camera was found.
    QVERIFY(!unshown.findChild<QPushButton*>("cameraButton")->isEnabled());
    QVERIFY(unshown.findChild<QPushButton*>("cameraButton")->toolTip().isEmpty());

    EntryEditorView* editor = open(m_journal->addEntry("x"));
    auto* camera = editor->findChild<QPushButton*>("cameraButton");
    QCOMPARE(camera->text(), QString::fromUtf8("拍照"));
    // This machine has no camera; the action says so instead of failing.
    QTRY_VERIFY(!camera->toolTip().isEmpty());
    QVERIFY(!camera->isEnabled());
}

// Types into the text field of the editor last opened, so open() must have been called first.
// keyClicks() takes each character as Latin-1, which leaves out Chinese text.
void EntryEditorTest::type(const QString& text) {
    QTest::keyClicks(m_editor->findChild<QPlainTextEdit*>("textEditor"), text);
}

// Positions count characters from 0, and equal ones mean a bare cursor. "button" is the object
// name of the toolbar button, and "selected" is what must be highlighted afterwards.
void EntryEditorTest::toolbarFormatsTheSelection_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("selectFrom");
    QTest::addColumn<int>("selectTo");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("selected");
    // With nothing selected a sample word is put between the markers and selected, so the next
    // keystroke replaces it.
    QTest::newRow("bold, nothing selected")
        << "" << 0 << 0 << "format_bold" << QString::fromUtf8("**粗体文本**")
        << QString::fromUtf8("粗体文本");
    QTest::newRow("strikethrough on a word") << "a word" << 2 << 6 << "format_strikethrough"
                                             << "a ~~word~~"
                                             << "word";
    QTest::newRow("code, nothing selected")
        << "" << 0 << 0 << "format_inlineCode" << QString::fromUtf8("`代码`")
        << QString::fromUtf8("代码");
    // Positions 4 to 8 cover "word", which becomes the link text. The selection moves to "url",
    // the part still to be filled in.
    QTest::newRow("link on a word") << "see word" << 4 << 8 << "format_link"
                                    << "see [word](url)"
                                    << "url";
    // The cursor sits at the end of the line, yet the marker at its start changes. It is replaced
    // and not stacked: "## T", not "## # T".
    QTest::newRow("heading 2 over heading 1") << "# T" << 3 << 3 << "format_heading2"
                                              << "## T"
                                              << "";
    QTest::newRow("bullet over a number") << "1. item" << 0 << 0 << "format_bulletList"
                                          << "- item"
                                          << "";
}

void EntryEditorTest::toolbarFormatsTheSelection() {
    QFETCH(QString, start);
    QFETCH(int, selectFrom);
    QFETCH(int, selectTo);
    QFETCH(QString, button);
    QFETCH(QString, result);
    QFETCH(QString, selected);
    EntryEditorView* editor = open(m_journal->addEntry("placeholder"));
    auto* textEditor = editor->findChild<MarkdownTextEditor*>("textEditor");
    textEditor->setPlainText(start);
    QTextCursor cursor = textEditor->textCursor();
    // The first call sets both anchor and cursor; the second moves only the cursor, which selects
    // the range. The widget sees it only after setTextCursor(), as textCursor() returns a copy.
    cursor.setPosition(selectFrom);
    cursor.setPosition(selectTo, QTextCursor::KeepAnchor);
    textEditor->setTextCursor(cursor);

    QTest::mouseClick(editor->findChild<QToolButton*>(button), Qt::LeftButton);
    // The command is applied on a later turn of the event loop, once.
    QVERIFY(textEditor->pendingFormat());
    QTRY_VERIFY(!textEditor->pendingFormat());
    QCOMPARE(textEditor->toPlainText(), result);
    QCOMPARE(textEditor->textCursor().selectedText(), selected);
    QCOMPARE(editor->text(), result); // the editor's copy follows every command
}

void EntryEditorTest::keyboardFormatsAndSaves() {
    JournalEntry* entry = m_journal->addEntry("hello world");
    EntryEditorView* editor = open(entry);
    QApplication::setActiveWindow(m_window.get());
    // A widget has keyboard focus only while its window is active, so the focus and the key
    // presses below depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto* textEditor = editor->findChild<MarkdownTextEditor*>("textEditor");
    textEditor->setFocus();
    QTextCursor cursor = textEditor->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    textEditor->setTextCursor(cursor);
    QTest::keyClick(textEditor, Qt::Key_B, Qt::ControlModifier);
    // The wait is needed for the next step as well: the positions that follow count in the text
    // with its four asterisks.
    QTRY_COMPARE(textEditor->toPlainText(), QStringLiteral("**hello** world"));
    cursor = textEditor->textCursor();
    // In "**hello** world" the second word covers 10 to 15. In the text before the first command
    // it was 6 to 11.
    cursor.setPosition(10);
    cursor.setPosition(15, QTextCursor::KeepAnchor);
    textEditor->setTextCursor(cursor);
    QTest::keyClick(textEditor, Qt::Key_I, Qt::ControlModifier);
    QTRY_COMPARE(textEditor->toPlainText(), QStringLiteral("**hello** *world*"));

    QSignalSpy dismissed(editor, &EntryEditorView::dismissed);
    QTest::keyClick(textEditor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(dismissed.size(), 1);
    QCOMPARE(entry->text(), QStringLiteral("**hello** *world*"));
}

void EntryEditorTest::clickBesideKeepsTypedText() {
    EntryEditorView* editor = open(m_journal->addEntry("same"));
    QPointer<Sheet> sheet = Sheet::hosting(editor);
    QVERIFY(!editor->hasUnsavedChanges());
    editor->findChild<QPlainTextEdit*>("textEditor")->setPlainText("typed");
    QVERIFY(editor->hasUnsavedChanges());
    // The point (5, 5) lies on the sheet outside the editor. With unsaved changes this click must
    // leave the sheet open.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(sheet && sheet->isVisible());
    // Going back to the loaded text counts as no change, because values are compared and not the
    // fact that something was typed. The same click now closes the sheet.
    editor->findChild<QPlainTextEdit*>("textEditor")->setPlainText("same");
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(!sheet);
}

void EntryEditorTest::placeholderNeverReachesTheText() {
    // The photo gives the entry some content while its text stays empty, which is the state in
    // which the placeholder shows.
    EntryEditorView* editor = open(m_journal->addEntry("", {m_journal->addPhoto()}));
    auto* textEditor = editor->findChild<MarkdownTextEditor*>("textEditor");
    QVERIFY(textEditor->isPlaceholderShown());
    QCOMPARE(textEditor->placeholderText(), QString::fromUtf8("写下此刻的想法..."));
    QCOMPARE(editor->text(), QString());

    // A command while the placeholder shows starts from the empty text.
    QTest::mouseClick(editor->findChild<QToolButton*>("format_bold"), Qt::LeftButton);
    QTRY_COMPARE(editor->text(), QString::fromUtf8("**粗体文本**"));

    // Emptying the field and taking the focus away brings the placeholder back, and text() must
    // still report the empty string.
    textEditor->clear();
    textEditor->clearFocus();
    QVERIFY(textEditor->isPlaceholderShown());
    QCOMPARE(editor->text(), QString());
}

// Uses the text widget on its own, without the entry editor around it. Text set by the host while
// the user is editing is held back, and it is applied when the focus leaves.
void EntryEditorTest::hostTextWaitsWhileTheUserEdits() {
    QWidget window;
    auto* editor = new MarkdownTextEditor("typed", "placeholder", QFont(), Qt::black, &window);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    editor->setFocus();
    // Editing starts with the focus. Without this wait setText() could run before it and replace
    // the text at once.
    QTRY_VERIFY(editor->isEditing());
    editor->setText("from the host");
    QCOMPARE(editor->text(), QStringLiteral("typed"));
    editor->clearFocus();
    QCOMPARE(editor->text(), QStringLiteral("from the host"));
}

void EntryEditorTest::savingADeletedEntryOnlyCloses() {
    JournalEntry* entry = m_journal->addEntry("x");
    EntryEditorView* editor = open(entry);
    QSignalSpy dismissed(editor, &EntryEditorView::dismissed);
    // The entry is removed and the removal saved while the editor still has it open. From here on
    // the test looks only at the signal and the context, not at the entry pointer.
    m_journal->context()->remove(entry);
    m_journal->context()->save();
    editor->saveEntry();
    QCOMPARE(dismissed.size(), 1);
    // Nothing is pending after the save, so the editor neither changed the store nor put the entry
    // back.
    QVERIFY(!m_journal->context()->hasChanges());
}

void EntryEditorTest::screenshots() {
    // Writes images only on request, so a normal run skips this test.
    if (qEnvironmentVariableIsEmpty("QUILLMERE_SCREENSHOT_DIR"))
        QSKIP("set QUILLMERE_SCREENSHOT_DIR to write screenshots");
    JournalEntry* entry = m_journal->addEntry(
        QString::fromUtf8("# 周末的山路\n今天和朋友去爬了**西山**。\n- 水和干粮"),
        {m_journal->addPhoto(640, 420), m_journal->addPhoto(300, 500)},
        {"爬山", "周末", "朋友", "a-rather-long-tag", "tag", "another"});
    for (const AppTheme theme : {AppTheme(AppTheme::claude), AppTheme(AppTheme::midnight)}) {
        // The theme is set before open(), so the editor is built with it. Each round also replaces
        // the window of the round before.
        m_journal->themeManager()->setCurrent(theme);
        EntryEditorView* editor = open(entry);
        editor->window()->resize(480, 820);
        // Gives the resized window time to lay out and paint before it is captured.
        QTest::qWait(300);
        JournalFixture::screenshot(editor->window(), "editor-" + theme.rawValue());
    }
}

// Supplies main(), which creates the application and runs the tests. The .moc file has to be
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(EntryEditorTest)
#include "tst_entryeditor.moc"
