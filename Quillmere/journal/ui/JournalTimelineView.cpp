/*
 * Displays day headers and entry cards in a long scrolling column while building widgets just for
 * the rows near the visible area. setContent() turns the sections into m_rows, each with a
 * measured or estimated height, and m_offsets holds the running sum of those heights. relayout()
 * is the centre: it builds and measures nearby rows, corrects the offsets and scroll range, places
 * the widgets and lets go of surplus cards. Scrolling, resizing, showing and changed card contents
 * all lead to it. m_inLayout stops it from re-entering itself, and m_settingScroll tells the
 * view's own scroll moves from the user's.
 */
#include "journal/ui/JournalTimelineView.h"

#include <algorithm>

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "journal/JournalDates.h"
#include "journal/ui/JournalDayHeader.h"
#include "models/JournalEntry.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/TapWatcher.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SystemSymbols.h"

namespace {

// Rows this far above and below the visible area are built ahead of time.
constexpr int kBuildMargin = 240;
// A card not yet built counts with this height (a short text, no photos).
constexpr int kEstimatedCardHeight = 150;
// Cards kept alive off screen before the least recently seen are let go.
constexpr int kSpareCards = 80;
constexpr int kScrollDurationMs = 350;
// Room kept between a revealed part and the edge of the timeline.
constexpr int kRevealMargin = 12;

// Ignores null, so applyThemeTo() can pass the result of a lookup that found nothing.
void setLabelColor(QLabel* label, const QColor& color) {
    if (!label)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* timelineLabel(const QString& text, const QFont& font, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setFont(font);
    return label;
}

} // namespace

JournalTimelineView::JournalTimelineView(CardFactory makeCard, QWidget* parent)
    : QAbstractScrollArea(parent), m_makeCard(std::move(makeCard)),
      m_scrollAnimation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("timeline"));
    viewport()->setObjectName(QStringLiteral("timelineViewport"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(24);
    // The viewport draws the backdrop itself; the cards stay untouched by it.
    // A scroll area's viewport is a "Base" surface whose children would draw
    // their text in the Text role; rows here are ordinary widgets on a window.
    viewport()->setAutoFillBackground(false);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setForegroundRole(QPalette::WindowText);

    // A tap on the background or on a card, away from the card's controls;
    // a press that scrolled the timeline is no tap.
    auto* taps = new TapWatcher(viewport());
    connect(taps, &TapWatcher::pressed, this,
            [this] { m_pressScrollValue = verticalScrollBar()->value(); });
    connect(taps, &TapWatcher::tapped, this, [this] {
        if (verticalScrollBar()->value() == m_pressScrollValue)
            emit tapped();
    });

    m_scrollAnimation->setDuration(kScrollDurationMs);
    m_scrollAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    // The animated value is a progress from 0 to 1, not a position, because the target can shift
    // while the animation runs.
    m_scrollAnimation->setStartValue(0.0);
    m_scrollAnimation->setEndValue(1.0);
    connect(
        m_scrollAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            // The target is measured anew at every step: rows built on
            // the way replace their estimates.
            const int target = targetOffset(m_scrollTargetKey);
            if (target < 0)
                return;
            const double progress = value.toDouble();
            // With a start of 1000 and a target of 3000, progress 0.5 gives 2000. If new
            // measurements move the target to 3200, the same progress gives 2100, so the path
            // bends towards the new place.
            setScrollValue(int(std::lround(m_scrollStart + (target - m_scrollStart) * progress)));
        });
    // Lands exactly on the target as last measured, then forgets the key. A stop() before the end
    // does not emit finished, so code that stops the animation has to look after the position and
    // the key itself.
    connect(m_scrollAnimation, &QVariantAnimation::finished, this, [this] {
        const int target = targetOffset(m_scrollTargetKey);
        if (target >= 0)
            setScrollValue(target);
        m_scrollTargetKey.clear();
    });
}

JournalTimelineView::~JournalTimelineView() = default;

