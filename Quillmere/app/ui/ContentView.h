#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/Environment.h"

class JournalView;
class NavigationStack;
class NotebookListView;
class NotebookSelection;
class iPadContentView;

// The root view: the split view on a tablet, the notebook list in a
// navigation stack on a phone. It owns the one piece of state the layouts
// share, the selected notebook. The layout follows the device idiom alone,
// never the window's size.
class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(const Environment& environment, QWidget* parent = nullptr);
    ~ContentView() override;

    NotebookSelection* selectedNotebook() const { return m_selection; }

    // The layout shown: exactly one of these is set.
    iPadContentView* splitView() const { return m_splitView; }
    NavigationStack* navigationStack() const { return m_navigation; }

private:
    void showPhoneDestination();

    Environment m_environment;
    NotebookSelection* m_selection = nullptr;
    iPadContentView* m_splitView = nullptr;
    NavigationStack* m_navigation = nullptr;
    QPointer<JournalView> m_journal;
};
