#pragma once

#include <optional>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class JournalEntry;
class ModelContext;
class Notebook;

// What the journal screen of one notebook holds while it is open: the
// composer's text, tags and stored photos, the search and tag filter, which
// sheet is open, and the date to jump to. A new screen starts from the
// values below (the jump-to date is the moment the state is made); nothing
// is persisted. The composer's rules (tags, what can be sent, posting) work
// on this state.
class JournalViewState : public QObject {
    Q_OBJECT
public:
    explicit JournalViewState(QObject* parent = nullptr);

    // Composer
    QString inputText() const { return m_inputText; }
    QStringList inputTags() const { return m_inputTags; }
    QString tagInput() const { return m_tagInput; }
    QStringList pendingPhotos() const { return m_pendingPhotos; }
    bool isLoadingPhotos() const { return m_isLoadingPhotos; }
    bool inputExpanded() const { return m_inputExpanded; }
    bool showTagInput() const { return m_showTagInput; }
    bool postSuccess() const { return m_postSuccess; }
    // Search and filter
    bool showSearch() const { return m_showSearch; }
    QString searchText() const { return m_searchText; }
    std::optional<QString> selectedTag() const { return m_selectedTag; }
    // Presentations
    bool showSettings() const { return m_showSettings; }
    bool showAIChat() const { return m_showAIChat; }
    bool showFeedbackMail() const { return m_showFeedbackMail; }
    bool showDatePicker() const { return m_showDatePicker; }
    bool showCamera() const { return m_showCamera; }
    JournalEntry* editingEntry() const;
    QDateTime jumpToDate() const { return m_jumpToDate; }

    void setInputText(const QString& text);
    void setInputTags(const QStringList& tags);
    void setTagInput(const QString& text);
    void setPendingPhotos(const QStringList& names);
    void setLoadingPhotos(bool loading);
    void setInputExpanded(bool expanded);
    void setShowTagInput(bool show);
    void setPostSuccess(bool shown);
    void setShowSearch(bool show);
    void setSearchText(const QString& text);
    void setSelectedTag(const std::optional<QString>& tag);
    void setShowSettings(bool show);
    void setShowAIChat(bool show);
    void setShowFeedbackMail(bool show);
    void setShowDatePicker(bool show);
    void setShowCamera(bool show);
    void setEditingEntry(JournalEntry* entry);
    void setJumpToDate(const QDateTime& date);

    // Text with something besides white space and line breaks, or a photo.
    bool canSend() const;
    // Whether the tag field holds more than spaces and tabs.
    bool canAddTag() const;
    // The tag field's text, trimmed of spaces and tabs and lower-cased, joins
    // the tags unless empty or already there; the field is emptied in any case.
    void addTag();
    void removeTag(const QString& tag);
    // A chip tap: selects the tag, or clears the filter when it is the selected one.
    void toggleSelectedTag(const QString& tag);
    void appendPendingPhoto(const QString& fileName);
    // Deletes the stored photo at once and forgets its name.
    void removePendingPhoto(const QString& fileName);
    // For a screen that goes away with its draft: the photos stored for the
    // draft are deleted (file and record), as no entry will ever name them.
    // Emits nothing.
    void dropDraftPhotos();

    // Makes the composer's content a new entry of `notebook` (trimmed text,
    // the pending photos and the tags; createdAt == updatedAt == now), saves
    // once, and empties the composer. When the save fails the entry is
    // rolled back out of the context, the composer keeps everything, nothing
    // is returned and `failure` receives the reason. Nothing happens, and
    // nothing is returned, when there is nothing to send.
    JournalEntry* postEntry(ModelContext* context, Notebook* notebook, const QDateTime& now,
                            QString* failure = nullptr);
    // Empties and folds the composer (the photo import is left alone).
    void resetComposer();

signals:
    void inputTextChanged();
    void inputTagsChanged();
    void tagInputChanged();
    void pendingPhotosChanged();
    void loadingPhotosChanged();
    void inputExpandedChanged();
    void showTagInputChanged();
    void postSuccessChanged();
    void showSearchChanged();
    void searchTextChanged();
    void selectedTagChanged();
    void showSettingsChanged();
    void showAIChatChanged();
    void showFeedbackMailChanged();
    void showDatePickerChanged();
    void showCameraChanged();
    void editingEntryChanged();
    void jumpToDateChanged();
    // inputText or pendingPhotos changed what canSend() says.
    void canSendChanged();

private:
    void updateCanSend();

    QString m_inputText;
    QStringList m_inputTags;
    QString m_tagInput;
    QStringList m_pendingPhotos;
    bool m_isLoadingPhotos = false;
    bool m_inputExpanded = false;
    bool m_showTagInput = false;
    bool m_postSuccess = false;
    bool m_showSearch = false;
    QString m_searchText;
    std::optional<QString> m_selectedTag;
    bool m_showSettings = false;
    bool m_showAIChat = false;
    bool m_showFeedbackMail = false;
    bool m_showDatePicker = false;
    bool m_showCamera = false;
    QPointer<JournalEntry> m_editingEntry;
    QDateTime m_jumpToDate;
    bool m_canSend = false;
};