// Recolours the headers built so far, the empty view and the backdrop. Headers built later take
// the colour from m_theme in widgetFor(); cards are not touched here.
void JournalTimelineView::setTheme(const AppTheme& theme) {
    m_theme = theme;
    for (const QPointer<JournalDayHeader>& header : std::as_const(m_headers)) {
        if (header)
            header->setColor(theme.secondaryText());
    }
    applyThemeTo(m_emptyView);
    viewport()->update();
}

// Finds the labels by object name, so one function serves both kinds of empty view: names that
// belong to the other kind are simply not found.
void JournalTimelineView::applyThemeTo(QWidget* widget) {
    if (!widget)
        return;
    const QColor secondary = m_theme.secondaryText();
    if (auto* symbol = widget->findChild<QLabel*>(QStringLiteral("emptyStateSymbol")))
        symbol->setPixmap(SystemSymbols::pixmapForFont(QStringLiteral("heart.text.clipboard"),
                                                       Painting::withOpacity(secondary, 0.3), 28));
    setLabelColor(widget->findChild<QLabel*>(QStringLiteral("emptyStateTitle")),
                 Painting::withOpacity(secondary, 0.6));
    setLabelColor(widget->findChild<QLabel*>(QStringLiteral("emptyStateHint")),
                 Painting::withOpacity(secondary, 0.4));
    setLabelColor(widget->findChild<QLabel*>(QStringLiteral("noMatchesText")), secondary);
}

QWidget* JournalTimelineView::makeEmptyView(EmptyState state) {
    auto* view = new QWidget(viewport());
    auto* column = new QVBoxLayout(view);
    column->setSpacing(8);
    if (state == EmptyState::noEntries) {
        view->setObjectName(QStringLiteral("emptyState"));
        column->setContentsMargins(16, 50, 16, 0);
        auto* symbol = new QLabel(view);
        symbol->setObjectName(QStringLiteral("emptyStateSymbol"));
        symbol->setAlignment(Qt::AlignHCenter);
        column->addWidget(symbol);
        column->addWidget(timelineLabel(QStringLiteral("开始记录吧"),
                                     Fonts::font(TextStyle::subheadline),
                                     QStringLiteral("emptyStateTitle"), view));
        column->addWidget(timelineLabel(QStringLiteral("在下方输入框写下第一条日志"),
                                     Fonts::font(TextStyle::caption2),
                                     QStringLiteral("emptyStateHint"), view));
    } else {
        view->setObjectName(QStringLiteral("noMatches"));
        column->setContentsMargins(16, 40, 16, 0);
        column->addWidget(timelineLabel(QStringLiteral("没有匹配的日志"), Fonts::font(TextStyle::body),
                                     QStringLiteral("noMatchesText"), view));
    }
    applyThemeTo(view);
    return view;
}

