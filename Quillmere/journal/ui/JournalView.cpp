/*
 * Runs the screen of one notebook: header, search area, timeline and composer stacked in a column,
 * with a toast floating above them. Most user actions only write to m_state; its change signals,
 * wired in connectState, then update the widgets or open and close sheets, so a flag set from
 * anywhere has the same effect. Entry data comes the other way: m_index reports a change,
 * scheduleRefresh gathers such reports into one refresh, and refreshTimeline hands the filtered
 * days to the timeline. Photos pass through m_importer into the state's pending photos before
 * postEntry turns the draft into an entry. Sheets are held in guarded slots that are emptied on
 * closing, and closing a sheet also resets the state that opened it.
 */
#include "journal/ui/JournalView.h"

#include <QLineEdit>
#include <QPainter>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "chat/ui/AIChatView.h"
#include "entries/EntryDeletion.h"
#include "entries/ui/EntryCardView.h"
#include "entries/ui/EntryEditorView.h"
#include "journal/JournalDates.h"
#include "journal/JournalEntryIndex.h"
#include "journal/JournalViewState.h"
#include "journal/ui/JournalComposerView.h"
#include "journal/ui/JournalDatePickerSheet.h"
#include "journal/ui/JournalHeaderView.h"
#include "journal/ui/JournalSearchArea.h"
#include "journal/ui/JournalTimelineView.h"
#include "journal/ui/PostSuccessToast.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "photos/PhotoImporter.h"
#include "photos/ui/CameraView.h"
#include "platform/Haptics.h"
#include "platform/style/Spring.h"
#include "platform/ui/Alert.h"
#include "platform/ui/PhotoPicker.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/painted/Painting.h"
#include "settings/ui/FeedbackView.h"
#include "settings/ui/SettingsView.h"
#include "store/ModelContext.h"
#include "store/UserSave.h"
#include "theme/ThemeManager.h"

namespace {

// Length of a full run in either direction. A run that starts half open takes just as long.
constexpr int kSearchAnimationMs = 200;
constexpr int kToastTop = 8;

// Without a theme manager the default AppTheme is used, so callers need no null check of their
// own.
AppTheme themeOf(const Environment& environment) {
    return environment.themeManager ? environment.themeManager->current() : AppTheme();
}

} // namespace

