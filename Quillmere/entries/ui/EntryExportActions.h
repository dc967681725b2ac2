#pragma once

#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

class AISettings;
class JournalEntry;
class QWidget;
class Sheet;

// The ways an entry card takes its entry out of the app: the entry as a
// Markdown or PDF file, handed to the share sheet, and the hand-off of its
// text to the Claude app (or its web page). The card presents what these
// show; a file that was not written is never offered.
class EntryExportActions : public QObject {
    Q_OBJECT
public:
    EntryExportActions(QWidget* card, JournalEntry* entry, AISettings* aiSettings);

    // The exported file while its share sheet is on show.
    std::optional<QString> exportFilePath() const { return m_exportFilePath; }
    // "markdown" or "pdf"; anything else does nothing.
    void exportEntry(const QString& format);
    QString buildMarkdown() const;
    QString buildHTML() const;
    void sendToExternalChat();

signals:
    // A PDF export ended, with the file or without (nothing is presented then).
    void pdfExportFinished(bool written);

private:
    void presentShareSheet(const QString& path);
    void openWebPage();

    QWidget* m_card;
    QPointer<JournalEntry> m_entry;
    AISettings* m_aiSettings;
    std::optional<QString> m_exportFilePath;
    QPointer<Sheet> m_shareSheet;
};
