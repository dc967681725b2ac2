/*
 * Shows one notebook as a sidebar row and reports what the user asks of it. The constructor only
 * arranges the empty parts; refresh() fills them and must be called once before the row shows
 * anything, then again after a change of notebook or theme. The row never selects itself: it emits
 * clicked(), and its owner answers with setSelected(), which repaints the highlight behind the
 * tile and texts.
 */
#include "notebooks/ui/NotebookSidebarRow.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "models/Notebook.h"
#include "notebooks/NotebookSummary.h"
#include "notebooks/ui/NotebookTile.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "platform/ui/painted/WrappingLabel.h"
#include "theme/HexColor.h"

namespace {
// The rounded selection sits inside the sidebar's edges.
constexpr int kInset = 10;
} // namespace

NotebookSidebarRow::NotebookSidebarRow(Notebook* notebook, QWidget* parent)
    : QWidget(parent), m_notebook(notebook) {
    setObjectName(QStringLiteral("notebookRow"));
    setCursor(Qt::PointingHandCursor);

    m_tile = new NotebookTile(32, 8, 14, this);
    // Long names wrap as a list row's text does, inside a long word too, so
    // the sidebar keeps its width.
    m_name = new WrappingLabel(this);
    m_name->setObjectName(QStringLiteral("rowName"));
    m_name->setFont(Fonts::system(15, QFont::Medium));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("rowCount"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(Fonts::system(12));

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->setContentsMargins(0, 0, 0, 0);
    text->addWidget(m_name);
    text->addWidget(m_count);

    auto* layout = new QHBoxLayout(this);
    // 4 above and below the row's content, plus the list's own row insets.
    layout->setContentsMargins(kInset + 10, 4 + 4, kInset + 10, 4 + 4);
    layout->setSpacing(12);
    layout->addWidget(m_tile, 0, Qt::AlignVCenter);
    layout->addLayout(text, 1);
}

void NotebookSidebarRow::refresh(const AppTheme& theme) {
    // Kept before the check below, as paintEvent() takes its colours from here. Once the notebook
    // is destroyed the QPointer is null, and the row keeps its last texts.
    m_theme = theme;
    if (!m_notebook)
        return;
    m_tile->setColor(colorFromHex(m_notebook->colorHex()));
    m_tile->setSymbol(m_notebook->icon());
    m_name->setText(m_notebook->name());
    m_count->setText(QLocale().toString(qlonglong(NotebookSummary::entryCount(*m_notebook))) +
                     QStringLiteral(" 条日志"));
    // Rows are refreshed on every store change; style sheets only when the theme changed.
    if (m_styledTheme != theme) {
        m_styledTheme = theme;
        m_name->setStyleSheet(
            QStringLiteral("color: %1;").arg(Painting::cssColor(theme.primaryText())));
        m_count->setStyleSheet(
            QStringLiteral("color: %1;").arg(Painting::cssColor(theme.secondaryText())));
    }
    update();
}

void NotebookSidebarRow::setSelected(bool selected) {
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

// Returns at once with the menu open. The menu deletes itself when it closes, so the pointer must
// not be kept beyond that.
QMenu* NotebookSidebarRow::showContextMenu(const QPoint& globalPosition) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* edit = menu->addAction(SystemSymbols::icon(QStringLiteral("pencil"), QColor(0, 0, 0)),
                                    QStringLiteral("编辑"));
    edit->setObjectName(QStringLiteral("editAction"));
    QAction* remove =
        menu->addAction(SystemSymbols::icon(QStringLiteral("trash"), SystemColors::red(false)),
                        QStringLiteral("删除"));
    remove->setObjectName(QStringLiteral("deleteAction"));
    connect(edit, &QAction::triggered, this, &NotebookSidebarRow::editRequested);
    connect(remove, &QAction::triggered, this, &NotebookSidebarRow::deleteRequested);
    menu->popup(globalPosition);
    return menu;
}

void NotebookSidebarRow::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed, even when the pointer has left it. The
    // rect check lets the user cancel a click by dragging off the row.
    if (rect().contains(event->position().toPoint()) && event->button() == Qt::LeftButton)
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}

void NotebookSidebarRow::contextMenuEvent(QContextMenuEvent* event) {
    showContextMenu(event->globalPos());
    event->accept();
}

void NotebookSidebarRow::paintEvent(QPaintEvent*) {
    if (!m_selected)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A row 300 wide and 48 high gets a highlight of 280 by 46. The 1 left free above and below
    // keeps it apart from the neighbouring rows.
    shape.addRoundedRect(QRectF(rect()).adjusted(kInset, 1, -kInset, -1), 10, 10);
    painter.fillPath(shape, Painting::withOpacity(m_theme.accent(), m_theme.isDark() ? 0.3 : 0.16));
}

Notebook* NotebookSidebarRow::notebook() const {
    return m_notebook;
}