JournalView::JournalView(Notebook* notebook, std::function<void()> onBack,
                         const Environment& environment, QWidget* parent)
    : QWidget(parent), m_notebook(notebook), m_onBack(std::move(onBack)),
      m_environment(environment), m_state(new JournalViewState(this)),
      m_index(new JournalEntryIndex(notebook, this)), m_importer(new PhotoImporter(this)),
      m_searchAnimation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("journalView"));

    // The widgets are made before connectState is called, because the handlers wired there use
    // them without null checks.
    m_header = new JournalHeaderView(this);
    m_header->setNotebook(notebook);
    connect(m_header, &JournalHeaderView::backClicked, this, &JournalView::goBack);
    connect(m_header, &JournalHeaderView::searchClicked, this, &JournalView::toggleSearch);
    connect(m_header, &JournalHeaderView::feedbackClicked, this,
            [this] { m_state->setShowFeedbackMail(true); });
    connect(m_header, &JournalHeaderView::aiClicked, this, [this] {
        m_state->setShowAIChat(true);
        Haptics::impactOccurred(Haptics::ImpactStyle::light);
    });
    connect(m_header, &JournalHeaderView::settingsClicked, this,
            [this] { m_state->setShowSettings(true); });
    connect(m_header, &JournalHeaderView::todayClicked, this,
            [this] { m_state->setShowDatePicker(true); });

    m_searchArea = new JournalSearchArea(this);
    m_searchArea->hide();
    connect(m_searchArea, &JournalSearchArea::searchTextEdited, m_state,
            &JournalViewState::setSearchText);
    connect(m_searchArea, &JournalSearchArea::tagClicked, m_state,
            &JournalViewState::toggleSelectedTag);
    connect(m_searchArea, &JournalSearchArea::clearTagClicked, this,
            [this] { m_state->setSelectedTag(std::nullopt); });

    // The timeline calls this factory while it lays out rows, not here, so a card takes the accent
    // that is current when it is made.
    m_timeline = new JournalTimelineView(
        [this](JournalEntry* entry, int entryIndex) { return makeCard(entry, entryIndex); }, this);
    connect(m_timeline, &JournalTimelineView::backgroundTapped, this, &JournalView::timelineTapped);

    m_composer = new JournalComposerView(m_state, this);
    connect(m_composer, &JournalComposerView::sendClicked, this, &JournalView::postEntry);
    connect(m_composer, &JournalComposerView::photoPickerClicked, this,
            &JournalView::presentPhotoPicker);

    // Left out of the column layout on purpose: placeToast positions it by hand, so it overlays
    // the content and pushes nothing down.
    m_toast = new PostSuccessToast(this);

    // Ctrl+F opens the search with the cursor in its field.
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setObjectName(QStringLiteral("findShortcut"));
    connect(find, &QShortcut::activated, this, &JournalView::focusSearch);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(m_searchArea);
    // The stretch of 1 gives the timeline all spare height; the other rows keep to their own size.
    column->addWidget(m_timeline, 1);
    column->addWidget(m_composer);

    m_searchAnimation->setDuration(kSearchAnimationMs);
    m_searchAnimation->setEasingCurve(easeOutCurve());
    connect(m_searchAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) {
                // The animated value is the open fraction, from 0 to 1, not a height. With a size
                // hint of 97 pixels and a value of 0.5 the area is fixed at 49, as 48.5 rounds up.
                // The hint is read at each step, so a change in the tags during the run is taken
                // into account.
                m_searchArea->setFixedHeight(
                    int(std::lround(value.toDouble() * m_searchArea->sizeHint().height())));
            });
    // The last step leaves the area at a fixed height. The call without animation lifts that limit
    // again and hides the area if the search was closed.
    connect(m_searchAnimation, &QVariantAnimation::finished, this,
            [this] { showSearchArea(false); });

    // Qt calls slots in the order they were connected. The state therefore hears that loading has
    // ended before the handler below posts the waiting entry.
    connect(m_importer, &PhotoImporter::photoStored, m_state,
            &JournalViewState::appendPendingPhoto);
    connect(m_importer, &PhotoImporter::loadingChanged, m_state,
            &JournalViewState::setLoadingPhotos);
    // 发送 pressed during an import posts once every photo has arrived.
    connect(m_importer, &PhotoImporter::loadingChanged, this, [this](bool loading) {
        // The flag is cleared before posting, since postEntry sets it again if another import is
        // running. Being a single flag, it turns several presses during one import into one post.
        if (!loading && m_postWhenImported) {
            m_postWhenImported = false;
            postEntry();
        }
    });
    connect(m_index, &JournalEntryIndex::changed, this, &JournalView::scheduleRefresh);
    if (m_environment.themeManager) {
        connect(m_environment.themeManager, &ThemeManager::currentChanged, this,
                &JournalView::applyTheme);
        connect(m_environment.themeManager, &ThemeManager::fontSizeChanged, this,
                &JournalView::applyFontSize);
    }
    // Connected before the first refresh, so no state change from here on is missed.
    connectState();

    // Set ahead of applyTheme, so that its first run finds the accent unchanged and does not walk
    // the cards.
    m_cardAccent = themeOf(m_environment).accent();
    applyTheme();
    refresh();
}

