/*
 * Builds a two-column splitter, with a notebook list on the left and a stack on the right that
 * shows either a placeholder or one notebook's journal. Clicks on a row write to the shared
 * selection object, and the view redraws when that object reports a change, so the selection has a
 * single source of truth. Query changes go through reloadRows, selection changes through
 * showSelection and theme changes through applyTheme. The constructor calls the three once itself,
 * because signals report later changes and not the starting state.
 */
#include "app/ui/iPadContentView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "journal/ui/JournalView.h"
#include "models/Notebook.h"
#include "notebooks/NotebookSelection.h"
#include "notebooks/ui/NotebookFlows.h"
#include "notebooks/ui/NotebookSidebarRow.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SymbolButton.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "theme/ThemeManager.h"

namespace {

// Starting width; the handle can take the sidebar down to the 260 minimum set in makeSidebar.
constexpr int kSidebarWidth = 320;

// The sidebar stands a shade apart from the detail column in either appearance.
QColor sidebarColor(const AppTheme& theme) {
    // The factors are percentages of the colour's brightness: on a dark theme a brightness of 50
    // becomes 59, and on a light one 255 drops to about 247.
    return theme.isDark() ? theme.background().lighter(118) : theme.background().darker(103);
}

} // namespace

// The build order matters: makeSidebar connects its button to m_flows, so the flows come first,
// and applyTheme touches the splitter, the title and the placeholder labels, so it runs once they
// exist.
iPadContentView::iPadContentView(NotebookSelection* selectedNotebook,
                                 std::unique_ptr<Query<Notebook>> notebooks,
                                 const Environment& environment, QWidget* parent)
    : QWidget(parent), m_selection(selectedNotebook), m_notebooks(std::move(notebooks)),
      m_environment(environment) {
    setObjectName(QStringLiteral("iPadContentView"));
    // The flows get three callbacks: the current number of notebooks, read when asked; what to do
    // with a created one, which is to select it; and a step before deletion that returns a
    // function to call with the outcome.
    m_flows = new NotebookFlows(
        this, m_environment.modelContext,
        {[this] { return m_notebooks->results().size(); },
         [this](Notebook* created, qsizetype) { m_selection->set(created); },
         [this](Notebook* notebook) {
             // The detail column lets go of the notebook before it goes.
             const bool wasSelected = m_selection->notebook() == notebook;
             // The comparison is taken before clear(), since afterwards the selection no longer
             // names this notebook and the outcome function could not tell whether to restore it.
             if (wasSelected)
                 m_selection->clear();
             // The outcome arrives later, so the notebook is held in a QPointer, which reads as
             // null once the object is destroyed instead of dangling.
             return [this, wasSelected, notebook = QPointer<Notebook>(notebook)](bool deleted) {
                 // It is back: so is its journal.
                 if (!deleted && wasSelected)
                     m_selection->set(notebook);
             };
         }});

    // The placeholder stays in this stack for the life of the view; journals are added beside it
    // and removed again.
    m_detail = new QStackedWidget(this);
    m_detail->setObjectName(QStringLiteral("detail"));
    m_detail->addWidget(makePlaceholder());

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter = splitter;
    splitter->setObjectName(QStringLiteral("splitView"));
    // Without this, dragging the handle far enough would collapse a column to nothing despite its
    // minimum width.
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);
    splitter->addWidget(makeSidebar());
    splitter->addWidget(m_detail);
    // With stretch 0 against 1, extra window width goes to the detail column and the sidebar keeps
    // the width the user gave it.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({kSidebarWidth, 1000});

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    connect(m_notebooks.get(), &QueryBase::changed, this, &iPadContentView::reloadRows);
    connect(m_selection, &NotebookSelection::changed, this, &iPadContentView::showSelection);
    if (m_environment.themeManager)
        connect(m_environment.themeManager, &ThemeManager::currentChanged, this,
                &iPadContentView::applyTheme);
    // Rows come before the selection, because showSelection marks the rows that exist.
    reloadRows();
    showSelection();
    applyTheme();
}

// Defined here and not in the header, which only forward-declares Notebook, the type the owned
// query is built on.
iPadContentView::~iPadContentView() = default;

