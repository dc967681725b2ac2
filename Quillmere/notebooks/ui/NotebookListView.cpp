/*
 * Builds and runs a black screen of notebook cards, with theme dots above and page dots and an add
 * button below. The query supplies the list: its change signal runs reload(), which makes the
 * cards in the order of m_shown, so a card's index is also an index into m_shown. Taps, drags and
 * finished flows change m_carousel first and then call moveCarousel(), which animates the cards
 * and the page dots to the new state. Theme changes take their own path through themeDidChange().
 * The constructor has to build every part before the first reload() and applyTheme(), which use
 * the parts without checking them.
 */
#include "notebooks/ui/NotebookListView.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "notebooks/NotebookSelection.h"
#include "notebooks/NotebookSummary.h"
#include "notebooks/ui/NotebookCarouselView.h"
#include "notebooks/ui/NotebookFlows.h"
#include "platform/Haptics.h"
#include "platform/LocaleDates.h"
#include "platform/style/Spring.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/painted/PaintedButton.h"
#include "platform/ui/painted/PaintedView.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SymbolButton.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "theme/ThemeManager.h"

namespace {

const Spring kThemeDotSpring{0.3, 0.6};
const Spring kPageDotSpring{0.3, 0.825};
constexpr int kAppearDurationMs = 600;

constexpr int kThemeDotDiameter = 16;
constexpr int kThemeDotSpacing = 8;
// Each dot's widget leaves room for the dot grown to 1.15 with its ring.
constexpr int kThemeDotWidget = 20;

constexpr double kPageDotSpacing = 6;
constexpr double kPageDotSmall = 6;
constexpr double kPageDotLarge = 8;

constexpr int kAddButtonDiameter = 46;
constexpr double kAddShadowRadius = 6;
constexpr double kAddShadowOffset = 3;
// The add button's widget holds its shadow; the foot's spacing and padding
// count from the circle itself.
constexpr int kAddShadowMargin = int(kAddShadowRadius * 1.5 + kAddShadowOffset);
constexpr int kFootSpacing = 16;
constexpr int kFootBottomPadding = 24;

constexpr double kEmptySymbolRise = 20;

QString colorStyle(const QColor& color) {
    return QStringLiteral("color: %1;").arg(Painting::cssColor(color));
}

} // namespace