JournalView::~JournalView() {
    // The sheets belong to the window; none outlives the screen that opened it.
    for (QPointer<Sheet>* sheet : {&m_settingsSheet, &m_aiChatSheet, &m_editorSheet,
                                   &m_datePickerSheet, &m_cameraCover, &m_feedbackSheet}) {
        if (*sheet) {
            Sheet* open = *sheet;
            *sheet = nullptr;
            // Disconnected before hiding, so that a dismissal signal cannot run a handler on a
            // screen that is being destroyed.
            open->disconnect(this);
            open->hide();
            // Deferred, because the screen may be going away from within a call made by the sheet
            // itself.
            open->deleteLater();
        }
    }
}

Notebook* JournalView::notebook() const {
    return m_notebook;
}

// Grouping entries by day and looking up a picked day both use this zone. Their day keys match
// only as long as they agree on it. It is read afresh on each call rather than kept.
QTimeZone JournalView::timeZone() const {
    return QTimeZone::systemTimeZone();
}

void JournalView::connectState() {
    // The text is written back to the field as well, so that a search set through the state and
    // not typed shows there too.
    connect(m_state, &JournalViewState::searchTextChanged, this, [this] {
        m_searchArea->setSearchText(m_state->searchText());
        refreshTimeline();
    });
    connect(m_state, &JournalViewState::selectedTagChanged, this, [this] {
        m_searchArea->setTags(m_index->allTags(), m_state->selectedTag());
        refreshTimeline();
    });
    connect(m_state, &JournalViewState::showSearchChanged, this, [this] {
        // The header button follows the state, so it is right whether the search was opened by a
        // click or by the shortcut.
        m_header->setSearchShown(m_state->showSearch());
        showSearchArea(true);
    });
    connect(m_state, &JournalViewState::postSuccessChanged, this, [this] {
        // Placed just before it shows, so it is centred for the current width and lies above its
        // siblings.
        placeToast();
        m_toast->setShown(m_state->postSuccess());
    });
    connect(m_state, &JournalViewState::inputExpandedChanged, this, [this] {
        // Asking the system for cameras is slow; it waits until the composer
        // opens, and the answer comes from another thread.
        if (m_state->inputExpanded() && !m_cameraChecked) {
            // Set before the answer arrives, so closing and reopening the composer meanwhile does
            // not start a second check. The check runs once for the life of the screen.
            m_cameraChecked = true;
            CameraView::checkAvailability(m_composer, [composer = m_composer](bool available) {
                composer->setCameraAvailable(available);
            });
        }
    });
    connect(m_state, &JournalViewState::jumpToDateChanged, this, &JournalView::jumpToPickedDate);

    // The pattern for the sheets driven by a flag: true opens, false closes. A sheet closed by the
    // user sets the flag back to false, and the present call this causes finds the slot already
    // empty and does nothing.
    connect(m_state, &JournalViewState::showSettingsChanged, this, [this] {
        present(
            m_settingsSheet, m_state->showSettings(),
            [this] { return new SettingsView(m_environment); },
            [this] { m_state->setShowSettings(false); });
    });
    connect(m_state, &JournalViewState::showAIChatChanged, this, [this] {
        present(
            m_aiChatSheet, m_state->showAIChat(),
            [this] {
                // The context is taken once, when the chat opens.
                return new AIChatView(m_environment.aiSettings, aiJournalContext(), m_environment);
            },
            [this] { m_state->setShowAIChat(false); });
    });
    connect(m_state, &JournalViewState::editingEntryChanged, this, &JournalView::presentEditor);
    connect(m_state, &JournalViewState::showDatePickerChanged, this, [this] {
        present(
            m_datePickerSheet, m_state->showDatePicker(),
            [this] {
                auto* sheet = new JournalDatePickerSheet(m_state->jumpToDate().date(),
                                                         themeOf(m_environment));
                connect(sheet, &JournalDatePickerSheet::datePicked, this, &JournalView::pickDate);
                connect(sheet, &JournalDatePickerSheet::cancelled, this,
                        [this] { m_state->setShowDatePicker(false); });
                // Choosing a day does not close the sheet directly. It changes the jump date, and
                // jumpToPickedDate then lowers the flag.
                return sheet;
            },
            [this] { m_state->setShowDatePicker(false); });
        // Runs after closing too, when the slot is empty and the call has no effect.
        fitDatePickerSheet();
    });
    connect(m_state, &JournalViewState::showCameraChanged, this, [this] {
        present(
            m_cameraCover, m_state->showCamera(),
            [this] {
                // The callback is held by the camera's own widget and may fire after this screen
                // is gone, hence the guarded pointer instead of a plain this.
                const QPointer<JournalView> self(this);
                return new CameraView([self](const QByteArray& jpeg) {
                    if (self)
                        self->handleCapturedPhoto(jpeg);
                });
            },
            [this] { m_state->setShowCamera(false); }, true);
    });
    connect(m_state, &JournalViewState::showFeedbackMailChanged, this, [this] {
        present(
            m_feedbackSheet, m_state->showFeedbackMail(), [] { return new MailFeedbackView; },
            [this] { m_state->setShowFeedbackMail(false); });
    });
}

