/*
 * Paints one journal entry as a rounded card and turns clicks on it into sheets, alerts, stored
 * comments and AI requests. The constructor stacks header, content view and action bar in one
 * column; the comment input and the reflection panel join that column only when first needed.
 * Visible state is derived, not pushed piecemeal: handlers change a flag or the shared reflection
 * object, then call a refresh method that rebuilds captions, colours and section visibility from
 * it. AI replies travel from the stream callbacks into the reflection object and from there into
 * the panel, while the entry receives the text on completion or when the panel is closed.
 */
#include "entries/ui/EntryCardView.h"

#include <array>
#include <optional>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "ai/AIService.h"
#include "ai/AISettings.h"
#include "entries/EntryCardContent.h"
#include "entries/EntryCardStyle.h"
#include "entries/EntryDateText.h"
#include "entries/EntryReflection.h"
#include "entries/ui/CapsuleButton.h"
#include "entries/ui/EntryCardCommentInput.h"
#include "entries/ui/EntryCardContentView.h"
#include "entries/ui/EntryCardReflectPanel.h"
#include "entries/ui/EntryDetailView.h"
#include "entries/ui/EntryExportActions.h"
#include "models/JournalEntry.h"
#include "platform/Haptics.h"
#include "platform/Pasteboard.h"
#include "platform/style/Spring.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/Alert.h"
#include "platform/ui/EntranceMotion.h"
#include "platform/ui/MotionEffect.h"
#include "platform/ui/NavigationStack.h"
#include "platform/ui/PressFeedback.h"
#include "platform/ui/SectionFade.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "store/ModelContext.h"
#include "store/UserSave.h"
#include "theme/ThemeManager.h"

namespace {

// The shadow falls outside the card's surface: room above and below it.
constexpr int kShadowTop = 2;
constexpr int kShadowBottom = 4;
constexpr int kPaddingH = 18;
constexpr int kPaddingV = 16;
// A release may be up to 10 away from its press and still count as a tap; exactly 10 is accepted.
constexpr int kPressSlop = 10;
const Spring kPressSpring{0.25, 0.7};
const Spring kSectionSpring{0.3, 0.825};

// Plain text format stops QLabel from guessing: text that happens to look like markup is shown as
// it is written.
QLabel* plainLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Only the WindowText role changes, the one QLabel draws its text with; the widget's other palette
// roles stay as they were.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// Symbols drawn once per name and colour for all cards.
QIcon cachedIcon(const QString& name, const QColor& color) {
    // The map lives as long as the program and is never emptied, so it grows with each new pair of
    // symbol and colour. The key holds the colour with its alpha as hex: "trash" in opaque pure
    // red becomes "trash@ffff0000". There is no locking, so calls belong on the GUI thread.
    static QHash<QString, QIcon> icons;
    const QString key = name + QLatin1Char('@') + QString::number(color.rgba(), 16);
    auto it = icons.find(key);
    if (it == icons.end())
        it = icons.insert(key, SystemSymbols::icon(name, color));
    return *it;
}

} // namespace