// Replaces the whole list of rows but keeps built cards and known heights, so unchanged entries
// neither flicker nor need measuring again. The empty view can stand above sections, as its row is
// added first.
void JournalTimelineView::setContent(EmptyState emptyState,
                                     const QList<JournalDaySection>& sections) {
    // The second half covers a state that needs a view but has none yet, even though the state
    // itself did not change.
    if (emptyState != m_emptyState || (emptyState != EmptyState::none && !m_emptyView)) {
        if (m_emptyView) {
            // A widget leaves m_shown before it is deleted, because placeWidgets() later walks
            // that set and calls hide() on what it finds.
            m_shown.remove(m_emptyView);
            m_emptyView->hide();
            m_emptyView->deleteLater();
        }
        m_emptyState = emptyState;
        m_emptyView = emptyState == EmptyState::none ? nullptr : makeEmptyView(emptyState);
    }

    qsizetype count = emptyState == EmptyState::none ? 0 : 1;
    for (const JournalDaySection& section : sections)
        count += 1 + section.entries.size();
    m_rows.clear();
    m_rows.reserve(count);
    m_headerRows.clear();
    // Starts at height 0 and unmeasured; relayout() replaces this with the view's real height.
    if (emptyState != EmptyState::none)
        m_rows.append(Row{Row::Kind::empty, {}, nullptr, 0, 0, false});

    const int headerHeight = JournalDayHeader::rowHeight();
    const QDateTime now = QDateTime::currentDateTime();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (const JournalDaySection& section : sections) {
        m_headerRows.insert(section.key, int(m_rows.size()));
        m_rows.append(Row{Row::Kind::header, section.key, nullptr, 0, headerHeight, true});
        // Titles follow the clock ("今天" turns into "昨天" after midnight).
        if (JournalDayHeader* header = m_headers.value(section.key))
            header->setText(JournalDates::dayLabel(section.key, now, zone));
        int index = 0;
        for (JournalEntry* entry : section.entries) {
            // A height measured earlier at the current width is reused, even if the card itself
            // has been evicted since. Otherwise the row takes the estimate of 150 and is measured
            // when it comes near the visible area.
            const auto height = m_cardHeights.constFind(entry);
            const bool known = height != m_cardHeights.cend();
            m_rows.append(Row{Row::Kind::card,
                              {},
                              entry,
                              index++,
                              known ? *height : kEstimatedCardHeight,
                              known});
        }
    }

    // Cards of deleted entries go at once; others wait off screen.
    for (auto card = m_cards.begin(); card != m_cards.end();) {
        if (!card->widget || card.key()->isDeleted()) {
            if (card->widget) {
                m_shown.remove(card->widget);
                card->widget->hide();
                card->widget->deleteLater();
            }
            m_cardHeights.remove(card.key());
            card = m_cards.erase(card);
        } else {
            ++card;
        }
    }
    // ensureOffsets() compares just the row count, so a new list of equal length would pass as
    // unchanged without this.
    m_offsetsValid = false;
    // The day being scrolled to may be gone from the new content, leaving the animation without a
    // target.
    if (m_scrollTargetKey.size() && !m_headerRows.contains(m_scrollTargetKey))
        m_scrollAnimation->stop();
    relayout();
}

QList<QWidget*> JournalTimelineView::builtCards() const {
    QList<QWidget*> cards;
    for (const BuiltCard& card : m_cards) {
        if (card.widget)
            cards.append(card.widget);
    }
    return cards;
}

// Drops the built cards and their heights so that the factory makes them anew. The rows keep their
// old heights as estimates, which holds the offsets steady until the new cards are measured.
void JournalTimelineView::rebuildCards() {
    for (BuiltCard& card : m_cards) {
        if (card.widget) {
            m_shown.remove(card.widget);
            card.widget->hide();
            card.widget->deleteLater();
        }
    }
    m_cards.clear();
    m_cardHeights.clear();
    for (Row& row : m_rows) {
        if (row.kind == Row::Kind::card)
            row.measured = false;
    }
    relayout();
}

// Fills m_offsets with the top of each row plus one last entry for the total height. Heights of
// 34, 150 and 150 give 0, 34, 184 and 334. Code that changes a row's height must clear
// m_offsetsValid.
void JournalTimelineView::ensureOffsets() {
    if (m_offsetsValid && m_offsets.size() == m_rows.size() + 1)
        return;
    m_offsets.resize(m_rows.size() + 1);
    int y = 0;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        m_offsets[i] = y;
        y += m_rows[i].height;
    }
    m_offsets[m_rows.size()] = y;
    m_offsetsValid = true;
}

// Finds the row that covers y, or -1 when there are no rows. A y past the end gives the last row.
int JournalTimelineView::rowAt(int y) {
    ensureOffsets();
    if (m_rows.isEmpty())
        return -1;
    // The last row whose top is at or above y.
    const auto next = std::upper_bound(m_offsets.cbegin(), m_offsets.cend() - 1, y);
    return std::max(0, int(next - m_offsets.cbegin()) - 1);
}

