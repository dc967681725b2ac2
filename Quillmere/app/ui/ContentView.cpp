/*
 * Chooses the root layout once, at construction, and feeds it the selection and a sorted notebook
 * query. On a phone, changes of the selection drive the navigation stack.
 */
#include "app/ui/ContentView.h"

#include <QVBoxLayout>

#include "app/ui/iPadContentView.h"
#include "journal/ui/JournalView.h"
#include "models/Notebook.h"
#include "notebooks/NotebookSelection.h"
#include "notebooks/ui/NotebookListView.h"
#include "platform/Device.h"
#include "platform/ui/NavigationStack.h"
#include "store/Query.h"

namespace {

// All notebooks, no filter, by sortOrder ascending; the store's order among equals.
std::unique_ptr<Query<Notebook>> allNotebooks(ModelContext* context) {
    FetchDescriptor<Notebook> descriptor;
    descriptor.sortBy = sortBy(&Notebook::sortOrder);
    return std::make_unique<Query<Notebook>>(context, descriptor);
}

} // namespace

ContentView::ContentView(const Environment& environment, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_selection(new NotebookSelection(this)) {
    setObjectName(QStringLiteral("contentView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    if (Device::idiom() == UserInterfaceIdiom::pad) {
        m_splitView = new iPadContentView(m_selection, allNotebooks(environment.modelContext),
                                          environment, this);
        layout->addWidget(m_splitView);
        // Leaves m_navigation null and the selection unconnected, so showPhoneDestination() never
        // runs in the tablet layout.
        return;
    }
    auto* list =
        new NotebookListView(m_selection, allNotebooks(environment.modelContext), environment);
    m_navigation = new NavigationStack(list, this);
    layout->addWidget(m_navigation);
    connect(m_selection, &NotebookSelection::changed, this, &ContentView::showPhoneDestination);
}

ContentView::~ContentView() = default;

void ContentView::showPhoneDestination() {
    Notebook* notebook = m_selection->notebook();
    // A repeated signal for the notebook already on screen keeps its view. With no journal open
    // the test fails, even for a null notebook.
    if (m_journal && m_journal->notebook() == notebook)
        return;
    m_navigation->popToRoot();
    // Forgets the popped view even if it still exists; otherwise choosing the same notebook again
    // would match above and push nothing.
    m_journal = nullptr;
    if (!notebook)
        return;
    // The callback only clears the selection; the pop happens here, when the change arrives with
    // no notebook.
    NotebookSelection* selection = m_selection;
    m_journal = new JournalView(
        notebook, [selection] { selection->clear(); }, m_environment);
    m_navigation->push(m_journal);
}