// Takes over the query, but only borrows the selection, which must outlive this screen. The theme
// manager may be null: then no dot is marked as current, and a default AppTheme colours the add
// button.
NotebookListView::NotebookListView(NotebookSelection* selectedNotebook,
                                   std::unique_ptr<Query<Notebook>> notebooks,
                                   const Environment& environment, QWidget* parent)
    : QWidget(parent), m_selection(selectedNotebook), m_notebooks(std::move(notebooks)),
      m_environment(environment) {
    setObjectName(QStringLiteral("notebookListView"));
    // The backdrop is black whatever the theme.
    QPalette backdrop = palette();
    backdrop.setColor(QPalette::Window, Qt::black);
    setPalette(backdrop);
    // A child widget does not paint its palette's Window colour by itself, so without this the
    // black would not show when the screen sits inside another widget.
    setAutoFillBackground(true);

    m_flows = new NotebookFlows(this, m_environment.modelContext,
                                {[this] { return m_shown.size(); },
                                 [this](Notebook* created, qsizetype position) {
                                     // The state has to hold the new index before moveCarousel()
                                     // reads it. With three notebooks shown, the new one gets
                                     // position 3, the place after the last, since indexes start
                                     // at 0.
                                     m_carousel.notebookCreated(int(position));
                                     moveCarousel();
                                     m_selection->set(created);
                                 },
                                 [this](Notebook*) {
                                     // Counted before the delete, because reload() may already
                                     // have shortened m_shown when the returned function runs.
                                     // With three notebooks the state is told 3 either way, and a
                                     // failed delete leaves the carousel where it was.
                                     const qsizetype countBefore = m_shown.size();
                                     return [this, countBefore](bool deleted) {
                                         if (!deleted)
                                             return;
                                         m_carousel.notebookDeleted(int(countBefore));
                                         moveCarousel();
                                     };
                                 }});

    // The view works on this screen's own m_carousel through the pointer, which is why
    // moveCarousel() passes it no index.
    m_carouselView = new NotebookCarouselView(&m_carousel, this);
    connect(m_carouselView, &NotebookCarouselView::cardTapped, this, &NotebookListView::tapCard);
    connect(m_carouselView, &NotebookCarouselView::dragEnded, this, &NotebookListView::endDrag);
    connect(m_carouselView, &NotebookCarouselView::editTapped, this,
            [this](int index) { m_flows->presentEditSheet(shownNotebook(index)); });
    connect(m_carouselView, &NotebookCarouselView::deleteTapped, this, [this](int index) {
        // An index outside the list gives null, and then there is neither an alert nor a warning
        // haptic.
        if (Notebook* notebook = shownNotebook(index)) {
            m_flows->presentDeleteAlert(notebook);
            Haptics::notificationOccurred(Haptics::NotificationType::warning);
        }
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    // This stretch and the equal one before the foot share the spare height, which keeps the
    // middle part centred between header and foot. The empty state and the carousel both stand in
    // the layout, but reload() shows one at a time and a hidden widget takes no room.
    layout->addStretch(1);
    layout->addWidget(makeEmptyState(), 0, Qt::AlignHCenter);
    layout->addWidget(m_carouselView);
    layout->addStretch(1);
    layout->addWidget(makeFoot());

    connect(m_notebooks.get(), &QueryBase::changed, this, &NotebookListView::reload);
    if (m_environment.themeManager)
        connect(m_environment.themeManager, &ThemeManager::currentChanged, this,
                &NotebookListView::themeDidChange);
    // The first fill is done by hand, since the signal only tells of later changes. It needs the
    // count label, carousel, empty state and page dots made above.
    reload();
    applyTheme();
}

NotebookListView::~NotebookListView() = default;

QWidget* NotebookListView::makeHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));

    auto* title = new QLabel(QStringLiteral("Journal"), header);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(Fonts::system(Fonts::pixelSize(TextStyle::title3), QFont::Bold));
    title->setStyleSheet(colorStyle(Qt::white));

    m_countLabel = new QLabel(header);
    m_countLabel->setObjectName(QStringLiteral("notebookCount"));
    m_countLabel->setTextFormat(Qt::PlainText);
    m_countLabel->setFont(Fonts::font(TextStyle::caption2));
    m_countLabel->setStyleSheet(colorStyle(Painting::withOpacity(Qt::white, 0.4)));

    auto* titles = new QVBoxLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(2);
    titles->addWidget(title);
    titles->addWidget(m_countLabel);

    auto* dots = new QHBoxLayout;
    dots->setContentsMargins(0, 0, 0, 0);
    // Each dot's widget is 4 wider than the dot at rest, 2 on either side. A layout spacing of 8 -
    // 4 = 4 therefore leaves 2 + 4 + 2 = 8 between the circles themselves.
    dots->setSpacing(kThemeDotSpacing - (kThemeDotWidget - kThemeDotDiameter));
    const QList<AppTheme> themes = AppTheme::allCases();
    // Must run in theme order from 0: makeThemeDot() appends to the lists that are later read by
    // theme index.
    for (int i = 0; i < themes.size(); ++i)
        dots->addWidget(makeThemeDot(i));

    auto* layout = new QHBoxLayout(header);
    // 20 from both edges to the title and to the last dot itself.
    layout->setContentsMargins(20, 12, 20 - (kThemeDotWidget - kThemeDotDiameter) / 2, 0);
    layout->addLayout(titles);
    layout->addStretch(1);
    layout->addLayout(dots);
    return header;
}

