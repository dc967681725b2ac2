/*
 * Stores before emitting changed(), so listeners read the new notebook; equal values stay silent.
 */
#include "notebooks/NotebookSelection.h"

#include "models/Notebook.h"

NotebookSelection::NotebookSelection(QObject* parent) : QObject(parent) {}

void NotebookSelection::set(Notebook* notebook) {
    if (m_notebook == notebook)
        return;
    m_notebook = notebook;
    emit changed();
}