// Returns the row's widget and builds it on first need. New headers and cards are created hidden,
// since they have no place yet.
QWidget* JournalTimelineView::widgetFor(int index) {
    Row& row = m_rows[index];
    switch (row.kind) {
    case Row::Kind::empty:
        return m_emptyView;
    case Row::Kind::header: {
        // Headers are kept per day key, so a day keeps its widget across calls to setContent().
        // The QPointer is null on first use, which is the sign to build one.
        QPointer<JournalDayHeader>& header = m_headers[row.key];
        if (!header) {
            header = new JournalDayHeader(row.key, viewport());
            header->setText(JournalDates::dayLabel(row.key, QDateTime::currentDateTime(),
                                                   QTimeZone::systemTimeZone()));
            header->setColor(m_theme.secondaryText());
            // Made hidden: only placeWidgets() shows a row, at its place.
            header->hide();
        }
        return header;
    }
    case Row::Kind::card: {
        BuiltCard& card = m_cards[row.entry];
        if (!card.widget) {
            QWidget* widget = m_makeCard ? m_makeCard(row.entry, row.entryIndex) : nullptr;
            // Without a factory, or when it returns null, a blank widget stands in, so later steps
            // can count on having one.
            if (!widget)
                widget = new QWidget;
            widget->setParent(viewport());
            widget->hide(); // shown by placeWidgets() once it has its place
            card.widget = widget;
            // A new card may differ in height from the one remembered, so it is measured again
            // even if the row's height was known.
            row.measured = false;
        }
        return card.widget;
    }
    }
    return nullptr;
}

// Gives the full height of a row, which for a card includes cardBottomInset as the gap to the next
// row. placeWidgets() subtracts the same inset again when it sets the card's geometry.
int JournalTimelineView::measure(const Row& row, QWidget* widget) const {
    if (!widget)
        return row.height;
    // Fonts and style rules must be applied before the size is asked for, or the height would
    // belong to another look.
    widget->ensurePolished();
    if (row.kind == Row::Kind::header)
        return JournalDayHeader::rowHeight();
    const int width =
        row.kind == Row::Kind::card ? m_layoutWidth - 2 * cardSideInset : m_layoutWidth;
    int height = widget->hasHeightForWidth() ? widget->heightForWidth(std::max(1, width))
                                             : widget->sizeHint().height();
    // A widget without a layout has a size hint of -1; the 0 keeps such a row from getting a
    // negative height.
    height = std::max({height, widget->minimumHeight(), 0});
    if (row.kind == Row::Kind::card)
        height += cardBottomInset;
    return height;
}

void JournalTimelineView::relayout() {
    // Cleared before the early return below, so that a call that does nothing still lets the next
    // request be queued.
    m_relayoutPending = false;
    // Cards are built and measured at the width they are shown at: a
    // timeline not on screen yet waits for its showEvent.
    if (m_inLayout || !isVisible())
        return;
    m_inLayout = true;
    ++m_layoutCount;
    const int width = viewport()->width();
    // Text wraps differently at another width, so heights measured before no longer count. Headers
    // are left out because their height does not depend on the width.
    if (width != m_layoutWidth) {
        m_layoutWidth = width;
        m_cardHeights.clear();
        for (Row& row : m_rows) {
            if (row.kind != Row::Kind::header)
                row.measured = false;
        }
    }
    const int viewportHeight = viewport()->height();

    // Build and measure what is near the visible area; a few passes settle
    // the rows that come into range when estimates are replaced.
    for (int pass = 0; pass < 4 && !m_rows.isEmpty(); ++pass) {
        ensureOffsets();
        const int scrollY = verticalScrollBar()->value();
        // Notes which row is at the top edge and how far it is scrolled past it, so the same spot
        // can be restored after heights change.
        const int anchor = rowAt(scrollY);
        const int anchorShift = scrollY - m_offsets[anchor];
        bool changed = false;
        const int bottom = scrollY + viewportHeight + kBuildMargin;
        // Covers the visible area plus 240 px on both sides. At scroll position 1000 with a
        // viewport 600 high, that is from 760 to 1840. The offsets stay as they were during a
        // pass; corrected heights take effect in the next one.
        for (int i = rowAt(std::max(0, scrollY - kBuildMargin));
             i < m_rows.size() && m_offsets[i] < bottom; ++i) {
            // Must come before the measured check, because building a card clears that flag.
            QWidget* widget = widgetFor(i);
            Row& row = m_rows[i];
            if (row.measured)
                continue;
            const int height = measure(row, widget);
            row.measured = true;
            if (row.kind == Row::Kind::card)
                m_cardHeights.insert(row.entry, height);
            if (height != row.height) {
                row.height = height;
                changed = true;
            }
        }
        if (!changed)
            break;
        m_offsetsValid = false;
        ensureOffsets();
        // The range has to grow first, or the scroll bar would clamp the corrected position set
        // next.
        updateScrollRange();
        // Keep the first visible row where it was (unless a jump leads).
        if (!m_scrollAnimation->state() && anchor < m_rows.size())
            setScrollValue(m_offsets[anchor] + anchorShift);
    }
    // Runs after the passes whether they settled or not, so the range and the widgets always match
    // the current offsets.
    ensureOffsets();
    updateScrollRange();
    placeWidgets();
    evictCards();
    m_inLayout = false;
}