// Makes one dot and appends its selection value, animation and button to three parallel lists. The
// dot paints itself from m_dotSelection, which the animation writes, so nothing else has to tell
// it how to look.
PaintedButton* NotebookListView::makeThemeDot(int themeIndex) {
    const AppTheme theme = AppTheme::allCases().at(themeIndex);
    const bool current =
        m_environment.themeManager && m_environment.themeManager->current() == theme;
    // The starting value is set outright, so the current theme's dot is marked from the first
    // paint without an animation.
    m_dotSelection << (current ? 1.0 : 0.0);
    auto* dot = new PaintedButton(
        QSize(kThemeDotWidget, kThemeDotWidget),
        [this, themeIndex, theme](QPainter& painter, const QRectF& area, const PaintedButton&) {
            const double selection = m_dotSelection.at(themeIndex);
            // The radius is 8 at selection 0, 8.6 at 0.5 and 9.2 at 1.
            const double radius = kThemeDotDiameter / 2.0 * (1 + 0.15 * selection);
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme.accent());
            painter.drawEllipse(area.center(), radius, radius);
            // Near 0 the ring is left out altogether. The opacity is clamped because a spring can
            // run past its ends, while the radius and the ring's width may follow it there.
            if (selection > 0.01) {
                painter.setBrush(Qt::NoBrush);
                painter.setPen(
                    QPen(Painting::withOpacity(Qt::white, std::clamp(selection, 0.0, 1.0)),
                         1.5 * (1 + 0.15 * selection)));
                painter.drawEllipse(area.center(), radius, radius);
            }
        },
        this);
    dot->setObjectName(QStringLiteral("themeDot_") + theme.rawValue());
    dot->setToolTip(theme.displayName());
    // The click only sets the theme. The dots move when the manager's currentChanged signal
    // reaches themeDidChange(), so a theme changed elsewhere marks its dot in the same way.
    connect(dot, &PaintedButton::clicked, this, [this, theme] {
        if (m_environment.themeManager)
            m_environment.themeManager->setCurrent(theme);
        Haptics::impactOccurred(Haptics::ImpactStyle::light);
    });
    auto* animation = new SpringAnimation(kThemeDotSpring, this);
    connect(animation, &QVariantAnimation::valueChanged, dot,
            [this, themeIndex, dot](const QVariant& v) {
                m_dotSelection[themeIndex] = v.toDouble();
                dot->update();
            });
    m_dotAnimations << animation;
    m_themeDots << dot;
    return dot;
}

QWidget* NotebookListView::makeEmptyState() {
    const int symbolSide = SystemSymbols::pixelSizeForFont(36);
    auto* title = new QLabel(QStringLiteral("还没有笔记本"));
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(Fonts::font(TextStyle::subheadline));
    title->setStyleSheet(colorStyle(Painting::withOpacity(Qt::white, 0.5)));
    auto* hint = new QLabel(QStringLiteral("点击下方按钮创建第一个"));
    hint->setObjectName(QStringLiteral("emptyHint"));
    hint->setTextFormat(Qt::PlainText);
    hint->setAlignment(Qt::AlignCenter);
    hint->setFont(Fonts::font(TextStyle::caption));
    hint->setStyleSheet(colorStyle(Painting::withOpacity(Qt::white, 0.3)));

    // The container has a set size, so its height is added up from the symbol, the two texts and
    // two gaps of 12.
    const int height =
        symbolSide + 12 + title->sizeHint().height() + 12 + hint->sizeHint().height();
    // The symbol is drawn by the container so that, on its way up, it may
    // pass over the texts below it as the layout leaves it in place.
    auto* state = new PaintedView(
        QSize(300, height),
        [this, symbolSide](QPainter& painter, const QRectF& area) {
            const double progress = m_emptySymbolProgress;
            if (progress <= 0)
                return;
            painter.setOpacity(std::clamp(progress, 0.0, 1.0));
            // At progress 0.25 the symbol is 15 below its final place at a quarter of its opacity;
            // at 1 it stands at the container's top edge.
            const QPointF topLeft(area.center().x() - symbolSide / 2.0,
                                  kEmptySymbolRise * (1 - progress));
            painter.drawPixmap(
                topLeft, SystemSymbols::pixmap(QStringLiteral("book.closed.fill"),
                                               Painting::withOpacity(Qt::white, 0.2), symbolSide,
                                               painter.device()->devicePixelRatioF()));
        },
        this);
    state->setObjectName(QStringLiteral("emptyState"));
    auto* layout = new QVBoxLayout(state);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addSpacing(symbolSide);
    layout->addWidget(title);
    layout->addWidget(hint);
    title->setParent(state);
    hint->setParent(state);

    m_emptyState = state;
    // Only prepared here; showEvent() starts it. Until its first value arrives the progress is 0
    // and the symbol is not drawn.
    m_appearAnimation = new QVariantAnimation(this);
    m_appearAnimation->setDuration(kAppearDurationMs);
    m_appearAnimation->setEasingCurve(easeOutCurve());
    m_appearAnimation->setStartValue(0.0);
    m_appearAnimation->setEndValue(1.0);
    connect(m_appearAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_emptySymbolProgress = v.toDouble();
        m_emptyState->update();
    });
    return state;
}

