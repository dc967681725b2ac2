#pragma once

#include <QString>

class ModelContext;
class Notebook;

// Creating, changing and deleting notebooks as both notebook screens do it:
// each saves once and ignores a failed save (the change stays in the context
// and on screen).
namespace NotebookOperations {

// A new notebook at sort position `countBefore` (the number of notebooks
// shown before it exists), inserted and saved.
Notebook* create(ModelContext* context, qsizetype countBefore, const QString& name,
                 const QString& colorHex, const QString& icon);
// Sets name, colour and icon, in this order, then saves.
void update(ModelContext* context, Notebook* notebook, const QString& name, const QString& colorHex,
            const QString& icon);
// Deletes the notebook with its entries (their photos stay), then saves.
void remove(ModelContext* context, Notebook* notebook);

} // namespace NotebookOperations
