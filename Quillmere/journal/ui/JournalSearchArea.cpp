/*
 * Offers a text field and a scrolling strip of tag chips, and reports edits and taps as signals
 * without filtering anything itself. State flows back in through the setters: the owner answers
 * searchTextEdited with setSearchText(), and a tag tap with setTags(). The chips are not updated
 * in place; rebuildChips() discards and recreates the strip from m_tags, m_selectedTag and
 * m_theme. setTags() skips that work when nothing changed, while setTheme() always repeats it,
 * because chip colours are fixed when a chip is made.
 */
#include "journal/ui/JournalSearchArea.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/Haptics.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/StripScroller.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SymbolButton.h"
#include "platform/ui/painted/SystemSymbols.h"

namespace {

constexpr int kChipFontSize = 10;

// The search field's rounded backing.
class FieldBacking : public QWidget {
public:
    using QWidget::QWidget;
    // The colour is kept for paintEvent(), so a repaint has to be requested here.
    void setFill(const QColor& fill) {
        m_fill = fill;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    QColor m_fill;
};

// The 6 is the chip style's 3 px of padding above and below. A font height of 14 gives a chip of
// 20, and the scroll area takes the same height so that nothing is cut off.
int chipHeight() {
    return QFontMetrics(Fonts::system(kChipFontSize)).height() + 6;
}

} // namespace

JournalSearchArea::JournalSearchArea(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("searchArea"));

    m_fieldRow = new FieldBacking(this);
    m_fieldRow->setObjectName(QStringLiteral("searchFieldRow"));
    m_searchSymbol = new QLabel(m_fieldRow);
    m_searchSymbol->setObjectName(QStringLiteral("searchSymbol"));
    m_field = new QLineEdit(m_fieldRow);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(QStringLiteral("搜索日志..."));
    m_field->setFont(Fonts::system(15));
    m_field->setFrame(false);
    // textEdited is emitted for the user's typing but not for setText(), so text set by the owner
    // does not come back as an edit.
    connect(m_field, &QLineEdit::textEdited, this, &JournalSearchArea::searchTextEdited);
    m_clearButton = new SymbolButton(QStringLiteral("xmark.circle.fill"), m_fieldRow);
    m_clearButton->setObjectName(QStringLiteral("clearSearchButton"));
    m_clearButton->setSymbolPointSize(14);
    m_clearButton->setContentPadding(0);
    m_clearButton->setToolTip(QStringLiteral("清除"));
    m_clearButton->hide();
    // clear() changes the text by program and so emits no textEdited. The empty text is reported
    // by hand, or the owner would keep the old search.
    connect(m_clearButton, &SymbolButton::clicked, this, [this] {
        m_field->clear();
        emit searchTextEdited(QString());
    });
    auto* fieldLayout = new QHBoxLayout(m_fieldRow);
    fieldLayout->setContentsMargins(10, 7, 10, 7);
    fieldLayout->setSpacing(6);
    fieldLayout->addWidget(m_searchSymbol);
    fieldLayout->addWidget(m_field, 1);
    fieldLayout->addWidget(m_clearButton);

    m_chipScroll = new QScrollArea(this);
    m_chipScroll->setObjectName(QStringLiteral("tagChipScroll"));
    m_chipScroll->setFrameShape(QFrame::NoFrame);
    m_chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip fills the viewport when the chips are few and grows past it when they are many,
    // which is what makes it scroll.
    m_chipScroll->setWidgetResizable(true);
    m_chipScroll->setFixedHeight(chipHeight());
    m_chipScroll->viewport()->setAutoFillBackground(false);
    m_chipStrip = new QWidget;
    m_chipStrip->setObjectName(QStringLiteral("tagChipStrip"));
    m_chipRow = new QHBoxLayout(m_chipStrip);
    m_chipRow->setContentsMargins(0, 0, 0, 0);
    m_chipRow->setSpacing(4);
    m_chipScroll->setWidget(m_chipStrip);
    StripScroller::install(m_chipScroll);
    m_chipStrip->setAutoFillBackground(false); // the scroll area turned it on
    m_chipScroll->hide();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 6, 16, 6);
    column->setSpacing(6);
    column->addWidget(m_fieldRow);
    column->addWidget(m_chipScroll);
    applyTheme();
}

// Also decides whether the clear button shows, so the owner should pass typed text back here as
// well. The comparison matters then: setText() moves the cursor to the end, which would disturb
// typing in the middle of the text.
void JournalSearchArea::setSearchText(const QString& text) {
    if (m_field->text() != text)
        m_field->setText(text);
    m_clearButton->setVisible(!text.isEmpty());
}

