#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QPointer>
#include <QTimeZone>
#include <QWidget>

#include "journal/JournalEntryLists.h"
#include "platform/Environment.h"

class JournalComposerView;
class JournalEntry;
class JournalEntryIndex;
class JournalHeaderView;
class JournalSearchArea;
class JournalTimelineView;
class JournalViewState;
class Notebook;
class PhotoImporter;
class PostSuccessToast;
class QVariantAnimation;
class Sheet;

// The journal of one notebook, the centre of the app: its entries grouped by
// day under a header with search and tag filter, the composer for a new
// entry at the foot, and the sheets it opens (settings, AI chat, entry
// editor, jump to a date, camera, feedback mail). Each new view starts with
// an empty composer, no filter and every sheet closed, and takes the photos
// stored for its composer's draft with it when it goes; the back button calls
// onBack, which the callers use to clear their notebook selection.
class JournalView : public QWidget {
    Q_OBJECT
public:
    JournalView(Notebook* notebook, std::function<void()> onBack, const Environment& environment,
                QWidget* parent = nullptr);
    ~JournalView() override;

    Notebook* notebook() const;
    JournalViewState* state() const { return m_state; }

    // The lists the screen shows, recomputed from the notebook's entries.
    QList<JournalEntry*> sortedEntries() const;
    QList<JournalEntry*> filteredEntries() const;
    QStringList allTags() const;
    QList<JournalDaySection> entriesByDay() const;
    static QString dayLabel(const QString& dayKey);
    // The summary of the ten newest entries the AI chat starts from.
    QString aiJournalContext() const;
    bool canSend() const;

    // Deletes an entry: the entry is deleted and saved first, its photos only
    // once that save has succeeded (a failed save leaves them for later).
    void deleteEntry(JournalEntry* entry);
    void postEntry();
    void addTag();
    void removeTag(const QString& tag);
    void removePendingPhoto(const QString& fileName);
    // Photos from the picker (the first nine) and from the camera; each is
    // stored at once and waits in the composer for the next entry.
    void loadSelectedPhotos(const QStringList& paths);
    void handleCapturedPhoto(const QByteArray& jpeg);
    bool isImportingPhotos() const;

    JournalHeaderView* headerView() const { return m_header; }
    JournalSearchArea* searchArea() const { return m_searchArea; }
    JournalTimelineView* timeline() const { return m_timeline; }
    JournalComposerView* composer() const { return m_composer; }
    PostSuccessToast* postSuccessToast() const { return m_toast; }
    // The open presentations, by the state that drives them (none when closed).
    Sheet* settingsSheet() const;
    Sheet* aiChatSheet() const;
    Sheet* editorSheet() const;
    Sheet* datePickerSheet() const;
    Sheet* cameraCover() const;
    Sheet* feedbackSheet() const;

    static constexpr int postSuccessDurationMs = 1500;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeCard(JournalEntry* entry, int entryIndex);
    void connectState();
    void scheduleRefresh();
    void refresh();
    void refreshTimeline();
    void applyTheme();
    void applyFontSize();
    void goBack();
    void toggleSearch();
    // Shows the search, if hidden, and puts the cursor in its field.
    void focusSearch();
    void showSearchArea(bool animated);
    void timelineTapped();
    void jumpToPickedDate();
    void pickDate(const QDate& date);
    void presentPhotoPicker();
    void placeToast();
    void present(QPointer<Sheet>& slot, bool shown, const std::function<QWidget*()>& makeContent,
                 const std::function<void()>& onDismissed, bool fullScreen = false);
    void presentEditor();
    void fitDatePickerSheet();
    QTimeZone timeZone() const;

    QPointer<Notebook> m_notebook;
    std::function<void()> m_onBack;
    Environment m_environment;
    JournalViewState* m_state;
    JournalEntryIndex* m_index;
    PhotoImporter* m_importer;

    JournalHeaderView* m_header;
    JournalSearchArea* m_searchArea;
    JournalTimelineView* m_timeline;
    JournalComposerView* m_composer;
    PostSuccessToast* m_toast;
    QVariantAnimation* m_searchAnimation;

    QPointer<Sheet> m_settingsSheet;
    QPointer<Sheet> m_aiChatSheet;
    QPointer<Sheet> m_editorSheet;
    QPointer<Sheet> m_datePickerSheet;
    QPointer<Sheet> m_cameraCover;
    QPointer<Sheet> m_feedbackSheet;

    QColor m_cardAccent;
    bool m_refreshPending = false;
    bool m_cameraChecked = false;
    bool m_postWhenImported = false;
};