// --- lists ------------------------------------------------------------------

QList<JournalEntry*> JournalView::sortedEntries() const {
    return m_index->sortedEntries();
}

QList<JournalEntry*> JournalView::filteredEntries() const {
    return m_index->filteredEntries(m_state->selectedTag(), m_state->searchText());
}

QStringList JournalView::allTags() const {
    return m_index->allTags();
}

QList<JournalDaySection> JournalView::entriesByDay() const {
    // Filters first and groups after, so a day without a match gets no section.
    return m_index->entriesByDay(filteredEntries(), timeZone());
}

QString JournalView::dayLabel(const QString& dayKey) {
    return JournalDates::dayLabel(dayKey, QDateTime::currentDateTime(),
                                  QTimeZone::systemTimeZone());
}

QString JournalView::aiJournalContext() const {
    // Built from all entries of the notebook: a search or selected tag does not narrow what the
    // chat is given.
    return JournalEntryLists::aiJournalContext(m_index->sortedEntries(), timeZone());
}

bool JournalView::canSend() const {
    return m_state->canSend();
}

// --- drawing ----------------------------------------------------------------

QWidget* JournalView::makeCard(JournalEntry* entry, int entryIndex) {
    // The card keeps these callbacks, and either the screen or the entry may be deleted before one
    // runs. Both are guarded, and the callback does nothing if one is gone.
    const QPointer<JournalView> self(this);
    const QPointer<JournalEntry> card(entry);
    auto* view = new EntryCardView(
        entry, themeOf(m_environment).accent(),
        [self, card] {
            // Only the state is set here; presentEditor opens the sheet in response to the change.
            if (self && card)
                self->m_state->setEditingEntry(card);
        },
        [self, card] {
            if (self && card)
                self->deleteEntry(card);
        },
        entryIndex, m_environment);
    view->setProperty("entryIndex", entryIndex);
    return view;
}

void JournalView::scheduleRefresh() {
    // Joins a burst of changes into one refresh: ten signals in the same turn of the event loop
    // start one timer, and the other nine return here.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        // A direct call to refresh in the meantime has cleared the flag and done the work, so the
        // timer then has nothing left to do.
        if (m_refreshPending)
            refresh();
    });
}

void JournalView::refresh() {
    m_refreshPending = false;
    m_header->setEntryCount(m_index->sortedEntries().size());
    m_header->updateToday();
    m_searchArea->setSearchText(m_state->searchText());
    m_searchArea->setTags(m_index->allTags(), m_state->selectedTag());
    refreshTimeline();
}

