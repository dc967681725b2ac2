/*
 * Shows a notebook's tile, name and entry count between a back button and a group of action
 * buttons, with a date button on a second row. The constructor creates the widgets and forwards
 * each button's click as a signal of its own. Data then comes in through separate setters: the
 * notebook, whose change signals lead back to updateNotebook(), the count, the search state, and
 * the theme with the text size. Sizes and colours are applied together in applyAppearance(), which
 * runs once with default values before an owner supplies real ones.
 */
#include "journal/ui/JournalHeaderView.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "journal/JournalDates.h"
#include "models/Notebook.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/painted/PaintedView.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SymbolButton.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "platform/ui/painted/WrappingLabel.h"
#include "theme/HexColor.h"

namespace {

constexpr double kTileCornerRadius = 5;
constexpr double kMediumWeight = 1.15;
constexpr int kTitleMaxLines = 2;

// Starts each header button with the same padding and an object name. Symbol size and colour are
// left to applyAppearance(), as they depend on the text size and the theme.
SymbolButton* headerButton(const QString& symbol, const QString& name, QWidget* parent) {
    auto* button = new SymbolButton(symbol, parent);
    button->setObjectName(name);
    button->setContentPadding(2);
    return button;
}

// Colours a label through its palette, so no style sheet is needed for it.
void setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

JournalHeaderView::JournalHeaderView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("journalHeader"));

    m_backButton = headerButton(QStringLiteral("chevron.left"), QStringLiteral("backButton"), this);
    m_backButton->setToolTip(QStringLiteral("返回"));
    m_backButton->setSymbolWeight(kMediumWeight);
    connect(m_backButton, &SymbolButton::clicked, this, &JournalHeaderView::backClicked);

    // The painter callback reads m_tileColor, m_tileSymbol and m_level each time it runs. Changing
    // one of them therefore needs no new tile, just an update() on the existing one. It captures
    // this, which is sound because the tile is a child of the header and dies with it.
    m_tile = new PaintedView(QSize(26, 26), [this](QPainter& painter, const QRectF& area) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(area, kTileCornerRadius, kTileCornerRadius);
        painter.fillPath(shape, m_tileColor);
        const double pointSize = m_level.scaled(12);
        const int side = SystemSymbols::pixelSizeForFont(pointSize);
        // The pixmap is requested for the screen's pixel ratio, while side stays in logical pixels
        // for placing it. In an area 24 wide, a glyph with side 14 starts at 12 - 7 = 5.
        const QPixmap glyph = SystemSymbols::pixmap(m_tileSymbol, Qt::white, side,
                                                    painter.device()->devicePixelRatioF());
        painter.drawPixmap(QPointF(area.center().x() - side / 2.0, area.center().y() - side / 2.0),
                           glyph);
    });
    m_tile->setParent(this);
    m_tile->setObjectName(QStringLiteral("notebookTile"));

    // A name too wide for its room goes on to a second line rather than
    // being cut after a word or two at large text sizes.
    auto* name = new WrappingLabel(this);
    name->setMaxLines(kTitleMaxLines);
    // The member is a plain QLabel pointer, so the line limit has to be set through the local
    // variable first.
    m_name = name;
    m_name->setObjectName(QStringLiteral("journalTitle"));

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("entryCount"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setAlignment(Qt::AlignCenter);

    m_searchButton =
        headerButton(QStringLiteral("magnifyingglass"), QStringLiteral("searchButton"), this);
    m_searchButton->setToolTip(QStringLiteral("搜索"));
    connect(m_searchButton, &SymbolButton::clicked, this, &JournalHeaderView::searchClicked);
    m_feedbackButton = headerButton(QStringLiteral("exclamationmark.bubble"),
                                    QStringLiteral("feedbackButton"), this);
    m_feedbackButton->setToolTip(QStringLiteral("反馈"));
    connect(m_feedbackButton, &SymbolButton::clicked, this, &JournalHeaderView::feedbackClicked);
    m_aiButton = headerButton(QStringLiteral("sparkles"), QStringLiteral("aiButton"), this);
    m_aiButton->setToolTip(QStringLiteral("AI 对话"));
    connect(m_aiButton, &SymbolButton::clicked, this, &JournalHeaderView::aiClicked);
    m_settingsButton =
        headerButton(QStringLiteral("gearshape"), QStringLiteral("settingsButton"), this);
    m_settingsButton->setToolTip(QStringLiteral("设置"));
    connect(m_settingsButton, &SymbolButton::clicked, this, &JournalHeaderView::settingsClicked);

    m_todayButton = headerButton(QStringLiteral("calendar"), QStringLiteral("todayButton"), this);
    // Replaces the padding of 2 given by headerButton(), so the date lines up with the row's 16 px
    // margin.
    m_todayButton->setContentPadding(0);
    m_todayButton->setToolTip(QStringLiteral("跳转到日期"));
    connect(m_todayButton, &SymbolButton::clicked, this, &JournalHeaderView::todayClicked);

    auto* firstRow = new QHBoxLayout;
    firstRow->setContentsMargins(16, 8, 16, 8);
    firstRow->setSpacing(10);
    firstRow->addWidget(m_backButton);
    firstRow->addWidget(m_tile);
    firstRow->addWidget(m_name, 0);
    firstRow->addWidget(m_count);
    firstRow->addStretch(1);
    firstRow->addWidget(m_searchButton);
    firstRow->addWidget(m_feedbackButton);
    firstRow->addWidget(m_aiButton);
    firstRow->addWidget(m_settingsButton);

    auto* secondRow = new QHBoxLayout;
    secondRow->setContentsMargins(16, 0, 16, 6);
    secondRow->addWidget(m_todayButton);
    secondRow->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(firstRow);
    column->addLayout(secondRow);

    // Must come after the widgets above exist, since it writes to nearly all of them.
    applyAppearance();
    updateToday();
}

