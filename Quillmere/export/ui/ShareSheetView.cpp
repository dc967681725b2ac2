/*
 * Shows exported files in a sheet and lets the user save a copy, open the file or open its folder.
 * The list keeps each full path in its row, and the actions ask selectedItem() for the current
 * one, so the selection is the state they share. Opening reports back through a callback and
 * saving goes through a dialog that does not block; failures end in an alert. Sheets are created
 * through present(), which first dismisses the one already shown for the same presenter.
 */
#include "export/ui/ShareSheetView.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/URLOpener.h"
#include "platform/files/AtomicFile.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/painted/SystemSymbols.h"

namespace {

QPushButton* makeButton(const QString& text, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    // In a QDialog, push buttons are auto-default, so Enter could trigger one of them without it
    // being chosen.
    button->setAutoDefault(false);
    button->setFont(Fonts::font(TextStyle::body));
    return button;
}

// Chooses by the ending alone, ignoring case, so "Journal.PDF" gets the rich text symbol and an
// .md file the plain one.
QString symbolFor(const QString& path) {
    return path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)
               ? QStringLiteral("doc.richtext")
               : QStringLiteral("doc.text");
}

} // namespace

ShareSheetView::ShareSheetView(const QStringList& items, QWidget* parent)
    : QWidget(parent), m_items(items) {
    setObjectName(QStringLiteral("shareSheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("共享"), this);
    title->setFont(Fonts::font(TextStyle::headline));
    header->addWidget(title);
    header->addStretch();
    QPushButton* done = makeButton(QStringLiteral("完成"), QStringLiteral("shareDone"), this);
    header->addWidget(done);
    layout->addLayout(header);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("shareItems"));
    m_list->setIconSize(QSize(28, 28));
    for (const QString& path : items) {
        const QFileInfo info(path);
        // The row shows name and size on two lines. The size is read once, when the sheet is
        // built, and formatted for the default locale.
        auto* row = new QListWidgetItem(SystemSymbols::icon(symbolFor(path), SystemColors::gray()),
                                        info.fileName() + QStringLiteral("\n") +
                                            QLocale().formattedDataSize(info.size()));
        // The visible text holds only the file name, so the full path is stored beside it for
        // selectedItem() to return.
        row->setData(Qt::UserRole, path);
        m_list->addItem(row);
    }
    // Selects the first file at once, so the buttons act without a click in the list, which is
    // what a sheet with a single export needs.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    layout->addWidget(m_list, 1);

    auto* actions = new QHBoxLayout;
    QPushButton* save = makeButton(QStringLiteral("保存到…"), QStringLiteral("shareSave"), this);
    QPushButton* open = makeButton(QStringLiteral("打开"), QStringLiteral("shareOpen"), this);
    QPushButton* reveal =
        makeButton(QStringLiteral("在文件夹中显示"), QStringLiteral("shareReveal"), this);
    actions->addWidget(save);
    actions->addWidget(open);
    actions->addWidget(reveal);
    layout->addLayout(actions);

    connect(done, &QPushButton::clicked, this, [this] { Sheet::dismiss(this); });
    connect(save, &QPushButton::clicked, this, &ShareSheetView::chooseSaveDestination);
    connect(open, &QPushButton::clicked, this, &ShareSheetView::openSelected);
    connect(reveal, &QPushButton::clicked, this, &ShareSheetView::revealSelected);
}

// The desktop answers in its own time; when it has no program for the file
// (or the folder), an alert says so and where the file is.
void ShareSheetView::openSelected() {
    const QString path = selectedItem();
    if (path.isEmpty())
        return;
    // The path is captured by value: the answer comes later, when the selection may have changed,
    // and the alert must name the file that was asked for.
    URLOpener::open(QUrl::fromLocalFile(path), this, [this, path](bool opened) {
        if (!opened)
            showCannotOpen(QStringLiteral("无法打开文件"),
                           QStringLiteral("没有找到能打开“%1”的程序。文件在：%2")
                               .arg(QFileInfo(path).fileName(), QDir::toNativeSeparators(path)));
    });
}

void ShareSheetView::revealSelected() {
    const QString path = selectedItem();
    if (path.isEmpty())
        return;
    // The folder is opened rather than the file, so the file is not highlighted there; the alert
    // still gives the full path of the file.
    const QString folder = QFileInfo(path).absolutePath();
    URLOpener::open(QUrl::fromLocalFile(folder), this, [this, path](bool opened) {
        if (!opened)
            showCannotOpen(QStringLiteral("无法显示文件夹"),
                           QStringLiteral("没有找到能显示文件夹的程序。文件在：%1")
                               .arg(QDir::toNativeSeparators(path)));
    });
}

void ShareSheetView::showCannotOpen(const QString& title, const QString& message) {
    QMessageBox* alert = Alert::present(this, title, message,
                                        {{QStringLiteral("好"), Alert::Action::Role::cancel, {}}});
    // Lets the user select the path in the message with the mouse and copy it.
    alert->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

ShareSheetView* ShareSheetView::present(QWidget* presenter, const QStringList& items) {
    if (presenter) {
        // The search covers the whole window, since a sheet need not be a child of its presenter.
        // Only sheets with the same presenter are dismissed; those of other presenters in the
        // window stay open.
        const QList<ShareSheetView*> shown = presenter->window()->findChildren<ShareSheetView*>();
        for (ShareSheetView* previous : shown) {
            if (previous->m_presenter == presenter)
                Sheet::dismiss(previous);
        }
    }
    auto* view = new ShareSheetView(items);
    view->m_presenter = presenter;
    Sheet* sheet = Sheet::present(presenter, view);
    // A dismissed view may exist for a while longer. Clearing its presenter keeps the next
    // present() from finding it and dismissing it a second time.
    connect(sheet, &Sheet::dismissed, view, [view] { view->m_presenter = nullptr; });
    return view;
}

QString ShareSheetView::selectedItem() const {
    const QListWidgetItem* item = m_list->currentItem();
    // With no current row this is an empty string, on which the open, reveal and choose actions
    // return without doing anything.
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void ShareSheetView::chooseSaveDestination() {
    const QString source = selectedItem();
    if (source.isEmpty())
        return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Suggests the exported file's own name in the user's documents folder.
    auto* dialog = new QFileDialog(this, QStringLiteral("保存到…"),
                                   QDir(folder).filePath(QFileInfo(source).fileName()));
    dialog->setObjectName(QStringLiteral("shareSaveDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // fileSelected is emitted only when the dialog is accepted, so cancelling it writes nothing.
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& destination) { saveSelected(destination); });
    // open() returns at once instead of running a nested event loop; the delete-on-close attribute
    // set above frees the dialog afterwards.
    dialog->open();
}

// Copies the selected file to the destination and returns whether that worked. The selection is
// read here again, not passed on from the dialog. An empty selection fails to open and so ends in
// the same alert as an unreadable file, with the reason taken from whichever step failed.
bool ShareSheetView::saveSelected(const QString& destination) {
    QFile source(selectedItem());
    QString error;
    if (!source.open(QIODevice::ReadOnly)) {
        error = source.errorString();
    } else if (!AtomicFile::write(destination, source.readAll(), &error)) {
        // error set by the write
    } else {
        return true;
    }
    Alert::present(this, QStringLiteral("无法保存"), error,
                   {{QStringLiteral("好"), Alert::Action::Role::cancel, {}}});
    return false;
}
