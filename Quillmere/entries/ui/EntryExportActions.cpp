/*
 * Each export starts from a fresh EntrySnapshot of the entry, which EntryExport turns into
 * Markdown, HTML, a file name or the hand-off text. Markdown is written within the call, while a
 * PDF reports back through a callback; both end in presentShareSheet, which keeps the path until
 * that sheet is dismissed. The chat hand-off fills the clipboard first and then runs through
 * URLOpener callbacks, with the web page as fallback. The entry is held through a QPointer, so its
 * deletion turns these actions into no-ops or empty strings.
 */
#include "entries/ui/EntryExportActions.h"

#include <QWidget>

#include "ai/AISettings.h"
#include "export/EntryExport.h"
#include "export/EntrySnapshot.h"
#include "export/PDFExporter.h"
#include "export/ui/ShareSheetView.h"
#include "models/JournalEntry.h"
#include "platform/Haptics.h"
#include "platform/Log.h"
#include "platform/Pasteboard.h"
#include "platform/URLOpener.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/ExportDirectory.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Sheet.h"

// The card becomes the QObject parent and deletes this object with itself, so m_card can be a
// plain pointer. aiSettings is also plain and not owned: it may be null, otherwise it has to
// outlive this object.
EntryExportActions::EntryExportActions(QWidget* card, JournalEntry* entry, AISettings* aiSettings)
    : QObject(card), m_card(card), m_entry(entry), m_aiSettings(aiSettings) {}

QString EntryExportActions::buildMarkdown() const {
    return m_entry ? EntryExport::markdown(EntrySnapshot::of(*m_entry)) : QString();
}

QString EntryExportActions::buildHTML() const {
    return m_entry ? EntryExport::html(EntrySnapshot::of(*m_entry), EntryExport::storedPhotoCheck())
                   : QString();
}

void EntryExportActions::exportEntry(const QString& format) {
    const std::optional<EntryExport::Format> chosen = EntryExport::formatFromName(format);
    // An unknown format name or a deleted entry ends here, without a pdfExportFinished signal.
    if (!chosen || !m_entry)
        return;
    // One snapshot supplies both the file name's date and the contents, so the two agree even if
    // the entry is edited while a PDF is rendering.
    const EntrySnapshot content = EntrySnapshot::of(*m_entry);
    const QString name = EntryExport::fileName(content.createdAt, *chosen);
    if (*chosen == EntryExport::Format::markdown) {
        const QString path = ExportDirectory::filePath(name);
        QString error;
        if (path.isEmpty() ||
            !AtomicFile::write(path, EntryExport::markdown(content).toUtf8(), &error)) {
            // A file that was never written is not offered for sharing.
            Log::printLine(QStringLiteral("Markdown 导出失败: ") + error);
            return;
        }
        presentShareSheet(path);
        return;
    }
    // The callback captures a QPointer instead of this, because the card may be gone by the time
    // the PDF is done.
    const QPointer<EntryExportActions> self(this);
    PDFExporter::renderHTMLToPDFFile(EntryExport::html(content, EntryExport::storedPhotoCheck()),
                                     name, [self](const std::optional<QString>& path) {
                                         if (!self)
                                             return;
                                         // The sheet comes before the signal, so exportFilePath()
                                         // is already set when a listener hears true.
                                         if (path)
                                             self->presentShareSheet(*path);
                                         emit self->pdfExportFinished(path.has_value());
                                     });
}

void EntryExportActions::presentShareSheet(const QString& path) {
    // Replaces the card's sheet on show, whose closing clears the state below first.
    ShareSheetView* view = ShareSheetView::present(m_card, {path});
    // Set only after present() has returned: set earlier, the closing of the previous sheet would
    // reset the new path.
    m_exportFilePath = path;
    Sheet* sheet = Sheet::hosting(view);
    m_shareSheet = sheet;
    if (sheet) {
        connect(sheet, &Sheet::dismissed, this, [this, sheet] {
            // A late dismissal of an earlier sheet must not clear the path that belongs to the
            // current one.
            if (m_shareSheet != sheet)
                return;
            m_shareSheet = nullptr;
            m_exportFilePath.reset();
        });
    }
}

void EntryExportActions::sendToExternalChat() {
    if (!m_entry)
        return;
    const QString persona = m_aiSettings ? m_aiSettings->systemPrompt() : QString();
    // Copied before any URL is tried, so the text is on the clipboard whichever way the opening
    // ends. Without settings the persona is empty.
    Pasteboard::setString(EntryExport::handOffText(EntrySnapshot::of(*m_entry), persona));
    Haptics::notificationOccurred(Haptics::NotificationType::success);
    // The desktop is asked without waiting: the app when it is registered,
    // else (or when it does not start) the web page.
    URLOpener::canOpen(EntryExport::claudeAppURL(), this, [this](bool appCanOpen) {
        if (!appCanOpen) {
            openWebPage();
            return;
        }
        URLOpener::open(EntryExport::handOffURL(true), this, [this](bool opened) {
            if (!opened)
                openWebPage();
        });
    });
}

// When nothing opens the page, the user learns that the text waits on the clipboard.
void EntryExportActions::openWebPage() {
    const QUrl web = EntryExport::handOffURL(false);
    URLOpener::open(web, this, [this, web](bool opened) {
        if (!opened)
            Alert::present(m_card, QStringLiteral("无法打开 Claude"),
                           QStringLiteral("日记已拷贝到剪贴板，但没有找到能打开 %1 的浏览器。"
                                          "请在浏览器中打开这个地址，再粘贴日记。")
                               .arg(web.toString()),
                           {{QStringLiteral("好的"), Alert::Action::Role::normal, {}}});
    });
}