void JournalView::refreshTimeline() {
    using EmptyState = JournalTimelineView::EmptyState;
    // Filled in by filteredDays with the number of entries that passed the filter, which tells an
    // empty result from an empty journal.
    qsizetype shown = 0;
    const QList<JournalDaySection> days =
        m_index->filteredDays(m_state->selectedTag(), m_state->searchText(), timeZone(), &shown);
    EmptyState empty = EmptyState::none;
    // Tested first, as an empty journal also has no matches. With no entries and a search typed
    // in, the timeline says there are no entries rather than no matches.
    if (m_index->sortedEntries().isEmpty())
        empty = EmptyState::noEntries;
    else if (shown == 0)
        empty = EmptyState::noMatches;
    m_timeline->setContent(empty, days);
}

void JournalView::applyTheme() {
    const AppTheme theme = themeOf(m_environment);
    // Also passes the theme to the header, which is why the header is missing from the calls
    // below.
    applyFontSize();
    m_searchArea->setTheme(theme);
    m_timeline->setTheme(theme);
    m_composer->setTheme(theme);
    m_toast->setTheme(theme);
    // Cards restyle in place: a half-typed comment or a streaming reflection
    // lives on. New cards take the accent when they are made.
    if (theme.accent() != m_cardAccent) {
        m_cardAccent = theme.accent();
        for (QWidget* card : m_timeline->builtCards()) {
            if (auto* entryCard = qobject_cast<EntryCardView*>(card))
                entryCard->setAccentColor(m_cardAccent);
        }
    }
    // The background is painted by this widget itself, so it needs a repaint of its own.
    update();
}

void JournalView::applyFontSize() {
    const FontSizeLevel level =
        m_environment.themeManager ? m_environment.themeManager->fontSize() : FontSizeLevel();
    // The header takes theme and font size in one call, so a change in either sends both.
    m_header->setAppearance(themeOf(m_environment), level);
}

void JournalView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), themeOf(m_environment).background());
}

void JournalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeToast();
}

void JournalView::placeToast() {
    // Centred across the width: a screen of 400 and a toast of 120 give x = 140. The widget is
    // moved up by shadowRoom, the margin it keeps for its shadow, so that the visible capsule and
    // not the shadow sits kToastTop below the edge.
    m_toast->move((width() - m_toast->width()) / 2, kToastTop - PostSuccessToast::shadowRoom);
    m_toast->raise();
}

// --- header and search -----------------------------------------------------

void JournalView::goBack() {
    // The callback belongs to whoever opened the screen and may close it, so no member is used
    // after it.
    if (m_onBack)
        m_onBack();
    Haptics::impactOccurred(Haptics::ImpactStyle::light);
}

void JournalView::toggleSearch() {
    m_state->setShowSearch(!m_state->showSearch());
}

void JournalView::focusSearch() {
    if (Sheet::topmost(window()))
        return; // a presented sheet has the keyboard
    // The change signal is handled within this call, so the area is already visible when the field
    // is given focus below. A hidden field could not take it.
    m_state->setShowSearch(true);
    QLineEdit* field = m_searchArea->searchField();
    field->setFocus(Qt::ShortcutFocusReason);
    // Selects the old search, so that typing replaces it.
    field->selectAll();
}

void JournalView::showSearchArea(bool animated) {
    const bool shown = m_state->showSearch();
    if (animated && isVisible()) {
        // Starts from the fraction now on screen, so a toggle in mid-run turns around without a
        // jump: at 30 pixels of a hint of 120 it goes on from 0.25. A hidden area, or one with no
        // height to divide by, starts from 0.
        const double from = m_searchArea->isVisible() && m_searchArea->sizeHint().height() > 0
                                ? double(m_searchArea->height()) / m_searchArea->sizeHint().height()
                                : 0.0;
        // Needed for closing as well as opening, since the area must stay visible while it
        // shrinks. It is hidden only when the run has finished.
        m_searchArea->setVisible(true);
        // Stopping does not emit finished, so an interrupted run does not trigger the final step.
        m_searchAnimation->stop();
        m_searchAnimation->setStartValue(std::clamp(from, 0.0, 1.0));
        m_searchAnimation->setEndValue(shown ? 1.0 : 0.0);
        m_searchAnimation->start();
        return;
    }
    m_searchAnimation->stop();
    // Undoes the fixed height left by the animation, so the layout can size the area by its
    // content again.
    m_searchArea->setMinimumHeight(0);
    m_searchArea->setMaximumHeight(QWIDGETSIZE_MAX);
    m_searchArea->setVisible(shown);
}