EntryCardView::EntryCardView(JournalEntry* entry, const QColor& accentColor,
                             std::function<void()> onEdit, std::function<void()> onDelete,
                             int entryIndex, const Environment& environment, QWidget* parent)
    : QWidget(parent), m_entry(entry), m_accentColor(accentColor), m_onEdit(std::move(onEdit)),
      m_onDelete(std::move(onDelete)), m_entryIndex(entryIndex), m_environment(environment),
      m_reflection(std::make_shared<EntryReflection>()) {
    setObjectName(QStringLiteral("entryCard"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The card's height depends on its width, because the text inside wraps. Without this flag an
    // enclosing layout would not ask for the height that fits a given width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    auto* column = new QVBoxLayout(this);
    // The shadow room is added to the padding, so content starts 18 below the widget's top (16 +
    // 2) and ends 20 above its bottom (16 + 4). paintEvent insets the surface by the same two
    // constants; both places must keep using them, or the padding inside the border becomes
    // uneven.
    column->setContentsMargins(kPaddingH, kPaddingV + kShadowTop, kPaddingH,
                               kPaddingV + kShadowBottom);
    column->setSpacing(10);

    m_exportActions = new EntryExportActions(this, m_entry, m_environment.aiSettings);
    buildHeader();
    buildContent();
    buildActionBar();

    // Press scale and entrance progress both report to updateMotion, which reads both objects each
    // time. Both must therefore exist before its first call at the end of the constructor.
    m_press = new PressFeedback(this, {EntryCardStyle::kPressedScale, kPressSpring});
    connect(m_press, &PressFeedback::scaleChanged, this, &EntryCardView::updateMotion);
    m_entrance = new EntranceMotion(EntryCardStyle::kEntranceMs, easeOutCurve(), this);
    connect(m_entrance, &EntranceMotion::progressChanged, this, &EntryCardView::updateMotion);

    // A card without an entry is allowed: it gets no connections here, and the methods that need
    // the entry test it themselves. The comments connection keeps the count on the 补记 button
    // current; deleteComment relies on it and does not refresh the bar itself.
    if (m_entry) {
        connect(m_entry, &JournalEntry::createdAtChanged, this, [this] { refreshHeaderTimes(); });
        connect(m_entry, &JournalEntry::commentsChanged, this, [this] { refreshActionBar(); });
    }
    if (ThemeManager* themes = m_environment.themeManager) {
        connect(themes, &ThemeManager::currentChanged, this, &EntryCardView::applyStyle);
        connect(themes, &ThemeManager::fontSizeChanged, this, &EntryCardView::applyStyle);
    }

    // This must follow the three build methods, since it uses their labels, menu, content view and
    // buttons without null checks. It also fills in the time texts and the captions of the action
    // bar, which the build methods leave empty.
    applyStyle();
    updateMotion(); // not yet appeared: transparent and lowered
}

EntryCardView::~EntryCardView() {
    // Leaving the screen for good: the request of this card ends here too.
    disappear();
}

JournalEntry* EntryCardView::entry() const {
    return m_entry;
}

// Without a theme manager the card falls back to a default-constructed theme, and fontSize() does
// the same for the text size, so callers need no null check.
AppTheme EntryCardView::theme() const {
    return m_environment.themeManager ? m_environment.themeManager->current() : AppTheme();
}

FontSizeLevel EntryCardView::fontSize() const {
    return m_environment.themeManager ? m_environment.themeManager->fontSize() : FontSizeLevel();
}

// ---- Frame and header --------------------------------------------------------------------

void EntryCardView::buildHeader() {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    m_timeLabel = plainLabel(QStringLiteral("timeLabel"), this);
    m_relativeLabel = plainLabel(QStringLiteral("relativeTimeLabel"), this);
    header->addWidget(m_timeLabel, 0, Qt::AlignVCenter);
    header->addWidget(m_relativeLabel, 0, Qt::AlignVCenter);
    header->addStretch(1);

    m_menuButton = new CapsuleButton(this);
    m_menuButton->setObjectName(QStringLiteral("actionsMenuButton"));
    m_menuButton->setToolTip(QStringLiteral("更多"));
    m_menuButton->setPadding(4, 4);
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("actionsMenu"));
    // The object name given here is the key by which applyStyle finds the action to set its icon.
    // A new menu entry needs a row with the same name in the table there, or it stays without a
    // symbol.
    const auto add = [this](const char* name, const QString& title, auto slot) {
        QAction* action = m_menu->addAction(title, this, slot);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    add("editAction", QStringLiteral("编辑"), [this] {
        // The caller's action may replace this card; it runs from a copy.
        if (const std::function<void()> onEdit = m_onEdit)
            onEdit();
    });
    add("detailAction", QStringLiteral("详情"), [this] { showDetail(); });
    add("reflectAction", QStringLiteral("AI 分析"), [this] { toggleReflect(); });
    m_menu->addSeparator();
    add("exportMarkdownAction", QStringLiteral("导出 MD"),
        [this] { m_exportActions->exportEntry(QStringLiteral("markdown")); });
    add("exportPDFAction", QStringLiteral("导出 PDF"),
        [this] { m_exportActions->exportEntry(QStringLiteral("pdf")); });
    add("sendToClaudeAction", QStringLiteral("发送到 Claude"),
        [this] { m_exportActions->sendToExternalChat(); });
    m_menu->addSeparator();
    add("deleteAction", QStringLiteral("删除"), [this] { requestDelete(); });
    // popup() returns at once instead of waiting for a choice, so an action that takes the card
    // away does not return into this handler. The menu opens at the button's lower left corner.
    connect(m_menuButton, &QAbstractButton::clicked, this, [this] {
        m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    header->addWidget(m_menuButton, 0, Qt::AlignVCenter);
    static_cast<QVBoxLayout*>(layout())->addLayout(header);

    // The elapsed time keeps itself current while the card is shown.
    m_relativeTimer = new QTimer(this);
    // The timer has neither an interval nor a start here. refreshHeaderTimes sets both, and as its
    // own timeout handler it also slows the timer down once the entry is old enough.
    connect(m_relativeTimer, &QTimer::timeout, this, &EntryCardView::refreshHeaderTimes);
}

// Runs on each tick, when the card is shown, after a restyle and when the creation time changes.
// Both labels and the tick interval come from one reading of the clock and the entry.
void EntryCardView::refreshHeaderTimes() {
    if (!m_entry)
        return;
    const QDateTime created = m_entry->createdAt();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_timeLabel->setText(EntryDateText::timeLine(created));
    m_relativeLabel->setText(EntryDateText::elapsed(created, now));
    // Seconds count while the entry is under an hour old; later, minutes.
    const int interval = created.secsTo(now) < 3600 ? 1000 : 30000;
    // An entry 3599 seconds old ticks every 1000 ms; at 3600 the interval becomes 30000 ms.
    // Setting the interval of a running QTimer restarts its wait, so it is set only when it
    // differs; otherwise frequent refreshes could keep postponing the tick.
    if (m_relativeTimer->interval() != interval)
        m_relativeTimer->setInterval(interval);
    // Restyling and entry changes also reach this method while the card is hidden. The visibility
    // test keeps them from restarting the timer that hideEvent stopped.
    if (isVisible() && !m_relativeTimer->isActive())
        m_relativeTimer->start();
}

int EntryCardView::entranceDelayMs() const {
    return EntryCardStyle::entranceDelayMs(m_entryIndex);
}

void EntryCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppTheme current = theme();
    // The 1-point border is centred on the surface's edge.
    const QRectF surface =
        QRectF(rect()).adjusted(0.5, kShadowTop + 0.5, -0.5, -kShadowBottom - 0.5);
    // For a widget of 300 by 100 the surface runs from (0.5, 2.5) to (299.5, 95.5). The border,
    // half inside and half outside that edge, then covers whole pixels from 0 to 300 across and
    // from 2 to 96 down.
    QPainterPath shape;
    shape.addRoundedRect(surface, EntryCardStyle::kCornerRadius, EntryCardStyle::kCornerRadius);
    // The order matters: the fill covers the part of the shadow under the card, and the border is
    // drawn over the fill's edge.
    Painting::drawShadow(painter, shape, EntryCardStyle::shadow(current), 3, QPointF(0, 1));
    painter.fillPath(shape, EntryCardStyle::surface(current));
    painter.setPen(QPen(EntryCardStyle::border(current), 1));
    painter.drawPath(shape);
}

void EntryCardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The ticking stops while the card is hidden, so the elapsed time may be stale. Refreshing
    // here corrects the text and starts the timer again.
    refreshHeaderTimes();
    m_entrance->start(entranceDelayMs()); // the first time only
}

void EntryCardView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_relativeTimer->stop();
    // A spontaneous hide comes from the window system, for example when the window is minimised,
    // and leaves the AI request alone. Only a hide made by the program counts as the card leaving
    // the screen.
    if (!event->spontaneous())
        disappear();
}

bool EntryCardView::isPressed() const {
    return m_press->isPressed();
}

bool EntryCardView::hasAppeared() const {
    return m_entrance->hasStarted();
}

void EntryCardView::updateMotion() {
    // Both motions go through one call, so neither overwrites the other. Progress is the opacity
    // and also removes the offset: at 0 the card is transparent and shifted by the full
    // kEntranceRise, at 0.25 three quarters of it remain, at 1 none.
    const double entrance = m_entrance->progress();
    MotionEffect::apply(this, entrance, EntryCardStyle::kEntranceRise * (1 - entrance),
                        m_press->scale());
}

void EntryCardView::mousePressEvent(QMouseEvent* event) {
    // Presses nobody inside took: a tap on the photos or the tags opens the detail.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_tapOrigin = event->position().toPoint();
    // childAt gives null on the card's own bare surface, and the release then does nothing. The
    // target is held in a QPointer, so a child deleted between press and release also reads as
    // null.
    m_tapTarget = childAt(m_tapOrigin);
    // Accepting the press makes the card the mouse grabber, so that the matching release arrives
    // here even if the pointer has moved off it.
    event->accept();
}

void EntryCardView::mouseReleaseEvent(QMouseEvent* event) {
    QWidget* target = m_tapTarget;
    // The target is cleared before any test, so no early return can leave it behind for a later
    // release.
    m_tapTarget = nullptr;
    if (event->button() != Qt::LeftButton || !target)
        return;
    const QPoint at = event->position().toPoint();
    // The straight distance counts: a move of 6 across and 8 down is exactly 10 and still a tap, 8
    // and 8 is about 11.3 and is not.
    if (QLineF(at, m_tapOrigin).length() > kPressSlop)
        return;
    QWidget* area = m_content->detailAreaOf(target);
    // Areas are compared, not the widgets hit: press and release may land on different children as
    // long as both belong to the same detail area.
    if (area && area == m_content->detailAreaOf(childAt(at)))
        showDetail();
}

void EntryCardView::showDetail() {
    if (!m_entry || m_showDetail)
        return;
    // The flag blocks a second sheet while one is open, since both the menu and a tap lead here.
    // It is cleared only by the sheet's dismissed signal.
    m_showDetail = true;
    auto* detail =
        new EntryDetailView(m_entry, m_environment.themeManager, m_environment.modelContext);
    Sheet* sheet = Sheet::present(this, new NavigationStack(detail));
    connect(sheet, &Sheet::dismissed, this, [this] { m_showDetail = false; });
}

void EntryCardView::requestDelete() {
    m_showDeleteAlert = true;
    Haptics::notificationOccurred(Haptics::NotificationType::warning);
    // The caller's delete may take this card away: it runs from a copy.
    const std::function<void()> onDelete = m_onDelete;
    QMessageBox* alert =
        Alert::present(this, QStringLiteral("确认删除"), QStringLiteral("这条日志将被永久删除"),
                       {{QStringLiteral("删除"), Alert::Action::Role::destructive,
                         [onDelete] {
                             if (onDelete)
                                 onDelete();
                         }},
                        {QStringLiteral("取消"), Alert::Action::Role::cancel, {}}});
    // finished is emitted whichever way the alert closes. The card is the context of the
    // connection, so nothing runs here if the delete action has already destroyed it.
    connect(alert, &QDialog::finished, this, [this] { m_showDeleteAlert = false; });
}

// ---- Content ----------------------------------------------------------------------------

void EntryCardView::buildContent() {
    m_content = new EntryCardContentView(m_entry, m_environment, this);
    connect(m_content, &EntryCardContentView::deleteCommentRequested, this,
            &EntryCardView::deleteComment);
    static_cast<QVBoxLayout*>(layout())->addWidget(m_content);
}

// ---- Action bar and comments -------------------------------------------------------------

void EntryCardView::buildActionBar() {
    m_actionBar = new QWidget(this);
    m_actionBar->setObjectName(QStringLiteral("actionBar"));
    auto* row = new QHBoxLayout(m_actionBar);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(14);
    m_aiButton = new CapsuleButton(m_actionBar);
    m_aiButton->setObjectName(QStringLiteral("aiButton"));
    m_aiButton->setPadding(8, 4);
    m_commentButton = new CapsuleButton(m_actionBar);
    m_commentButton->setObjectName(QStringLiteral("commentButton"));
    m_commentButton->setPadding(8, 4);
    row->addWidget(m_aiButton);
    row->addWidget(m_commentButton);
    row->addStretch(1);
    connect(m_aiButton, &QAbstractButton::clicked, this, &EntryCardView::toggleReflect);
    connect(m_commentButton, &QAbstractButton::clicked, this, &EntryCardView::toggleCommentInput);
    static_cast<QVBoxLayout*>(layout())->addWidget(m_actionBar);
}

// Rebuilds both buttons from the reflection's open state, m_isCommenting and the entry's comment
// count. Nothing watches the first two, so code that changes them must call this afterwards.
void EntryCardView::refreshActionBar() {
    const AppTheme current = theme();
    const FontSizeLevel size = fontSize();
    const double symbolSize = size.scaled(11);
    const QFont words = Fonts::system(size.scaled(11), QFont::Medium);
    const QColor off = withOpacity(current.secondaryText(), 0.5);

    // While the panel is open the AI button shrinks to its symbol and takes the accent colour;
    // closed, it shows the symbol with the word AI in a faded colour.
    const bool reflecting = m_reflection->isOpen();
    QList<CapsuleButton::Part> ai{{QStringLiteral("sparkles"), symbolSize, {}, {}}};
    if (!reflecting)
        ai.append({{}, 0, QStringLiteral("AI"), words});
    m_aiButton->setParts(ai);
    m_aiButton->setColor(reflecting ? m_accentColor : off);
    m_aiButton->setFill(reflecting ? current.accentLight() : QColor(Qt::transparent));

    QList<CapsuleButton::Part> comment{{QStringLiteral("bubble.left"), symbolSize, {}, {}},
                                       {{}, 0, QStringLiteral("补记"), words}};
    // A missing entry counts as no comments. With zero comments the number is left out altogether;
    // with three the button reads 补记 followed by 3.
    const qsizetype count = m_entry ? m_entry->comments().size() : 0;
    if (count > 0)
        comment.append(
            {{}, 0, QString::number(count), Fonts::system(size.scaled(10), QFont::Medium)});
    m_commentButton->setParts(comment);
    m_commentButton->setColor(m_isCommenting ? m_accentColor : off);
    m_commentButton->setFill(m_isCommenting ? current.accentLight() : QColor(Qt::transparent));
}

QString EntryCardView::commentText() const {
    return m_commentInput ? m_commentInput->text() : QString();
}

void EntryCardView::toggleCommentInput() {
    m_isCommenting = !m_isCommenting;
    SectionFade::setShown(commentInput(), m_isCommenting, kSectionSpring);
    if (m_isCommenting) {
        // commentInput() has just created the field if it was missing, so m_commentInput needs no
        // check here.
        m_commentInput->field()->setFocus();
        Haptics::impactOccurred(Haptics::ImpactStyle::light);
    }
    // Closing keeps the typed text for the next opening.
    refreshActionBar();
}

void EntryCardView::addComment() {
    if (!m_entry || !m_commentInput)
        return;
    QString failure;
    // A false result with an empty failure text means nothing was added and there is nothing to
    // report, so the method returns silently. Only a failure with text raises a notice.
    if (!EntryCardContent::addComment(*m_entry, m_environment.modelContext, m_commentInput->text(),
                                      QDateTime::currentDateTimeUtc(), &failure)) {
        // The input stays open with the typed text for another try.
        if (!failure.isEmpty())
            Alert::presentNotice(this, UserSave::failureText(failure));
        return;
    }
    Haptics::notificationOccurred(Haptics::NotificationType::success);
    m_commentInput->setText(QString());
    // The flag is set, not toggled, so the input ends up closed whatever its state was when this
    // was called. It has to change before refreshActionBar reads it.
    m_isCommenting = false;
    m_commentInput->field()->clearFocus();
    SectionFade::setShown(m_commentInput, false, kSectionSpring);
    refreshActionBar();
}

void EntryCardView::deleteComment(int index) {
    QString failure;
    // With no entry the second call is skipped and failure stays empty, so the method returns
    // without a notice.
    if (!m_entry || !EntryCardContent::deleteComment(*m_entry, m_environment.modelContext, index,
                                                     QDateTime::currentDateTimeUtc(), &failure)) {
        if (!failure.isEmpty())
            Alert::presentNotice(this, UserSave::failureText(failure));
        return;
    }
    Haptics::notificationOccurred(Haptics::NotificationType::warning);
}

// ---- AI reflection -----------------------------------------------------------------------

bool EntryCardView::isReflecting() const {
    return m_reflection->isOpen();
}

QString EntryCardView::reflectContent() const {
    return m_reflection->content();
}

bool EntryCardView::isReflectLoading() const {
    return m_reflection->isLoading();
}

quint64 EntryCardView::reflectRequestId() const {
    return m_reflection->request().id();
}

bool EntryCardView::isEditingReflect() const {
    return m_content->isEditingReflect();
}

void EntryCardView::toggleReflect() {
    // A second click closes the panel through stopReflect, which stores its text first and may
    // keep the panel open if that fails.
    if (m_reflection->isOpen()) {
        stopReflect();
        return;
    }
    Haptics::impactOccurred(Haptics::ImpactStyle::medium);
    if (!m_environment.aiSettings || !m_entry)
        return;
    // One snapshot serves both the key check and the request, so a settings change in between
    // cannot make them disagree.
    const AISettingsSnapshot settings = m_environment.aiSettings->snapshot();
    if (EntryReflection::isMissingKey(settings)) {
        m_reflection->showMissingKey(settings.provider);
        refreshReflectPanel();
        return;
    }
    // The reflection is begun and the panel shown before the request starts, so the panel is
    // already in place when the first piece arrives.
    m_reflection->begin();
    refreshReflectPanel();
    runReflect(settings, m_entry->text());
}

void EntryCardView::runReflect(const AISettingsSnapshot& settings, const QString& text) {
    // The reply belongs to the entry, not to the card: a card taken off the
    // screen mid-stream still stores what its request completed with.
    const std::shared_ptr<EntryReflection> reflection = m_reflection;
    // The card and the model context are held weakly because either may be gone when a callback
    // runs; the reflection is held strongly, so the callbacks can still use it then.
    const QPointer<EntryCardView> card(this);
    JournalEntry* entry = m_entry;
    const QPointer<ModelContext> context(m_environment.modelContext);
    ChatCallbacks callbacks;
    // The order of the test matters: receivePiece runs even when the card is gone, so the text
    // stays whole. The card is checked only for the repaint.
    callbacks.onToken = [reflection, card](const QString& piece) {
        if (reflection->receivePiece(piece) && card)
            card->scheduleReflectPanelRefresh();
    };
    callbacks.onComplete = [reflection, card, entry, context] {
        // Two separate results come back: the answer, if there is one to store, and whether the
        // panel should follow. Storing does not depend on followed or on a living card; refreshing
        // the panel needs both.
        bool followed = false;
        const std::optional<QString> answer = reflection->complete(&followed);
        // The panel keeps showing the answer when it could not be stored.
        if (answer) {
            if (const auto failure = EntryReflection::store(*entry, context, *answer))
                Alert::presentNotice(card, UserSave::failureText(*failure));
        }
        if (followed && card)
            card->refreshReflectPanel();
    };
    callbacks.onError = [reflection, card](const QString& error) {
        if (reflection->fail(error) && card)
            card->refreshReflectPanel();
    };
    // The card keeps no handle of the request. It passes it to the reflection, and stopReflect,
    // cancelReflect and disappear act through that object.
    reflection->follow(AIService::shared().streamChat(EntryReflection::messages(text), settings,
                                                      entry, std::move(callbacks)));
}

void EntryCardView::stopReflect() {
    // What the panel keeps is stored before it closes: when that fails the
    // panel stays open with the text (its stream stopped) and says why.
    const QString shown = m_reflection->content();
    // There is no test for loading, so closing in mid-stream stores the part that has arrived.
    // Empty text and text that isWarning recognises are not written to the entry.
    const bool keeps =
        m_reflection->isOpen() && !shown.isEmpty() && !EntryReflection::isWarning(shown);
    if (keeps && m_entry) {
        if (const auto failure =
                EntryReflection::store(*m_entry, m_environment.modelContext, shown)) {
            // cancelReflect stops the stream without closing, so the unsaved text stays readable
            // and another close tries to store it again.
            cancelReflect();
            Alert::presentNotice(this, UserSave::failureText(*failure));
            return;
        }
    }
    m_reflection->close();
    refreshReflectPanel();
}

// Nothing is stored here. The partial text stays in the panel and reaches the entry when
// stopReflect closes it.
void EntryCardView::cancelReflect() {
    m_reflection->stop();
    refreshReflectPanel();
}

// Called from hideEvent and again from the destructor, so one card may run it more than once.
void EntryCardView::disappear() {
    if (m_reflection)
        m_reflection->disappear();
}

void EntryCardView::copyReflectContent() {
    Pasteboard::setString(m_reflection->content());
    Haptics::notificationOccurred(Haptics::NotificationType::success);
}

void EntryCardView::refreshReflectPanel() {
    const bool open = m_reflection->isOpen();
    // A closing panel keeps its last text while it fades.
    if (!open && !m_reflectPanel) {
        refreshActionBar();
        return;
    }
    // From here on the panel is needed, and reflectPanel() creates it if this is the first
    // opening. A closed reflection that never had a panel has already returned above, so no panel
    // is made just to be hidden.
    EntryCardReflectPanel* panel = reflectPanel();
    if (open)
        panel->setState(m_reflection->content(), m_reflection->isLoading());
    SectionFade::setShown(panel, open, kSectionSpring);
    refreshActionBar();
}

void EntryCardView::scheduleReflectPanelRefresh() {
    if (!m_reflectFrameTimer) {
        m_reflectFrameTimer = new QTimer(this);
        m_reflectFrameTimer->setSingleShot(true);
        m_reflectFrameTimer->setTimerType(Qt::PreciseTimer);
        m_reflectFrameTimer->setInterval(16);
        connect(m_reflectFrameTimer, &QTimer::timeout, this, &EntryCardView::refreshReflectPanel);
    }
    // A running timer is left alone. Restarting it for each piece would put the repaint off for as
    // long as pieces keep coming less than 16 ms apart. Pieces at 0, 5 and 10 ms give one refresh
    // at about 16 ms, which reads the whole text gathered so far.
    if (!m_reflectFrameTimer->isActive())
        m_reflectFrameTimer->start();
}

// Editing and deleting the saved reflection belong to the content view; this method and the four
// after it only forward to it. They do not touch m_reflection, which holds the live reply.
void EntryCardView::beginReflectEdit() {
    m_content->beginReflectEdit();
}

void EntryCardView::saveReflectEdit() {
    m_content->saveReflectEdit();
}

void EntryCardView::cancelReflectEdit() {
    m_content->cancelReflectEdit();
}

void EntryCardView::requestDeleteReflect() {
    m_content->requestDeleteReflect();
}

void EntryCardView::deleteReflect() {
    m_content->deleteReflect();
}

// ---- Parts made on first use --------------------------------------------------------------

EntryCardCommentInput* EntryCardView::commentInput() {
    if (!m_commentInput) {
        m_commentInput = new EntryCardCommentInput(this);
        // A layout shows a newly inserted child of a visible parent unless it was hidden
        // explicitly. Hiding it first leaves the appearance to SectionFade.
        m_commentInput->hide();
        // The card's applyStyle skips parts that do not exist yet, so a part made later must take
        // the current style at creation.
        m_commentInput->applyStyle(theme(), fontSize(), m_accentColor);
        connect(m_commentInput, &EntryCardCommentInput::submitted, this,
                &EntryCardView::addComment);
        auto* column = static_cast<QVBoxLayout*>(layout());
        // Inserted right after the action bar rather than appended, so it sits above the
        // reflection panel whichever of the two was made first.
        column->insertWidget(column->indexOf(m_actionBar) + 1, m_commentInput);
    }
    return m_commentInput;
}

EntryCardReflectPanel* EntryCardView::reflectPanel() {
    if (!m_reflectPanel) {
        m_reflectPanel = new EntryCardReflectPanel(this);
        m_reflectPanel->hide();
        m_reflectPanel->applyStyle(theme(), fontSize(), m_accentColor);
        connect(m_reflectPanel, &EntryCardReflectPanel::closeClicked, this,
                &EntryCardView::stopReflect);
        connect(m_reflectPanel, &EntryCardReflectPanel::stopClicked, this,
                &EntryCardView::cancelReflect);
        connect(m_reflectPanel, &EntryCardReflectPanel::copyClicked, this,
                &EntryCardView::copyReflectContent);
        layout()->addWidget(m_reflectPanel); // always last
    }
    return m_reflectPanel;
}

// ---- Style -------------------------------------------------------------------------------

void EntryCardView::setAccentColor(const QColor& color) {
    if (color == m_accentColor)
        return;
    m_accentColor = color;
    applyStyle();
    refreshActionBar();
    update();
}

// Restyles the existing widgets without rebuilding them. It runs at construction, on theme and
// text size changes and on a new accent colour, so it must tolerate the optional parts being
// absent.
void EntryCardView::applyStyle() {
    const AppTheme current = theme();
    const FontSizeLevel size = fontSize();
    m_timeLabel->setFont(Fonts::system(size.scaled(11), QFont::DemiBold));
    setTextColor(m_timeLabel, m_accentColor);
    m_relativeLabel->setFont(Fonts::system(size.scaled(10)));
    setTextColor(m_relativeLabel, withOpacity(current.secondaryText(), 0.5));
    // The menu's symbol keeps its size at every text size.
    m_menuButton->setParts({{QStringLiteral("ellipsis"), 11, {}, {}}});
    m_menuButton->setColor(current.secondaryText());
    // Ordinary symbols take the menu's own text colour rather than one from the app theme, so they
    // match the words beside them.
    const QColor menuText = m_menu->palette().color(QPalette::Text);
    const std::array<std::pair<const char*, const char*>, 7> icons{{
        {"editAction", "pencil"},
        {"detailAction", "arrow.up.left.and.arrow.down.right"},
        {"reflectAction", "sparkles"},
        {"exportMarkdownAction", "doc.text"},
        {"exportPDFAction", "doc.richtext"},
        {"sendToClaudeAction", "brain.head.profile"},
        {"deleteAction", "trash"},
    }};
    for (const auto& [action, symbol] : icons) {
        // A name without a matching action is passed over, so a mismatch between this table and
        // buildHeader shows only as a missing icon.
        if (auto* item = m_menu->findChild<QAction*>(QString::fromLatin1(action))) {
            // qstrcmp compares the characters; == on two const char pointers would compare
            // addresses.
            const bool destructive = qstrcmp(action, "deleteAction") == 0;
            item->setIcon(cachedIcon(QString::fromLatin1(symbol),
                                     destructive ? SystemColors::red(false) : menuText));
        }
    }

    m_content->applyStyle(current, size, m_accentColor);
    if (m_commentInput)
        m_commentInput->applyStyle(current, size, m_accentColor);
    if (m_reflectPanel)
        m_reflectPanel->applyStyle(current, size, m_accentColor);

    refreshHeaderTimes();
    // The bar's fonts and colours are worked out inside refreshActionBar, so a restyle has to call
    // it even though no state has changed.
    refreshActionBar();
    update();
}