void JournalSearchArea::setTags(const QStringList& tags,
                                const std::optional<QString>& selectedTag) {
    // m_chipsValid starts false, so the first call builds the strip even if its arguments equal
    // the members' empty defaults.
    if (m_chipsValid && tags == m_tags && selectedTag == m_selectedTag)
        return;
    m_tags = tags;
    m_selectedTag = selectedTag;
    m_chipsValid = true;
    rebuildChips();
}

void JournalSearchArea::setTheme(const AppTheme& theme) {
    m_theme = theme;
    applyTheme();
    rebuildChips();
}

// Creates the strip anew from the stored tags, selection and theme: a chip for each tag, a clear
// button if a tag is selected, then a stretch.
void JournalSearchArea::rebuildChips() {
    while (QLayoutItem* item = m_chipRow->takeAt(0)) {
        // A tap on a chip can lead back here through tagClicked and setTags() while that chip is
        // still handling its click. deleteLater() keeps it alive until control returns to the
        // event loop. The layout item is separate: takeAt() hands it over, and deleting it does
        // not delete the widget.
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const QString chipStyle =
        QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: %3px;"
                       " padding: 3px 7px; }");
    const int radius = chipHeight() / 2;
    for (const QString& tag : std::as_const(m_tags)) {
        // An empty optional equals no string, so without a selection no chip is marked, not even
        // one with an empty tag.
        const bool selected = m_selectedTag == tag;
        // The tag as stored, no "#"; an "&" in it is shown, not made a shortcut.
        auto* chip = new QPushButton(QString(tag).replace(u'&', QStringLiteral("&&")), m_chipStrip);
        chip->setObjectName(QStringLiteral("tagChip"));
        chip->setProperty("tag", tag);
        chip->setProperty("selected", selected);
        chip->setFont(Fonts::system(kChipFontSize));
        chip->setCursor(Qt::PointingHandCursor);
        // Keeps the keyboard focus in the search field when a chip is tapped.
        chip->setFocusPolicy(Qt::NoFocus);
        chip->setFixedHeight(chipHeight());
        chip->setStyleSheet(
            chipStyle
                .arg(styleSheetColor(selected ? QColor(Qt::white) : m_theme.accent()),
                     styleSheetColor(selected ? m_theme.accent() : m_theme.accentLight()))
                .arg(radius));
        // The tag is captured by value, as the loop's reference points into m_tags, which
        // setTags() may replace.
        connect(chip, &QPushButton::clicked, this, [this, tag] {
            emit tagClicked(tag);
            Haptics::selectionChanged();
        });
        m_chipRow->addWidget(chip);
    }
    if (m_selectedTag) {
        auto* clear = new SymbolButton(QStringLiteral("xmark.circle"), m_chipStrip);
        clear->setObjectName(QStringLiteral("clearTagButton"));
        clear->setSymbolPointSize(10);
        clear->setContentPadding(2);
        clear->setColor(m_theme.secondaryText());
        clear->setToolTip(QStringLiteral("清除标签筛选"));
        connect(clear, &SymbolButton::clicked, this, &JournalSearchArea::clearTagClicked);
        m_chipRow->addWidget(clear);
    }
    // Takes up the spare width, so a few chips stay at the left in place of spreading out.
    m_chipRow->addStretch(1);
    m_chipScroll->setVisible(!m_tags.isEmpty());
}

// Recolours the fixed parts of the area; the chips get their colours in rebuildChips().
void JournalSearchArea::applyTheme() {
    m_searchSymbol->setPixmap(SystemSymbols::pixmapForFont(QStringLiteral("magnifyingglass"),
                                                           m_theme.secondaryText(), 13));
    m_clearButton->setColor(m_theme.secondaryText());
    // The member is declared as QWidget because FieldBacking is private to this source. The cast
    // holds as long as the constructor creates m_fieldRow as a FieldBacking.
    static_cast<FieldBacking*>(m_fieldRow)
        ->setFill(Painting::withOpacity(Qt::white, m_theme.isDark() ? 0.06 : 0.7));
    m_field->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: %1; border: none; }")
            .arg(styleSheetColor(m_theme.primaryText())));
    // The placeholder colour goes through the palette, since the style sheet's color rule is for
    // the typed text.
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::PlaceholderText,
                     Painting::withOpacity(m_theme.secondaryText(), 0.7));
    m_field->setPalette(palette);
    update();
}

void JournalSearchArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Painting::withOpacity(m_theme.background(), 0.95));
}