// Moves the widgets near the visible area to their rows, hides those that were shown before and no
// longer belong, and records the placed rows as m_placedFirst up to, but not including,
// m_placedEnd.
void JournalTimelineView::placeWidgets() {
    QSet<QWidget*> shown;
    m_placedFirst = m_placedEnd = 0;
    if (!m_rows.isEmpty()) {
        const int scrollY = verticalScrollBar()->value();
        const int bottom = scrollY + viewport()->height() + kBuildMargin;
        m_placedFirst = m_placedEnd = rowAt(std::max(0, scrollY - kBuildMargin));
        for (int i = m_placedFirst; i < m_rows.size() && m_offsets[i] < bottom; ++i) {
            m_placedEnd = i + 1;
            QWidget* widget = widgetFor(i);
            if (!widget)
                continue;
            const Row& row = m_rows[i];
            // Offsets count from the top of the content, while geometry counts from the viewport:
            // a row at 1200 with a scroll position of 1000 is placed at 200.
            const int top = m_offsets[i] - scrollY;
            if (row.kind == Row::Kind::card) {
                widget->setGeometry(cardSideInset, top, m_layoutWidth - 2 * cardSideInset,
                                    row.height - cardBottomInset);
                // The layout counter serves as a clock for evictCards(): the lower the value, the
                // longer the card has been out of sight.
                m_cards[row.entry].lastShown = m_layoutCount;
            } else {
                widget->setGeometry(0, top, m_layoutWidth, row.height);
            }
            shown.insert(widget);
        }
    }
    for (QWidget* widget : std::as_const(m_shown)) {
        if (widget && !shown.contains(widget))
            widget->hide();
    }
    // Shown last, when the geometry is already set, so a widget does not appear at an old place
    // first.
    for (QWidget* widget : std::as_const(shown)) {
        if (widget->isHidden()) {
            widget->show();
        }
    }
    m_shown = shown;
}

void JournalTimelineView::evictCards() {
    // m_shown also holds headers, so this number is never above that of the hidden cards. With 100
    // cards and 12 shown widgets, 10 of them cards, spare is 88, hidden has 90 entries and drop is
    // 10. Passing this check therefore means drop is above zero.
    const qsizetype spare = m_cards.size() - m_shown.size();
    if (spare <= kSpareCards)
        return;
    QList<QPair<quint64, JournalEntry*>> hidden;
    for (auto card = m_cards.cbegin(); card != m_cards.cend(); ++card) {
        if (!card->widget || !m_shown.contains(card->widget))
            hidden.append({card->lastShown, card.key()});
    }
    // Pairs sort by lastShown first, which puts the cards unseen for longest at the front, where
    // they are dropped.
    std::sort(hidden.begin(), hidden.end());
    const qsizetype drop = hidden.size() - kSpareCards;
    for (qsizetype i = 0; i < drop; ++i) {
        const BuiltCard card = m_cards.take(hidden[i].second);
        if (card.widget)
            card.widget->deleteLater();
    }
    // Their rows keep the measured height; a card made again is measured again.
}

void JournalTimelineView::updateScrollRange() {
    ensureOffsets();
    const int content = m_offsets.isEmpty() ? 0 : m_offsets.last();
    // Content 2000 high with a bottomPadding of 20 in a viewport of 600 would scroll up to 1420.
    // Content that fits gives 0, never a negative range.
    const int maximum = std::max(0, content + bottomPadding - viewport()->height());
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    if (bar->maximum() != maximum) {
        // A shorter range can move the scroll value, which calls scrollContentsBy(). The flag
        // marks that as the view's own move, so a running animation goes on; the old value is
        // restored because these calls can nest.
        const bool wasSetting = m_settingScroll;
        m_settingScroll = true;
        bar->setRange(0, maximum);
        m_settingScroll = wasSetting;
    }
}

