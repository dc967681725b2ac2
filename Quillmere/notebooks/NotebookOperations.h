#pragma once

#include <QString>

class ModelContext;
class Notebook;

// Creating, changing and deleting notebooks as both notebook screens do it:
// each saves once. A failed save is rolled back (the context and the screen
// show what the store holds) and its reason goes to `failure`.
namespace NotebookOperations {

// A new notebook at sort position `countBefore` (the number of notebooks
// shown before it exists), inserted and saved.
// Nothing when the save failed.
Notebook* create(ModelContext* context, qsizetype countBefore, const QString& name,
                 const QString& colorHex, const QString& icon, QString* failure = nullptr);
// Sets name, colour and icon, in this order, then saves. Whether it was saved.
bool update(ModelContext* context, Notebook* notebook, const QString& name, const QString& colorHex,
            const QString& icon, QString* failure = nullptr);
// Deletes the notebook with its entries (their photos stay), then saves.
// Whether it was saved; when not, the notebook and its entries are back.
bool remove(ModelContext* context, Notebook* notebook, QString* failure = nullptr);

} // namespace NotebookOperations