// Stacks the add button, the title and the scrolling list, where the list takes the remaining
// height. Colours are left to applyTheme, whose rules find these widgets by object name, so
// renaming one here loses its fill.
QWidget* iPadContentView::makeSidebar() {
    m_sidebar = new QWidget(this);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setAttribute(Qt::WA_StyledBackground);
    m_sidebar->setMinimumWidth(260);

    m_addButton = new SymbolButton(QStringLiteral("plus"), m_sidebar);
    m_addButton->setObjectName(QStringLiteral("addNotebookButton"));
    m_addButton->setSymbolPointSize(19);
    m_addButton->setContentPadding(8);
    connect(m_addButton, &SymbolButton::clicked, m_flows, &NotebookFlows::presentCreateSheet);

    m_sidebarTitle = new QLabel(QStringLiteral("Journal"), m_sidebar);
    m_sidebarTitle->setObjectName(QStringLiteral("sidebarTitle"));
    m_sidebarTitle->setTextFormat(Qt::PlainText);
    m_sidebarTitle->setFont(Fonts::system(Fonts::pixelSize(TextStyle::largeTitle), QFont::Bold));

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 6, 10, 0);
    toolbar->addStretch(1);
    toolbar->addWidget(m_addButton);

    // Created without a parent; setWidget below hands it to the scroll area, which then owns it.
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("sidebarList"));
    rows->setAttribute(Qt::WA_StyledBackground);
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 4, 0, 12);
    m_rowsLayout->setSpacing(0);
    // This stretch must stay the last item: it pushes the rows to the top, and reloadRows inserts
    // at indexes counted from 0, ahead of it.
    m_rowsLayout->addStretch(1);

    auto* scroll = new QScrollArea(m_sidebar);
    scroll->setObjectName(QStringLiteral("sidebarScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list follow the viewport's width, which suits a list with no horizontal scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(rows);
    m_sidebarList = rows;
    m_sidebarScroll = scroll;

    auto* layout = new QVBoxLayout(m_sidebar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(toolbar);
    auto* title = new QHBoxLayout;
    title->setContentsMargins(20, 0, 20, 8);
    title->addWidget(m_sidebarTitle);
    layout->addLayout(title);
    layout->addWidget(scroll, 1);
    return m_sidebar;
}

// Made without a parent, since adding it to the stack gives it one. The symbol label stays empty
// until applyTheme draws its pixmap in the theme's colour.
QWidget* iPadContentView::makePlaceholder() {
    m_placeholder = new QWidget;
    m_placeholder->setObjectName(QStringLiteral("detailPlaceholder"));
    m_placeholder->setAttribute(Qt::WA_StyledBackground);
    m_placeholderSymbol = new QLabel(m_placeholder);
    m_placeholderSymbol->setObjectName(QStringLiteral("placeholderSymbol"));
    m_placeholderSymbol->setAlignment(Qt::AlignCenter);
    m_placeholderText = new QLabel(QStringLiteral("选择一个笔记本"), m_placeholder);
    m_placeholderText->setObjectName(QStringLiteral("placeholderText"));
    m_placeholderText->setTextFormat(Qt::PlainText);
    m_placeholderText->setAlignment(Qt::AlignCenter);
    m_placeholderText->setFont(Fonts::font(TextStyle::title3));

    auto* layout = new QVBoxLayout(m_placeholder);
    layout->setSpacing(12);
    // Equal stretches above and below keep the symbol and text centred vertically.
    layout->addStretch(1);
    layout->addWidget(m_placeholderSymbol, 0, Qt::AlignHCenter);
    layout->addWidget(m_placeholderText, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return m_placeholder;
}

// Matches the rows to the query's results, reusing a row where its notebook is still listed. With
// rows A, B, C and results C, A, D, it keeps C and A, creates D, drops B and ends in the order C,
// A, D.
void iPadContentView::reloadRows() {
    const QList<Notebook*>& notebooks = m_notebooks->results();
    const AppTheme theme =
        m_environment.themeManager ? m_environment.themeManager->current() : AppTheme();
    // Rows are kept per notebook, so a change of a field redraws one row in place.
    QList<NotebookSidebarRow*> ordered;
    for (Notebook* notebook : notebooks) {
        NotebookSidebarRow* row = nullptr;
        for (NotebookSidebarRow* existing : std::as_const(m_rows)) {
            if (existing->notebook() == notebook) {
                row = existing;
                break;
            }
        }
        if (!row) {
            row = new NotebookSidebarRow(notebook);
            // Connected only when the row is created; doing it for a reused row would add a second
            // connection, and one click would then act twice.
            connect(row, &NotebookSidebarRow::clicked, this,
                    [this, row] { m_selection->set(row->notebook()); });
            connect(row, &NotebookSidebarRow::editRequested, this,
                    [this, row] { m_flows->presentEditSheet(row->notebook()); });
            connect(row, &NotebookSidebarRow::deleteRequested, this,
                    [this, row] { m_flows->presentDeleteAlert(row->notebook()); });
        }
        ordered << row;
    }
    // Runs while m_rows still holds the old list, which is how rows that dropped out are found.
    for (NotebookSidebarRow* row : std::as_const(m_rows)) {
        if (!ordered.contains(row)) {
            m_rowsLayout->removeWidget(row);
            // The row lives on until the event loop deletes it, so it is hidden now. Deferring the
            // deletion also covers a reload that starts from one of the row's own signals.
            row->hide();
            row->deleteLater();
        }
    }
    for (int i = 0; i < ordered.size(); ++i) {
        // Taking the row out and putting it back at i fixes the positions up to i. From A, B,
        // stretch to the order B, A, the first pass lifts B to index 0 and the stretch remains
        // last.
        m_rowsLayout->removeWidget(ordered[i]);
        m_rowsLayout->insertWidget(i, ordered[i]);
        ordered[i]->refresh(theme);
        // A new row has not been through showSelection, so its mark is set here.
        ordered[i]->setSelected(ordered[i]->notebook() == m_selection->notebook());
        ordered[i]->show();
    }
    m_rows = ordered;
}

// Marks the selected row, then brings the detail column in line: the journal stays if it already
// shows this notebook, otherwise it is replaced by a new one or by the placeholder.
void iPadContentView::showSelection() {
    Notebook* notebook = m_selection->notebook();
    for (NotebookSidebarRow* row : std::as_const(m_rows))
        row->setSelected(notebook && row->notebook() == notebook);
    if (m_journal && m_journal->notebook() == notebook)
        return;
    // A different notebook gets a fresh journal with all of its state at the start.
    if (m_journal) {
        // Removing a widget from the stack does not delete it. Deletion is deferred because the
        // change may come from the journal's own close callback, and the pointer is cleared by
        // hand because a QPointer would keep naming the journal until it is really destroyed.
        m_detail->removeWidget(m_journal);
        m_journal->hide();
        m_journal->deleteLater();
        m_journal = nullptr;
    }
    if (!notebook) {
        m_detail->setCurrentWidget(m_placeholder);
        return;
    }
    // The callback captures the selection alone and not this view; clearing it leads back to
    // showSelection through the change signal.
    NotebookSelection* selection = m_selection;
    m_journal = new JournalView(
        notebook, [selection] { selection->clear(); }, m_environment);
    m_detail->addWidget(m_journal);
    m_detail->setCurrentWidget(m_journal);
}

// Recolours what exists already, so it needs the fully built view. The rule for direct QWidget
// children of the scroll area reaches its viewport, which would otherwise show its own background
// around the list.
void iPadContentView::applyTheme() {
    const AppTheme theme =
        m_environment.themeManager ? m_environment.themeManager->current() : AppTheme();
    // An opaque hairline: nothing behind the handle is painted.
    const QColor separator =
        theme.isDark() ? theme.background().lighter(160) : theme.background().darker(112);
    // Every fill is a style-sheet rule of the splitter: a palette set under a
    // style sheet is reset when the sheet changes, which left the sidebar in
    // the previous theme's colours.
    m_splitter->setStyleSheet(
        QStringLiteral("QSplitter::handle { background: %1; }"
                       "#sidebar, #sidebarList, #sidebarScroll, #sidebarScroll > QWidget"
                       " { background: %2; }"
                       "#detailPlaceholder { background: %3; }")
            .arg(Painting::cssColor(separator), Painting::cssColor(sidebarColor(theme)),
                 Painting::cssColor(theme.background())));
    m_sidebarTitle->setStyleSheet(
        QStringLiteral("color: %1;").arg(Painting::cssColor(theme.primaryText())));
    m_addButton->setColor(theme.accent());
    // The colour is part of the pixmap, so a theme change needs a new one.
    m_placeholderSymbol->setPixmap(SystemSymbols::pixmapForFont(
        QStringLiteral("book.closed"), Painting::withOpacity(theme.secondaryText(), 0.3), 40));
    m_placeholderText->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(Painting::cssColor(Painting::withOpacity(theme.secondaryText(), 0.5))));
    // Rows take the theme as an argument to refresh, so they have to be handed the new one.
    for (NotebookSidebarRow* row : std::as_const(m_rows))
        row->refresh(theme);
}