// Accepts null, which clears the name and symbol. The old notebook is disconnected first;
// otherwise its later changes would still trigger updates here, and setting the same notebook
// twice would double the connections. m_notebook is a QPointer, so it reads as null once the
// notebook has been destroyed.
void JournalHeaderView::setNotebook(Notebook* notebook) {
    if (m_notebook)
        disconnect(m_notebook, nullptr, this, nullptr);
    m_notebook = notebook;
    if (m_notebook) {
        connect(m_notebook, &Notebook::nameChanged, this, &JournalHeaderView::updateNotebook);
        connect(m_notebook, &Notebook::colorHexChanged, this, &JournalHeaderView::updateNotebook);
        connect(m_notebook, &Notebook::iconChanged, this, &JournalHeaderView::updateNotebook);
    }
    updateNotebook();
}

void JournalHeaderView::updateNotebook() {
    m_name->setText(m_notebook ? m_notebook->name() : QString());
    m_tileColor = colorFromHex(m_notebook ? m_notebook->colorHex() : QString());
    m_tileSymbol = m_notebook ? m_notebook->icon() : QString();
    // The tile paints from the members just written and does not notice the change by itself.
    m_tile->update();
    updateGeometry();
}

void JournalHeaderView::setEntryCount(qsizetype count) {
    m_count->setText(QString::number(count));
}

// Swaps the symbol alone; the button emits searchClicked in both states, so the receiver decides
// whether that opens or closes the search.
void JournalHeaderView::setSearchShown(bool shown) {
    m_searchButton->setSymbol(shown ? QStringLiteral("xmark") : QStringLiteral("magnifyingglass"));
}

void JournalHeaderView::setAppearance(const AppTheme& theme, FontSizeLevel level) {
    m_theme = theme;
    m_level = level;
    applyAppearance();
}

// Nothing here watches the clock, so the owner has to call this when the day changes.
void JournalHeaderView::updateToday() {
    m_todayButton->setText(JournalDates::monthDayWeekday(QDate::currentDate()));
}

// Derives every size from a base value scaled by the text-size level, so it can run again for any
// change of level or theme without adding up earlier scaling.
void JournalHeaderView::applyAppearance() {
    const auto size = [this](double base) { return m_level.scaled(base); };

    m_backButton->setSymbolPointSize(size(16));
    m_backButton->setColor(m_theme.accent());

    const int tileSide = size(24);
    m_tile->setPreferredSize(QSize(tileSide, tileSide));
    // The fixed size makes the layout keep the tile square, whatever room the row has.
    m_tile->setFixedSize(tileSide, tileSide);
    m_tile->update();

    m_name->setFont(Fonts::system(size(16), QFont::DemiBold));
    setColor(m_name, m_theme.primaryText());

    const QFont countFont = Fonts::system(size(12), QFont::Medium);
    m_count->setFont(countFont);
    // The 4 matches the 2 px of padding above and below in the style sheet. A font height of 17
    // gives 21, and the radius 21 / 2 = 10 rounds down, so it stays within half the height and the
    // badge gets round ends.
    const int countHeight = QFontMetrics(countFont).height() + 4;
    // The two colours are filled in first as strings; the second arg() call then fills the
    // remaining %3 with the radius.
    m_count->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: %3px;"
                       " padding: 2px 6px; }")
            .arg(styleSheetColor(m_theme.accent()), styleSheetColor(m_theme.accentLight()))
            .arg(countHeight / 2));
    m_count->setFixedHeight(countHeight);

    m_searchButton->setSymbolPointSize(size(15));
    m_searchButton->setColor(m_theme.secondaryText());
    m_feedbackButton->setSymbolPointSize(size(14));
    m_feedbackButton->setColor(m_theme.secondaryText());
    m_aiButton->setSymbolPointSize(size(15));
    m_aiButton->setColor(m_theme.accent());
    m_settingsButton->setSymbolPointSize(size(15));
    m_settingsButton->setColor(m_theme.secondaryText());

    m_todayButton->setSymbolPointSize(size(12));
    m_todayButton->setTextFont(Fonts::system(size(13), QFont::Medium));
    m_todayButton->setColor(Painting::withOpacity(m_theme.secondaryText(), 0.6));
    updateGeometry();
}
