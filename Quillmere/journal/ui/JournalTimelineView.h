#pragma once

#include <functional>

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>

#include "journal/JournalEntryLists.h"
#include "theme/AppTheme.h"

class JournalDayHeader;
class JournalEntry;
class QVariantAnimation;

// The scrolling timeline of the journal: an empty state, then each day's
// header followed by its entry cards. It is built lazily: only the rows near
// the visible area get widgets (cards are made by the factory the screen
// hands in), rows not yet built count with an estimated height, and a card
// scrolled far away is eventually let go, so a journal of ten thousand
// entries opens and filters as fast as a short one. Measured rows keep the
// view's first visible row in place, so the content never jumps.
class JournalTimelineView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using CardFactory = std::function<QWidget*(JournalEntry* entry, int entryIndex)>;
    enum class EmptyState { none, noEntries, noMatches };

    explicit JournalTimelineView(CardFactory makeCard, QWidget* parent = nullptr);
    ~JournalTimelineView() override;

    void setTheme(const AppTheme& theme);
    // What the timeline lists. Cards already made for an entry are reused;
    // the scroll offset stays where it is.
    void setContent(EmptyState emptyState, const QList<JournalDaySection>& sections);
    // Lets every card go, so the next layout makes them anew.
    void rebuildCards();
    // Every card made so far (shown or kept for later), to restyle in place.
    QList<QWidget*> builtCards() const;
    // Scrolls the header of the day `key` to the top; false, and no move,
    // when no section has that key.
    bool scrollToDay(const QString& key, bool animated = true);
    bool isScrolling() const;
    // Scrolls the least that shows `part`, a widget inside one of the cards,
    // whole: the card is measured again first, as it may just have grown.
    void reveal(QWidget* part);
    // Ends a running scroll animation at its target.
    void finishScrolling();

    EmptyState emptyState() const { return m_emptyState; }
    QWidget* emptyStateView() const { return m_emptyView; }
    QStringList dayKeys() const;
    JournalDayHeader* dayHeader(const QString& key) const;
    // The cards on screen now, top to bottom, and the entries they show.
    QList<QWidget*> visibleCards() const;
    QList<JournalEntry*> visibleEntries() const;
    // The card made for `entry`, if any is alive.
    QWidget* cardFor(JournalEntry* entry) const;
    int builtCardCount() const;
    // The content's top edge of a day header, in content coordinates.
    int dayHeaderOffset(const QString& key);
    int contentHeight();

    static constexpr int cardSideInset = 16;
    static constexpr int cardBottomInset = 4;
    static constexpr int bottomPadding = 40;

signals:
    // A tap on the timeline, on its background or on a card, that no control
    // inside took.
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Row {
        enum class Kind { empty, header, card };
        Kind kind = Kind::card;
        QString key;
        JournalEntry* entry = nullptr;
        int entryIndex = 0;
        int height = 0;
        bool measured = false;
    };
    struct BuiltCard {
        QPointer<QWidget> widget;
        quint64 lastShown = 0;
    };

    void relayout();
    void ensureOffsets();
    int rowAt(int y);
    QWidget* widgetFor(int row);
    QWidget* makeEmptyView(EmptyState state);
    int measure(const Row& row, QWidget* widget) const;
    void placeWidgets();
    void evictCards();
    void updateScrollRange();
    void setScrollValue(int value);
    void scheduleRelayout();
    void applyThemeTo(QWidget* widget);
    int targetOffset(const QString& key);

    CardFactory m_makeCard;
    AppTheme m_theme;
    EmptyState m_emptyState = EmptyState::none;
    QPointer<QWidget> m_emptyView;
    QVector<Row> m_rows;
    QVector<int> m_offsets; // top of each row, then the content's end
    bool m_offsetsValid = false;
    QHash<QString, int> m_headerRows;
    QHash<JournalEntry*, BuiltCard> m_cards;
    QHash<QString, QPointer<JournalDayHeader>> m_headers;
    QHash<JournalEntry*, int> m_cardHeights; // measured at m_layoutWidth
    QSet<QWidget*> m_shown;
    int m_placedFirst = 0; // rows [first, end) have their widgets placed
    int m_placedEnd = 0;
    int m_layoutWidth = -1;
    quint64 m_layoutCount = 0;
    bool m_inLayout = false;
    bool m_relayoutPending = false;
    bool m_settingScroll = false;

    QVariantAnimation* m_scrollAnimation;
    QString m_scrollTargetKey;
    int m_scrollStart = 0;

    int m_pressScrollValue = 0;
};