void JournalTimelineView::setScrollValue(int value) {
    const bool wasSetting = m_settingScroll;
    m_settingScroll = true;
    verticalScrollBar()->setValue(value);
    m_settingScroll = wasSetting;
    // An unchanged value triggers no scrollContentsBy(), so the layout is requested here as well.
    // During relayout() it is skipped, as the rows are placed at the end anyway.
    if (!m_inLayout)
        relayout();
}

// Gives the scroll position that brings a day's header to the top, or -1 for an unknown day. A day
// close to the end cannot reach the top, so the result is limited to the scroll bar's maximum.
int JournalTimelineView::targetOffset(const QString& key) {
    const auto row = m_headerRows.constFind(key);
    if (row == m_headerRows.cend())
        return -1;
    ensureOffsets();
    return std::min(m_offsets[*row], verticalScrollBar()->maximum());
}

// Returns false, and leaves the position and any running scroll alone, when the day has no header
// row.
bool JournalTimelineView::scrollToDay(const QString& key, bool animated) {
    if (!m_headerRows.contains(key))
        return false;
    m_scrollAnimation->stop();
    m_scrollTargetKey = key;
    m_scrollStart = verticalScrollBar()->value();
    if (animated && isVisible()) {
        m_scrollAnimation->start();
    } else {
        // Twice: rows built at the first target replace their estimates.
        for (int i = 0; i < 3; ++i)
            setScrollValue(targetOffset(key));
        m_scrollTargetKey.clear();
    }
    return true;
}

// Scrolls just far enough to bring a part of a card into view, for instance after the card has
// grown. Does nothing for a widget that is not inside the viewport.
void JournalTimelineView::reveal(QWidget* part) {
    if (!part || !isVisible())
        return;
    // Climbs to the direct child of the viewport, which is the card or other row widget that holds
    // the part.
    QWidget* row = part;
    while (row && row->parentWidget() != viewport())
        row = row->parentWidget();
    if (!row)
        return;
    // The card's height may have changed without the LayoutRequest having arrived yet, so it is
    // measured again right away.
    for (int i = m_placedFirst; i < m_placedEnd && i < m_rows.size(); ++i) {
        if (m_rows[i].kind == Row::Kind::card && cardFor(m_rows[i].entry) == row)
            m_rows[i].measured = false;
    }
    relayout();
    // The card has its new height; its parts take their places now, not at
    // the next turn of the event loop.
    QList<QLayout*> layouts;
    // Collected with the outermost layout first, because an inner layout can place its items only
    // once its own widget has its size.
    for (QWidget* widget = part; widget != viewport(); widget = widget->parentWidget()) {
        if (widget->layout())
            layouts.prepend(widget->layout());
    }
    for (QLayout* layout : std::as_const(layouts))
        layout->activate();
    const QRect area(part->mapTo(viewport(), QPoint(0, 0)), part->size());
    // In a viewport of 600, a part at top 500 and 150 high gives below = 649 + 1 + 12 - 600 = 62,
    // so the view scrolls down by 62. A part at top 100 and 700 high gives 212, but the move is
    // limited to 100 - 12 = 88 so that its top stays in view. A part at top -30 gives above = 42,
    // and the view scrolls up by that much.
    const int below = area.bottom() + 1 + kRevealMargin - viewport()->height();
    const int above = kRevealMargin - area.top();
    if (below > 0)
        setScrollValue(verticalScrollBar()->value() + std::min(below, std::max(0, -above)));
    else if (above > 0)
        setScrollValue(verticalScrollBar()->value() - above);
}

bool JournalTimelineView::isScrolling() const {
    return m_scrollAnimation->state() == QAbstractAnimation::Running;
}

void JournalTimelineView::finishScrolling() {
    if (!isScrolling())
        return;
    const QString key = m_scrollTargetKey;
    // An early stop() emits no finished signal, so the jump to the target is done by hand. It is
    // repeated because building rows there can change the heights above the target and so move it.
    m_scrollAnimation->stop();
    for (int i = 0; i < 3; ++i)
        setScrollValue(targetOffset(key));
    m_scrollTargetKey.clear();
}