// Makes the page dots and the add button. The dots are painted from m_shown and
// m_indicatorPosition, a fractional page number that the spring moves, so they grow and shrink
// smoothly between pages.
QWidget* NotebookListView::makeFoot() {
    auto* foot = new QWidget(this);
    foot->setObjectName(QStringLiteral("foot"));

    m_pageIndicator = new PaintedView(
        QSize(1, int(kPageDotLarge)),
        [this](QPainter& painter, const QRectF& area) {
            const int count = int(m_shown.size());
            QList<double> diameters;
            double total = kPageDotSpacing * (count - 1);
            for (int i = 0; i < count; ++i) {
                // Nearness falls from 1 on the current page to 0 one page away. At position 1.25,
                // dot 1 has 0.75 and is 7.5 wide, dot 2 has 0.25 and is 6.5 wide. Together they
                // make 14, the same as 8 + 6 at rest, so the row keeps its width while moving.
                const double nearness = std::clamp(1 - std::abs(i - m_indicatorPosition), 0.0, 1.0);
                diameters << kPageDotSmall + (kPageDotLarge - kPageDotSmall) * nearness;
                total += diameters.last();
            }
            double x = area.center().x() - total / 2;
            painter.setPen(Qt::NoPen);
            for (int i = 0; i < count; ++i) {
                // Gets the nearness back from the diameter: 7.5 gives 0.75, and so an opacity of
                // 0.3 + 0.7 × 0.75 = 0.825.
                const double nearness =
                    (diameters[i] - kPageDotSmall) / (kPageDotLarge - kPageDotSmall);
                painter.setBrush(Painting::withOpacity(Qt::white, 0.3 + 0.7 * nearness));
                painter.drawEllipse(QPointF(x + diameters[i] / 2, area.center().y()),
                                    diameters[i] / 2, diameters[i] / 2);
                x += diameters[i] + kPageDotSpacing;
            }
        },
        foot);
    m_pageIndicator->setObjectName(QStringLiteral("pageIndicator"));
    m_indicatorAnimation = new SpringAnimation(kPageDotSpring, this);
    connect(m_indicatorAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) {
                m_indicatorPosition = v.toDouble();
                m_pageIndicator->update();
            });

    m_addButton = new SymbolButton(QStringLiteral("plus"), foot);
    m_addButton->setObjectName(QStringLiteral("addButton"));
    m_addButton->setSymbolPointSize(Fonts::pixelSize(TextStyle::body));
    m_addButton->setSymbolWeight(1.3);
    m_addButton->setColor(Qt::white);
    m_addButton->setContentPadding(0);
    connect(m_addButton, &SymbolButton::clicked, this, [this] {
        m_flows->presentCreateSheet();
        Haptics::impactOccurred(Haptics::ImpactStyle::light);
    });

    auto* layout = new QVBoxLayout(foot);
    // The button's widget reaches kAddShadowMargin = int(6 × 1.5 + 3) = 12 beyond the circle.
    // Taking that off leaves a bottom margin of 24 - 12 = 12 here and a spacing of 16 - 12 = 4
    // below, so the circle itself keeps the full distances.
    layout->setContentsMargins(0, 0, 0, kFootBottomPadding - kAddShadowMargin);
    layout->setSpacing(kFootSpacing - kAddShadowMargin);
    layout->addWidget(m_pageIndicator, 0, Qt::AlignHCenter);
    layout->addWidget(m_addButton, 0, Qt::AlignHCenter);
    return foot;
}

