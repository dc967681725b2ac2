#pragma once

#include <memory>

#include <QList>
#include <QPointer>
#include <QWidget>

#include "platform/Environment.h"
#include "store/Query.h"

class JournalView;
class Notebook;
class NotebookFlows;
class NotebookSelection;
class NotebookSidebarRow;
class QLabel;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QVBoxLayout;
class SymbolButton;

// The tablet layout: the notebooks in a sidebar, where they are created,
// edited and deleted, and the journal of the selected notebook beside it.
// The selection belongs to the root view; this view owns its presentation.
class iPadContentView : public QWidget {
    Q_OBJECT
public:
    iPadContentView(NotebookSelection* selectedNotebook, std::unique_ptr<Query<Notebook>> notebooks,
                    const Environment& environment, QWidget* parent = nullptr);
    ~iPadContentView() override;

    QList<NotebookSidebarRow*> rows() const { return m_rows; }
    JournalView* journalView() const { return m_journal; }

    // Creating, editing and deleting notebooks from the sidebar.
    NotebookFlows* flows() const { return m_flows; }

private:
    QWidget* makeSidebar();
    QWidget* makePlaceholder();
    void reloadRows();
    void showSelection();
    void applyTheme();

    NotebookSelection* m_selection;
    std::unique_ptr<Query<Notebook>> m_notebooks;
    Environment m_environment;
    NotebookFlows* m_flows = nullptr;

    QSplitter* m_splitter = nullptr;
    QWidget* m_sidebar = nullptr;
    QLabel* m_sidebarTitle = nullptr;
    SymbolButton* m_addButton = nullptr;
    QScrollArea* m_sidebarScroll = nullptr;
    QWidget* m_sidebarList = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<NotebookSidebarRow*> m_rows;
    QStackedWidget* m_detail = nullptr;
    QWidget* m_placeholder = nullptr;
    QLabel* m_placeholderSymbol = nullptr;
    QLabel* m_placeholderText = nullptr;
    QPointer<JournalView> m_journal;
};