QStringList JournalTimelineView::dayKeys() const {
    QStringList keys;
    for (const Row& row : m_rows) {
        if (row.kind == Row::Kind::header)
            keys << row.key;
    }
    return keys;
}

JournalDayHeader* JournalTimelineView::dayHeader(const QString& key) const {
    return m_headers.value(key);
}

// Lists cards in row order that touch the viewport itself. Cards placed in the build margin are in
// m_shown too, so the geometry check is needed to leave them out.
QList<QWidget*> JournalTimelineView::visibleCards() const {
    QList<QWidget*> cards;
    for (const Row& row : m_rows) {
        if (row.kind != Row::Kind::card)
            continue;
        QWidget* widget = m_cards.value(row.entry).widget;
        if (widget && m_shown.contains(widget) && widget->geometry().bottom() >= 0 &&
            widget->geometry().top() < viewport()->height())
            cards << widget;
    }
    return cards;
}

QList<JournalEntry*> JournalTimelineView::visibleEntries() const {
    QList<JournalEntry*> entries;
    for (const Row& row : m_rows) {
        if (row.kind != Row::Kind::card)
            continue;
        QWidget* widget = m_cards.value(row.entry).widget;
        if (widget && m_shown.contains(widget) && widget->geometry().bottom() >= 0 &&
            widget->geometry().top() < viewport()->height())
            entries << row.entry;
    }
    return entries;
}

QWidget* JournalTimelineView::cardFor(JournalEntry* entry) const {
    return m_cards.value(entry).widget;
}

int JournalTimelineView::builtCardCount() const {
    int count = 0;
    for (const BuiltCard& card : m_cards) {
        if (card.widget)
            ++count;
    }
    return count;
}

// Gives the header's true offset in the content, not limited to the scroll range as in
// targetOffset(), or -1 for an unknown day.
int JournalTimelineView::dayHeaderOffset(const QString& key) {
    const auto row = m_headerRows.constFind(key);
    if (row == m_headerRows.cend())
        return -1;
    ensureOffsets();
    return m_offsets[*row];
}

int JournalTimelineView::contentHeight() {
    ensureOffsets();
    return m_offsets.isEmpty() ? 0 : m_offsets.last();
}

// In a light theme the backdrop fades from the theme's background to white; in a dark one both
// ends are the same colour. It spans the viewport, so it stays still while the rows move.
void JournalTimelineView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QColor top = m_theme.background();
    const QColor bottom = m_theme.isDark() ? top : QColor(Qt::white);
    QLinearGradient gradient(0, 0, 0, viewport()->height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(viewport()->rect(), gradient);
}

void JournalTimelineView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void JournalTimelineView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    relayout();
}

// Called when the scroll bar's value changes. A change not marked by m_settingScroll comes from
// outside the view's own code, such as a wheel or drag, and ends a running jump so that the two do
// not fight.
void JournalTimelineView::scrollContentsBy(int, int) {
    // The rows are placed by hand; moving them is a layout, not a blit.
    if (!m_settingScroll)
        m_scrollAnimation->stop();
    if (!m_inLayout)
        relayout();
}

// Merges many requests into one layout at the next turn of the event loop, which also keeps
// relayout() out of the middle of a card's own update.
void JournalTimelineView::scheduleRelayout() {
    if (m_relayoutPending)
        return;
    m_relayoutPending = true;
    QMetaObject::invokeMethod(this, &JournalTimelineView::relayout, Qt::QueuedConnection);
}

bool JournalTimelineView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    // Qt posts this event to the parent when a child's size hint changes. The viewport has no
    // layout to handle it, so the placed rows are marked for measuring here.
    case QEvent::LayoutRequest:
        // A card's content changed its height: measure what is placed again.
        for (int i = m_placedFirst; i < m_placedEnd && i < m_rows.size(); ++i) {
            if (m_rows[i].kind != Row::Kind::header)
                m_rows[i].measured = false;
        }
        scheduleRelayout();
        return true;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}
