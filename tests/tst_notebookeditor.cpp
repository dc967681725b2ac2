// The notebook editor sheet: title, the 保存 rule, the preview, the colour
// and icon choices, and what 保存 and 取消 hand over.
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "TestSandbox.h"
#include "notebooks/ui/NotebookEditorSheet.h"
#include "notebooks/ui/NotebookTile.h"
#include "platform/Haptics.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/painted/PaintedButton.h"
#include "platform/ui/painted/SymbolButton.h"

namespace {

// One call of the save callback. present() fills it by aggregate initialisation as {n, c, i}, so
// the fields must stay in the callback's argument order; all three are QStrings, and a swap would
// still compile.
struct Saved {
    QString name;
    QString colorHex;
    QString icon;
};

} // namespace

// Each test, and each row of a data-driven test, runs between init() and cleanup() with a fresh
// host window. present() puts a sheet on that window, synthetic clicks and keys drive the widgets
// that find() looks up, and the outcome is read from m_saved, m_haptics and the sheet's own model.
class NotebookEditorTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls this by name before it creates the application object, so the sandbox is in
    // place before application start-up.
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void cleanup();
    void newSheetStartsEmpty();
    void blankNamesCannotBeSaved_data();
    void blankNamesCannotBeSaved();
    void saveHandsOverTheTrimmedNameAndCloses();
    void editSheetKeepsItsTitleAndUnlistedValues();
    void choicesPlayASelectionHaptic();
    void cancelHandsNothingOver();
    void longNameStaysInsideTheWindow();
    void keyboardSavesAndClickBesideKeepsAName();
    void nameFieldHasTheKeysOnceTheWindowIsActive();
    void enterInTheNameFieldSaves_data();
    void enterInTheNameFieldSaves();

private:
    NotebookEditorSheet* present(const QString& name, const QString& hex, const QString& icon);
    // Searches the whole widget tree under the sheet by type and object name, and gives null when
    // nothing matches. The tests use the result directly, so these names must stay equal to those
    // set in the sheet. It needs a living m_editor, so call present() first.
    template <class T> T* find(const char* name) const {
        return m_editor->findChild<T*>(QString::fromLatin1(name));
    }

    std::unique_ptr<QWidget> m_host;
    // Turns null by itself when the sheet is destroyed, which is how the tests prove that it
    // closed.
    QPointer<NotebookEditorSheet> m_editor;
    QList<Saved> m_saved;
    QStringList m_haptics;
};

void NotebookEditorTest::init() {
    m_host = std::make_unique<QWidget>();
    m_host->resize(1180, 820);
    m_host->show();
    // One test object serves the whole run, so leftovers from the test before would spoil the
    // counts.
    m_saved.clear();
    m_haptics.clear();
    Haptics::setRecorder([this](const QString& event) { m_haptics << event; });
}

void NotebookEditorTest::cleanup() {
    // The recorder's lambda holds this fixture's pointer. It is taken out before the window goes,
    // so teardown records nothing.
    Haptics::setRecorder({});
    m_host.reset();
    // Objects released with deleteLater() wait for the event loop; flushing them here keeps them
    // from living on into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

NotebookEditorSheet* NotebookEditorTest::present(const QString& name, const QString& hex,
                                                 const QString& icon) {
    m_editor = new NotebookEditorSheet(
        name, hex, icon, [this](const QString& n, const QString& c, const QString& i) {
            m_saved.append({n, c, i});
            // With true as the answer, the sheet goes on to close itself after a save.
            return true;
        });
    Sheet::present(m_host.get(), m_editor);
    return m_editor;
}

void NotebookEditorTest::newSheetStartsEmpty() {
    // The empty name is what makes this a sheet for a new notebook; a name that is not empty gives
    // the editing title instead.
    present(QString(), QStringLiteral("FF8C00"), QStringLiteral("book.fill"));
    QCOMPARE(find<QLabel>("sheetTitle")->text(), QStringLiteral("新笔记本"));
    QCOMPARE(find<QLineEdit>("nameField")->text(), QString());
    QCOMPARE(find<QLineEdit>("nameField")->placeholderText(), QStringLiteral("笔记本名称"));
    QVERIFY(!find<SymbolButton>("saveButton")->isEnabled());
    QCOMPARE(m_editor->model().selectedColorHex(), QStringLiteral("FF8C00"));
    QCOMPARE(m_editor->model().selectedIcon(), QStringLiteral("book.fill"));
    QCOMPARE(find<NotebookTile>("previewTile")->color(), QColor(0xFF, 0x8C, 0x00));
    QCOMPARE(find<NotebookTile>("previewTile")->symbol(), QStringLiteral("book.fill"));
    // isHidden() reports the label's own state, so the check does not depend on whether its
    // parents are on screen.
    QVERIFY(find<QLabel>("previewName")->isHidden());
    // The anchored patterns count object names by prefix. The counts must match the editor's
    // tables of eight colours and twelve icons.
    QCOMPARE(m_editor->findChildren<PaintedButton*>(QRegularExpression("^colorSwatch_")).size(), 8);
    QCOMPARE(m_editor->findChildren<PaintedButton*>(QRegularExpression("^iconCell_")).size(), 12);
}

void NotebookEditorTest::blankNamesCannotBeSaved_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("spaces") << "   " << false;
    QTest::newRow("tabs") << "\t\t" << false;
    QTest::newRow("a letter among spaces") << "  a  " << true;
}