// --- timeline ----------------------------------------------------------------

void JournalView::timelineTapped() {
    // A draft that could be sent keeps the composer open; a tap folds it only when there is
    // nothing to lose from view.
    if (m_state->canSend())
        return;
    m_state->setInputExpanded(false);
}

void JournalView::pickDate(const QDate& date) {
    // The calendar picks a day; the time of day stays as it was.
    const QDateTime current = m_state->jumpToDate().toLocalTime();
    // Built in local time, the zone in which the day key is made. If the jump date was 14:30 and
    // the 9th is picked, the result is the 9th at 14:30, and its key is that of the 9th.
    m_state->setJumpToDate(QDateTime(date, current.time()));
}

void JournalView::jumpToPickedDate() {
    const QString key = JournalDates::dayKey(m_state->jumpToDate(), timeZone());
    // A day without a section, either because it has no entries or because the filter hides them,
    // leaves the timeline where it is. The sheet closes in both cases.
    m_timeline->scrollToDay(key, true);
    m_state->setShowDatePicker(false);
}

void JournalView::deleteEntry(JournalEntry* entry) {
    // Without a model context there is no store to delete from, so the request is dropped
    // silently.
    if (!entry || !m_environment.modelContext)
        return;
    QString failure;
    if (!EntryDeletion::deleteEntry(*m_environment.modelContext, entry, &failure)) {
        // On failure the user sees the reason, and the haptic that marks a deletion is skipped.
        Alert::presentNotice(this, UserSave::failureText(failure));
        return;
    }
    Haptics::notificationOccurred(Haptics::NotificationType::warning);
}

// --- composer ------------------------------------------------------------------

void JournalView::postEntry() {
    if (m_importer->isLoading()) {
        // A photo just taken or picked is still being encoded: the entry
        // waits for it (the spinner shows) instead of leaving without it.
        m_postWhenImported = true;
        return;
    }
    QString failure;
    // The entry is stamped in UTC; the local zone comes in only when entries are grouped by day.
    const JournalEntry* entry = m_state->postEntry(m_environment.modelContext, m_notebook,
                                                   QDateTime::currentDateTimeUtc(), &failure);
    // No entry and no failure text means there was nothing to report, so the call ends without a
    // notice.
    if (!entry) {
        // The composer keeps the text, tags and photos for another try.
        if (!failure.isEmpty())
            Alert::presentNotice(this, UserSave::failureText(failure));
        return;
    }
    Haptics::notificationOccurred(Haptics::NotificationType::success);
    m_state->setPostSuccess(true);
    // Not cancelled by a later post: the capsule goes 1.5 s after the first.
    QTimer::singleShot(postSuccessDurationMs, this, [this] { m_state->setPostSuccess(false); });
}

void JournalView::addTag() {
    m_state->addTag();
}

void JournalView::removeTag(const QString& tag) {
    m_state->removeTag(tag);
}

void JournalView::removePendingPhoto(const QString& fileName) {
    m_state->removePendingPhoto(fileName);
}

void JournalView::loadSelectedPhotos(const QStringList& paths) {
    // The limit is applied here as well as in the picker, so it holds for a list of paths from any
    // caller.
    m_importer->importFiles(PhotoImporter::limitSelection(paths));
}

void JournalView::handleCapturedPhoto(const QByteArray& jpeg) {
    m_importer->importCapturedPhoto(jpeg);
}

bool JournalView::isImportingPhotos() const {
    return m_importer->isLoading();
}

