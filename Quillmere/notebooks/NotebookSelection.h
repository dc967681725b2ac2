#pragma once

#include <QObject>
#include <QPointer>

class Notebook;

// The root view's optional selected notebook, shared with the notebook
// screens as a two-way binding: setting it opens a notebook's journal,
// clearing it closes the journal.
class NotebookSelection : public QObject {
    Q_OBJECT
public:
    explicit NotebookSelection(QObject* parent = nullptr);

    Notebook* notebook() const { return m_notebook; }
    bool isEmpty() const { return m_notebook.isNull(); }
    void set(Notebook* notebook);
    void clear() { set(nullptr); }

signals:
    void changed();

private:
    QPointer<Notebook> m_notebook;
};