// Replaces the whole list and all cards, then sizes the parts that depend on the count. It does
// not move the carousel; that is left to the flows, taps and drags.
void NotebookListView::reload() {
    m_shown = m_notebooks->results();
    m_countLabel->setText(QLocale().toString(qlonglong(m_shown.size())) +
                          QStringLiteral(" 个笔记本"));

    QList<NotebookCarouselView::Card> cards;
    cards.reserve(m_shown.size());
    for (const Notebook* notebook : std::as_const(m_shown)) {
        NotebookCarouselView::Card card;
        card.name = notebook->name();
        card.colorHex = notebook->colorHex();
        card.icon = notebook->icon();
        card.entryCount = NotebookSummary::entryCount(*notebook);
        // A notebook without entries has no newest one, and its card keeps the default preview.
        if (const JournalEntry* newest = NotebookSummary::newestEntry(*notebook))
            card.preview = NotebookSummary::leadingCharacters(newest->text());
        card.date = LocaleDates::abbreviatedDate(notebook->createdAt());
        cards << card;
    }
    m_carouselView->setCards(cards);

    const bool empty = m_shown.isEmpty();
    m_emptyState->setVisible(empty);
    m_carouselView->setVisible(!empty);
    const int count = int(m_shown.size());
    // A single page needs no dots, and neither does an empty list.
    m_pageIndicator->setVisible(count >= 2);
    // Room for all dots small, one of them grown by 2, and the gaps, plus 2 to spare. Three
    // notebooks give 18 + 2 + 12 + 2 = 34. The max keeps the gaps from turning negative for an
    // empty list.
    m_pageIndicator->setPreferredSize(
        QSize(int(std::ceil(count * kPageDotSmall + (kPageDotLarge - kPageDotSmall) +
                            kPageDotSpacing * std::max(count - 1, 0))) +
                  2,
              int(kPageDotLarge)));
    m_pageIndicator->update();
}

void NotebookListView::applyTheme() {
    const AppTheme theme =
        m_environment.themeManager ? m_environment.themeManager->current() : AppTheme();
    m_addButton->setCircle(theme.accent(), kAddButtonDiameter);
    m_addButton->setShadow(Painting::withOpacity(theme.accent(), 0.3), kAddShadowRadius,
                           QPointF(0, kAddShadowOffset));
}

// Connected only when there is a theme manager, so it is used here without a check.
void NotebookListView::themeDidChange() {
    const AppTheme current = m_environment.themeManager->current();
    const QList<AppTheme> themes = AppTheme::allCases();
    // Starts from the value each dot has now, so a second change in mid-animation carries on from
    // there instead of jumping.
    for (int i = 0; i < themes.size(); ++i)
        m_dotAnimations[i]->animateTo(m_dotSelection[i], themes[i] == current ? 1.0 : 0.0);
    applyTheme();
}

void NotebookListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first showing plays the rise. It runs even while notebooks hide the empty state, so
    // if the list becomes empty later, the symbol is already in place.
    if (m_appeared)
        return;
    m_appeared = true;
    m_appearAnimation->start();
}

// Turns a card index into its notebook, or null outside the list: with three notebooks, 0 to 2 are
// valid.
Notebook* NotebookListView::shownNotebook(int index) const {
    return index >= 0 && index < m_shown.size() ? m_shown[index] : nullptr;
}

// Call it after m_carousel has changed, never before, since both animations take their target from
// that state. The page dots set out from where they are now, even in mid-animation.
void NotebookListView::moveCarousel() {
    m_carouselView->animateToState();
    m_indicatorAnimation->animateTo(m_indicatorPosition, double(m_carousel.currentIndex()));
}

// The state decides what the tap means. Opening a notebook leaves the carousel still, so that
// branch returns before the move and its haptic.
void NotebookListView::tapCard(int index) {
    const NotebookCarouselState::TapResult result = m_carousel.tapCard(index);
    if (result.opensNotebook) {
        Haptics::impactOccurred(Haptics::ImpactStyle::light);
        m_selection->set(shownNotebook(index));
        return;
    }
    moveCarousel();
    Haptics::selectionChanged();
}

void NotebookListView::endDrag(double translation) {
    const auto feedback = m_carousel.dragEnded(translation, int(m_shown.size()));
    // Runs whatever the feedback says, so the cards are brought to the state's position after
    // every drag; only a selection feedback adds the haptic.
    moveCarousel();
    if (feedback == NotebookCarouselState::Feedback::selection)
        Haptics::selectionChanged();
}
