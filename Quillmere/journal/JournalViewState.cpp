/*
 * Holds what the journal screen is showing and what is being composed, and announces changes to
 * it. Most setters go through assign(), which stays silent when the value is the same. The text
 * and photo setters also refresh the cached send state, so code here changes those members through
 * their setters. Posting turns the composer's contents into an entry, saves it, and empties the
 * composer only once the save has succeeded.
 */
#include "journal/JournalViewState.h"

#include <memory>

#include "entries/EntryEditing.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoStorage.h"
#include "store/ModelContext.h"
#include "store/UserSave.h"

namespace {

// Stores the value before emitting, so a listener that reads the state back sees the new one. An
// equal value emits nothing, which also ends loops between a field and the state it mirrors.
template <class T, class Signal>
void assign(JournalViewState* state, T& member, const T& value, Signal changed) {
    if (member == value)
        return;
    member = value;
    emit(state->*changed)();
}

} // namespace

JournalViewState::JournalViewState(QObject* parent)
    : QObject(parent), m_jumpToDate(QDateTime::currentDateTime()) {}

void JournalViewState::setInputText(const QString& text) {
    assign(this, m_inputText, text, &JournalViewState::inputTextChanged);
    // Follows the text signal, so listeners hear of the new text before the send state changes.
    // Going from "a" to "ab" emits no canSendChanged; going from "a" to a single space does.
    updateCanSend();
}

void JournalViewState::setInputTags(const QStringList& tags) {
    assign(this, m_inputTags, tags, &JournalViewState::inputTagsChanged);
}

void JournalViewState::setTagInput(const QString& text) {
    assign(this, m_tagInput, text, &JournalViewState::tagInputChanged);
}

void JournalViewState::setPendingPhotos(const QStringList& names) {
    assign(this, m_pendingPhotos, names, &JournalViewState::pendingPhotosChanged);
    updateCanSend();
}

void JournalViewState::setLoadingPhotos(bool loading) {
    assign(this, m_isLoadingPhotos, loading, &JournalViewState::loadingPhotosChanged);
}

void JournalViewState::setInputExpanded(bool expanded) {
    assign(this, m_inputExpanded, expanded, &JournalViewState::inputExpandedChanged);
}

void JournalViewState::setShowTagInput(bool show) {
    assign(this, m_showTagInput, show, &JournalViewState::showTagInputChanged);
}

void JournalViewState::setPostSuccess(bool shown) {
    assign(this, m_postSuccess, shown, &JournalViewState::postSuccessChanged);
}

void JournalViewState::setShowSearch(bool show) {
    assign(this, m_showSearch, show, &JournalViewState::showSearchChanged);
}

void JournalViewState::setSearchText(const QString& text) {
    assign(this, m_searchText, text, &JournalViewState::searchTextChanged);
}

void JournalViewState::setSelectedTag(const std::optional<QString>& tag) {
    assign(this, m_selectedTag, tag, &JournalViewState::selectedTagChanged);
}

void JournalViewState::setShowSettings(bool show) {
    assign(this, m_showSettings, show, &JournalViewState::showSettingsChanged);
}

void JournalViewState::setShowAIChat(bool show) {
    assign(this, m_showAIChat, show, &JournalViewState::showAIChatChanged);
}

void JournalViewState::setShowFeedbackMail(bool show) {
    assign(this, m_showFeedbackMail, show, &JournalViewState::showFeedbackMailChanged);
}

void JournalViewState::setShowDatePicker(bool show) {
    assign(this, m_showDatePicker, show, &JournalViewState::showDatePickerChanged);
}

void JournalViewState::setShowCamera(bool show) {
    assign(this, m_showCamera, show, &JournalViewState::showCameraChanged);
}

JournalEntry* JournalViewState::editingEntry() const {
    return m_editingEntry;
}

// Compares pointers only: changes inside the entry being edited are not announced here.
void JournalViewState::setEditingEntry(JournalEntry* entry) {
    if (m_editingEntry == entry)
        return;
    m_editingEntry = entry;
    emit editingEntryChanged();
}

void JournalViewState::setJumpToDate(const QDateTime& date) {
    assign(this, m_jumpToDate, date, &JournalViewState::jumpToDateChanged);
}

// Text of nothing but white space does not count, while a photo is enough without text. This is
// worked out afresh on each call; m_canSend merely remembers the last answer announced.
bool JournalViewState::canSend() const {
    return !m_inputText.trimmed().isEmpty() || !m_pendingPhotos.isEmpty();
}

void JournalViewState::updateCanSend() {
    const bool now = canSend();
    if (now == m_canSend)
        return;
    m_canSend = now;
    emit canSendChanged();
}

bool JournalViewState::canAddTag() const {
    return EntryEditing::canAddTag(m_tagInput);
}

// Works on a copy, because changing m_inputTags in place would leave assign() comparing equal
// lists and emitting nothing. The tag field is cleared whether or not the tag was added.
void JournalViewState::addTag() {
    QStringList tags = m_inputTags;
    if (EntryEditing::addTag(tags, m_tagInput))
        setInputTags(tags);
    setTagInput(QString());
}

void JournalViewState::removeTag(const QString& tag) {
    QStringList tags = m_inputTags;
    EntryEditing::removeTag(tags, tag);
    setInputTags(tags);
}

// Choosing the tag already selected clears the filter; any other tag replaces it, so at most one
// is selected.
void JournalViewState::toggleSelectedTag(const QString& tag) {
    if (m_selectedTag == tag)
        setSelectedTag(std::nullopt);
    else
        setSelectedTag(tag);
}

void JournalViewState::appendPendingPhoto(const QString& fileName) {
    setPendingPhotos(m_pendingPhotos + QStringList{fileName});
}

// Deletes the stored photo as well as its name, and does so first: listeners to
// pendingPhotosChanged run after the deletion call. Every occurrence of the name is removed.
void JournalViewState::removePendingPhoto(const QString& fileName) {
    PhotoStorage::deletePhoto(fileName);
    QStringList names = m_pendingPhotos;
    names.removeAll(fileName);
    setPendingPhotos(names);
}

// Returns the new entry, or null when there is nothing to post, no usable context or notebook, or
// the save fails. Only a failed save writes to `failure`, so a caller can tell the cases apart if
// it clears the string beforehand.
JournalEntry* JournalViewState::postEntry(ModelContext* context, Notebook* notebook,
                                          const QDateTime& now, QString* failure) {
    const QString text = m_inputText.trimmed();
    if (text.isEmpty() && m_pendingPhotos.isEmpty())
        return nullptr;
    if (!context || !notebook || notebook->isDeleted())
        return nullptr;
    auto* entry = context->insert(
        std::make_unique<JournalEntry>(text, m_pendingPhotos, m_inputTags, notebook, now, now));
    notebook->appendEntry(entry);
    // On failure the composer keeps its text, tags and photos, so the user can try again.
    if (const std::optional<QString> reason = UserSave::save(context)) {
        if (failure)
            *failure = *reason;
        return nullptr;
    }
    resetComposer();
    return entry;
}

// Clears the photo names without deleting the files, unlike removePendingPhoto: after a post the
// entry refers to them. With photos pending, canSend turns false only when their list is emptied,
// not when the text is. Search, filters and open sheets are left alone.
void JournalViewState::resetComposer() {
    setInputText(QString());
    setTagInput(QString());
    setInputTags({});
    setPendingPhotos({});
    setInputExpanded(false);
    setShowTagInput(false);
}
