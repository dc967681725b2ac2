/*
 * Shows an entry's comments as rows with dividers between them, on a painted background with an
 * accent bar. Each setComments call rebuilds the whole block, and every row remembers its index in
 * that list. A right click on a row opens a menu whose action emits deleteRequested with that
 * index. The list itself is not changed here: the owner deletes the comment and calls setComments
 * again.
 */
#include "entries/ui/EntryCardComments.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "entries/EntryCardContent.h"
#include "entries/EntryCardStyle.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/Layouts.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "platform/ui/painted/WrappingLabel.h"

namespace {

// The platform's separator, which a divider draws, at 0.15.
QColor dividerColor(const AppTheme& theme) {
    return withOpacity(SystemColors::translucentSeparator(theme.isDark()), 0.15);
}

} // namespace

EntryCardComments::EntryCardComments(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("commentsBlock"));
    m_rows = new QVBoxLayout(this);
    // The left margin keeps the rows clear of the bar that paintEvent draws along that edge.
    m_rows->setContentsMargins(10, 4, 0, 4);
    m_rows->setSpacing(0);
}

void EntryCardComments::setComments(const QStringList& comments, AppTheme theme,
                                    FontSizeLevel fontSize, const QColor& accentColor) {
    m_comments = comments;
    // Theme and accent are kept because paintEvent needs them later; the row colours are fixed
    // now, so a theme change needs a new call.
    m_theme = theme;
    m_accentColor = accentColor;
    // The old rows have to go first, as their indexes belong to the previous list.
    Layouts::clear(m_rows);
    const QFont textFont = Fonts::system(fontSize.scaled(13));
    const QFont labelFont = Fonts::system(fontSize.scaled(10));
    const QString textColor = styleSheetColor(withOpacity(theme.primaryText(), 0.85));
    const QString labelColor = styleSheetColor(withOpacity(theme.secondaryText(), 0.4));
    for (qsizetype i = 0; i < comments.size(); ++i) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("commentRow"));
        row->setProperty("index", int(i));
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        // The index is captured by value and holds only while the rows match the owner's list, so
        // any change to that list must be followed by setComments. The position arrives in the
        // row's coordinates, but the menu needs global ones.
        connect(row, &QWidget::customContextMenuRequested, this,
                [this, row, i](const QPoint& at) { showRowMenu(int(i), row->mapToGlobal(at)); });
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 5, 8, 5);
        line->setSpacing(0);
        // Wraps (inside long words too) and tells the card how tall it is
        // at its width, so a wrapped comment is never clipped.
        auto* text = new WrappingLabel(comments[i], row);
        text->setObjectName(QStringLiteral("commentText"));
        text->setFont(textFont);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(textColor));
        // Depends on the number of comments as well as the position, one reason to rebuild every
        // row when a comment is added or removed.
        auto* label = new QLabel(EntryCardContent::commentLabel(comments.size(), i), row);
        label->setObjectName(QStringLiteral("commentLabel"));
        // Plain text keeps the label from being read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setFont(labelFont);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(labelColor));
        // The stretch gives the comment all the width that the label and the gap leave, and both
        // stay at the top when the comment wraps.
        line->addWidget(text, 1, Qt::AlignTop);
        line->addSpacing(8);
        line->addWidget(label, 0, Qt::AlignTop | Qt::AlignRight);
        m_rows->addWidget(row);
        // Dividers go between rows only: three comments get two, a single one none.
        if (i + 1 < comments.size()) {
            auto* divider = new QFrame(this);
            divider->setObjectName(QStringLiteral("commentDivider"));
            divider->setFixedHeight(1);
            divider->setStyleSheet(
                QStringLiteral("background: %1;").arg(styleSheetColor(dividerColor(theme))));
            // The extra layout exists for its side margins, which line the divider up with the row
            // contents.
            auto* dividerRow = new QHBoxLayout;
            dividerRow->setContentsMargins(8, 0, 8, 0);
            dividerRow->addWidget(divider);
            m_rows->addLayout(dividerRow);
        }
    }
    update();
}

void EntryCardComments::showRowMenu(int index, const QPoint& globalPosition) {
    // popup returns at once, so the menu has to outlive this call. It is created on the heap and
    // deletes itself when closed.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("commentMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* remove =
        menu->addAction(SystemSymbols::icon(QStringLiteral("trash"), SystemColors::red(false)),
                        QStringLiteral("删除补记"));
    remove->setObjectName(QStringLiteral("deleteCommentAction"));
    connect(remove, &QAction::triggered, this, [this, index] { emit deleteRequested(index); });
    menu->popup(globalPosition);
}

void EntryCardComments::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    // The clip also trims the bar where it meets the rounded corners, so it has to be set before
    // either fill.
    painter.setClipPath(shape);
    painter.fillPath(shape, EntryCardStyle::commentsFill(m_theme));
    // The bar on the leading edge, 4 in from the top and the bottom.
    QPainterPath bar;
    // A block 60 tall gets a bar of 52; below 8 the height stops at zero instead of turning
    // negative.
    bar.addRoundedRect(QRectF(0, 4, 2, std::max(0, height() - 8)), 1, 1);
    painter.fillPath(bar, withOpacity(m_accentColor, 0.4));
}