void JournalView::presentPhotoPicker() {
    // The picker may answer after the screen has closed; the result is then ignored.
    const QPointer<JournalView> self(this);
    PhotoPicker::present(this, PhotoImporter::maximumSelection, [self](const QStringList& paths) {
        if (self)
            self->loadSelectedPhotos(paths);
    });
}

// --- presentations -------------------------------------------------------------

void JournalView::present(QPointer<Sheet>& slot, bool shown,
                          const std::function<QWidget*()>& makeContent,
                          const std::function<void()>& onDismissed, bool fullScreen) {
    // Acts only when the flag and the slot disagree. Asking to show a sheet that is already open,
    // or to close one that is not, changes nothing, and makeContent runs only when a sheet is
    // really opened.
    if (shown && !slot) {
        Sheet* sheet = Sheet::present(
            this, makeContent(), fullScreen ? Sheet::Style::fullScreenCover : Sheet::Style::sheet);
        slot = sheet;
        // The slot is captured by reference, so it must be a member of this screen and not a local
        // variable. The connection ends with the screen, so the reference cannot outlast it.
        connect(sheet, &Sheet::dismissed, this, [&slot, sheet, onDismissed] {
            // A sheet closed through the flag has already left the slot, which may hold a newer
            // sheet by now. Only the sheet's own entry is cleared.
            if (slot == sheet)
                slot = nullptr;
            onDismissed();
        });
    } else if (!shown && slot) {
        Sheet* sheet = slot;
        // Emptied before accept, so code that runs during the closing already sees the sheet as
        // gone and does not try to close it twice.
        slot = nullptr;
        sheet->accept();
    }
}

// Brings the editor sheet in line with the entry being edited. The same entry leaves the sheet
// alone, no entry closes it, and a different one closes it and opens a new sheet.
void JournalView::presentEditor() {
    JournalEntry* entry = m_state->editingEntry();
    auto* open = m_editorSheet ? qobject_cast<EntryEditorView*>(m_editorSheet->content()) : nullptr;
    if (open && open->editingEntry() == entry)
        return;
    if (m_editorSheet) {
        // One sheet per entry: another entry replaces the open one.
        Sheet* sheet = m_editorSheet;
        m_editorSheet = nullptr;
        sheet->accept();
    }
    if (!entry)
        return;
    auto* editor =
        new EntryEditorView(entry, m_environment.themeManager, m_environment.modelContext);
    Sheet* sheet = Sheet::present(this, editor);
    m_editorSheet = sheet;
    const QPointer<JournalEntry> edited(entry);
    connect(sheet, &Sheet::dismissed, this, [this, sheet, edited] {
        if (m_editorSheet == sheet)
            m_editorSheet = nullptr;
        // Keeps a replaced sheet from closing its successor. When entry B replaces A, the state
        // already holds B as the sheet for A is dismissed, so the comparison fails and B stays
        // selected.
        if (m_state->editingEntry() == edited)
            m_state->setEditingEntry(nullptr);
    });
}

// Null while no such sheet is open. The same goes for the other sheet accessors below, and the
// sheet remains managed by this screen.
Sheet* JournalView::settingsSheet() const {
    return m_settingsSheet;
}

Sheet* JournalView::aiChatSheet() const {
    return m_aiChatSheet;
}

Sheet* JournalView::editorSheet() const {
    return m_editorSheet;
}

Sheet* JournalView::datePickerSheet() const {
    return m_datePickerSheet;
}

Sheet* JournalView::cameraCover() const {
    return m_cameraCover;
}

Sheet* JournalView::feedbackSheet() const {
    return m_feedbackSheet;
}

void JournalView::fitDatePickerSheet() {
    // Half the screen, at its foot, on a phone-sized window (the medium detent).
    if (m_datePickerSheet)
        m_datePickerSheet->setDetent(Sheet::Detent::medium);
}