void NotebookEditorTest::blankNamesCannotBeSaved() {
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    present(QString(), QStringLiteral("FF8C00"), QStringLiteral("book.fill"));
    // insert() puts the tabs in as text, where a typed Tab key would move the focus instead.
    find<QLineEdit>("nameField")->insert(typed);
    QCOMPARE(find<SymbolButton>("saveButton")->isEnabled(), enabled);
    // A disabled button drops the click, so the blank rows also prove that nothing reaches the
    // callback.
    QTest::mouseClick(find<SymbolButton>("saveButton"), Qt::LeftButton);
    QCOMPARE(m_saved.size(), enabled ? 1 : 0);
}

void NotebookEditorTest::saveHandsOverTheTrimmedNameAndCloses() {
    present(QString(), QStringLiteral("FF8C00"), QStringLiteral("book.fill"));
    auto* field = find<QLineEdit>("nameField");
    field->insert(QStringLiteral("  周末 散步\t"));
    // The preview shows the name as typed.
    QVERIFY(!find<QLabel>("previewName")->isHidden());
    QCOMPARE(find<QLabel>("previewName")->text(), QStringLiteral("  周末 散步\t"));
    QTest::mouseClick(find<SymbolButton>("saveButton"), Qt::LeftButton);
    QCOMPARE(m_saved.size(), 1);
    // The two leading spaces and the trailing tab are gone, while the space between the words
    // stays.
    QCOMPARE(m_saved[0].name, QStringLiteral("周末 散步"));
    QCOMPARE(m_saved[0].colorHex, QStringLiteral("FF8C00"));
    QCOMPARE(m_saved[0].icon, QStringLiteral("book.fill"));
    // The whole list is compared, so typing and saving together must give exactly this one event.
    QCOMPARE(m_haptics, QStringList{"notification:success"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_editor); // the sheet closed itself
}

void NotebookEditorTest::editSheetKeepsItsTitleAndUnlistedValues() {
    // Neither this colour nor this icon is among the offered choices, so nothing in the grids
    // stands for them; the sheet must still show them and hand them back.
    present(QStringLiteral("生活"), QStringLiteral("123456"), QStringLiteral("tag"));
    QCOMPARE(find<QLabel>("sheetTitle")->text(), QStringLiteral("编辑笔记本"));
    QCOMPARE(find<QLineEdit>("nameField")->text(), QStringLiteral("生活"));
    QCOMPARE(find<NotebookTile>("previewTile")->color(), QColor(0x12, 0x34, 0x56));
    QCOMPARE(find<NotebookTile>("previewTile")->symbol(), QStringLiteral("tag"));

    find<QLineEdit>("nameField")->clear();
    // The title follows the name the sheet was opened with, so clearing the field does not turn an
    // edit into a new notebook.
    QCOMPARE(find<QLabel>("sheetTitle")->text(), QStringLiteral("编辑笔记本"));
    QVERIFY(!find<SymbolButton>("saveButton")->isEnabled());
    QVERIFY(find<QLabel>("previewName")->isHidden());
    find<QLineEdit>("nameField")->insert(QStringLiteral("生活"));
    QVERIFY(!find<QLabel>("previewName")->isHidden());

    QTest::mouseClick(find<SymbolButton>("saveButton"), Qt::LeftButton);
    QCOMPARE(m_saved.size(), 1);
    QCOMPARE(m_saved[0].colorHex, QStringLiteral("123456")); // handed back as it stood
    QCOMPARE(m_saved[0].icon, QStringLiteral("tag"));
}

void NotebookEditorTest::choicesPlayASelectionHaptic() {
    present(QString(), QStringLiteral("FF8C00"), QStringLiteral("book.fill"));
    QTest::mouseClick(find<PaintedButton>("colorSwatch_FF8C00"), Qt::LeftButton); // already chosen
    QTest::mouseClick(find<PaintedButton>("colorSwatch_1ABC9C"), Qt::LeftButton);
    QTest::mouseClick(find<PaintedButton>("iconCell_airplane"), Qt::LeftButton);
    // The click on the colour already chosen counts too, hence three events. The extra parentheses
    // keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE(m_haptics, (QStringList{"selection", "selection", "selection"}));
    QCOMPARE(m_editor->model().selectedColorHex(), QStringLiteral("1ABC9C"));
    QCOMPARE(m_editor->model().selectedIcon(), QStringLiteral("airplane"));
    QCOMPARE(find<NotebookTile>("previewTile")->color(), QColor(0x1A, 0xBC, 0x9C));
    QCOMPARE(find<NotebookTile>("previewTile")->symbol(), QStringLiteral("airplane"));
}

void NotebookEditorTest::cancelHandsNothingOver() {
    present(QStringLiteral("生活"), QStringLiteral("FF8C00"), QStringLiteral("book.fill"));
    find<QLineEdit>("nameField")->insert(QStringLiteral("新"));
    QTest::mouseClick(find<PaintedButton>("colorSwatch_3498DB"), Qt::LeftButton);
    // The swatch click has just recorded a selection; dropping it leaves just what the cancel
    // button plays.
    m_haptics.clear();
    QTest::mouseClick(find<SymbolButton>("cancelButton"), Qt::LeftButton);
    QVERIFY(m_saved.isEmpty());
    QVERIFY(m_haptics.isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_editor);
}

void NotebookEditorTest::longNameStaysInsideTheWindow() {
    m_host->resize(390, 844);
    QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
    present(QString(), QStringLiteral("FF8C00"), QStringLiteral("book.fill"));
    // 21 letters six times make 126 characters without a space, so the label has to break inside
    // the word.
    find<QLineEdit>("nameField")->insert(QStringLiteral("AVeryLongNotebookName").repeated(6));
    QCoreApplication::processEvents();
    // A label that asked for its full one-line width could push the window wider than 390.
    QCOMPARE(m_host->width(), 390);
    QVERIFY(m_editor->width() <= 390);
    auto* name = find<QLabel>("previewName");
    // Maps the label's right edge into window coordinates, which catches an overflow the sheet's
    // own width would not show.
    QVERIFY(name->mapTo(m_host.get(), QPoint(name->width(), 0)).x() <= 390);
    // Polled, because the layout may need further passes of the event loop before the label has
    // the height its wrapped text needs.
    QTRY_VERIFY(name->height() >= name->heightForWidth(name->width()));
    QVERIFY(name->height() > 2 * name->fontMetrics().lineSpacing()); // it wraps
}

void NotebookEditorTest::keyboardSavesAndClickBesideKeepsAName() {
    // Keyboard focus needs an active window, so activation is requested and awaited before the
    // sheet opens.
    QApplication::setActiveWindow(m_host.get());
    QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
    present(QString(), QStringLiteral("FF8C00"), QStringLiteral("book.fill"));
    QPointer<Sheet> sheet = Sheet::hosting(m_editor);
    auto* field = find<QLineEdit>("nameField");
    QTRY_VERIFY(field->hasFocus()); // the cursor waits in the name field
    QTest::keyClicks(field, "trip");
    // The point lies near the sheet widget's top left corner, beside the editor.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(sheet && sheet->isVisible()); // a typed name is not thrown away
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(m_saved.size(), 1);
    QCOMPARE(m_saved.first().name, QStringLiteral("trip"));
    QTRY_VERIFY(!sheet);
}

// Without a window manager the window becomes active only after the click
// that opened the sheet: the keys still go to the name field then.
void NotebookEditorTest::nameFieldHasTheKeysOnceTheWindowIsActive() {
    // The precondition of this test: the sheet has to open while the window is still inactive.
    QVERIFY(!m_host->isActiveWindow());
    present(QString(), QStringLiteral("FF8C00"), QStringLiteral("book.fill"));
    auto* field = find<QLineEdit>("nameField");
    // Runs the events left by presenting before activation, so a focus request made then falls in
    // the inactive phase.
    QCoreApplication::processEvents();
    QApplication::setActiveWindow(m_host.get());
    QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
    QTRY_VERIFY(field->hasFocus());
    // The keys go to whichever widget has the focus, not to the field directly, so the text
    // arrives just when the focus is right.
    QTest::keyClicks(QApplication::focusWidget(), "trip");
    QCOMPARE(field->text(), QStringLiteral("trip"));
}

void NotebookEditorTest::enterInTheNameFieldSaves_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("saves");
    // Qt has separate codes for the main Return key and the keypad's Enter, and both must save.
    // The code travels as an int and is cast back to Qt::Key when pressed.
    QTest::newRow("return") << int(Qt::Key_Return) << "trip" << true;
    QTest::newRow("enter on the keypad") << int(Qt::Key_Enter) << "trip" << true;
    QTest::newRow("return with a blank name") << int(Qt::Key_Return) << "  " << false;
}

void NotebookEditorTest::enterInTheNameFieldSaves() {
    QFETCH(int, key);
    QFETCH(QString, typed);
    QFETCH(bool, saves);
    QApplication::setActiveWindow(m_host.get());
    QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
    present(QString(), QStringLiteral("FF8C00"), QStringLiteral("book.fill"));
    QPointer<Sheet> sheet = Sheet::hosting(m_editor);
    auto* field = find<QLineEdit>("nameField");
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClicks(field, typed);
    QTest::keyClick(field, Qt::Key(key));
    QCOMPARE(m_saved.size(), saves ? 1 : 0);
    if (!saves) {
        QVERIFY(sheet && sheet->isVisible()); // a blank name keeps the sheet as it is
        return;
    }
    QCOMPARE(m_saved.first().name, QStringLiteral("trip"));
    QTRY_VERIFY(!sheet);
}

// Creates a QApplication, which the widgets need.
QTEST_MAIN(NotebookEditorTest)
#include "tst_notebookeditor.moc"
