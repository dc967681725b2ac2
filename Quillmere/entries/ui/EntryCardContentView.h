#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include "platform/Environment.h"
#include "theme/AppTheme.h"
#include "theme/FontSizeLevel.h"

class EntryCardComments;
class EntryCardSavedReflect;
class JournalEntry;
class MarkdownBlockText;

// The middle of an entry card: the text as Markdown, the photos, the saved AI
// reflection (edited and deleted here), the comments and the tags, each shown
// only when the entry has it. Follows the entry's changes; hidden while there
// is nothing to show.
class EntryCardContentView : public QWidget {
    Q_OBJECT
public:
    EntryCardContentView(JournalEntry* entry, const Environment& environment,
                         QWidget* parent = nullptr);

    void applyStyle(const AppTheme& theme, FontSizeLevel size, const QColor& accentColor);

    // The photos or the tags, whichever holds `widget`: a tap there opens the
    // entry's detail. Null elsewhere.
    QWidget* detailAreaOf(const QWidget* widget) const;

    // The saved reflection.
    bool isEditingReflect() const;
    void beginReflectEdit();
    void saveReflectEdit();
    void cancelReflectEdit();
    void requestDeleteReflect();
    void deleteReflect();

signals:
    void deleteCommentRequested(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshPreview();
    void refreshPhotos();
    void refreshSavedReflect();
    void refreshComments();
    void refreshTags();
    void layoutTags();
    void refreshVisibility();
    EntryCardSavedReflect* savedReflect();
    // A saved reflection is written: `text` ("" deletes it), saved once; a
    // failure is told. Returns whether it was saved.
    bool storeReflection(const QString& text);

    QPointer<JournalEntry> m_entry;
    Environment m_environment;
    AppTheme m_theme;
    FontSizeLevel m_fontSize;
    QColor m_accentColor;

    MarkdownBlockText* m_preview = nullptr;
    QWidget* m_photos = nullptr;
    EntryCardSavedReflect* m_savedReflect = nullptr;
    EntryCardComments* m_comments = nullptr;
    QWidget* m_tags = nullptr;
};
