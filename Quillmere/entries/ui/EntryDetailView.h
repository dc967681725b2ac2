#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "photos/ui/PhotoFullScreenView.h"

class JournalEntry;
class MarkdownBlockText;
class ModelContext;
class QLabel;
class QMenu;
class QScrollArea;
class QTimer;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;
class SymbolButton;
class ThemeManager;

// The reading page of one entry: the date and time it was written, the whole
// Markdown text, every photo large, the comments, the tags and, once it was
// changed after writing, how long ago that was. Its menu opens the editor or
// deletes the entry (after a confirmation). A tap on a photo shows it full
// screen. The page follows every change of the entry at once, and closes
// itself when the entry is deleted while it is open.
class EntryDetailView : public QWidget {
    Q_OBJECT
public:
    EntryDetailView(JournalEntry* entry, ThemeManager* themeManager, ModelContext* modelContext,
                    QWidget* parent = nullptr);
    ~EntryDetailView() override;

    JournalEntry* entry() const;
    bool hasAppeared() const { return m_appeared; }
    std::optional<PhotoID> selectedPhoto() const { return m_selectedPhoto; }

    void showEditor();
    void requestDelete();
    void deleteEntry();
    void showPhoto(const QString& fileName);

signals:
    void dismissed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    class PhotoView;

    QWidget* addSection(const QString& name, int bottomPadding);
    void rebuildText();
    void rebuildDate();
    void rebuildPhotos();
    void rebuildComments();
    void rebuildTags();
    void updateEditedLine();
    void applyTheme();
    void runEntrance();
    void setEntranceProgress(double progress);
    void closeIfEntryGone();
    void dismiss();

    QPointer<JournalEntry> m_entry;
    ThemeManager* m_themeManager;
    QPointer<ModelContext> m_modelContext;

    SymbolButton* m_closeButton = nullptr;
    QToolButton* m_menuButton = nullptr;
    QMenu* m_menu = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_dateSection = nullptr;
    QLabel* m_dateLine = nullptr;
    QLabel* m_timeLine = nullptr;
    QWidget* m_textSection = nullptr;
    MarkdownBlockText* m_text = nullptr;
    QWidget* m_photosSection = nullptr;
    QWidget* m_commentsSection = nullptr;
    QWidget* m_tagsSection = nullptr;
    QWidget* m_editedSection = nullptr;
    QLabel* m_editedLine = nullptr;
    QTimer* m_editedTimer = nullptr;
    QVariantAnimation* m_entrance = nullptr;

    bool m_appeared = false;
    std::optional<PhotoID> m_selectedPhoto;
    bool m_dismissed = false;
    bool m_deleting = false;
};
