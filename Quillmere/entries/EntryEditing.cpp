/*
 * Edits the lists the caller passes in; applyTo alone touches the entry, and leaves saving to its
 * caller.
 */
#include "entries/EntryEditing.h"

#include "markdown/MarkdownBlocks.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"

namespace EntryEditing {

QString normalizedTag(const QString& input) {
    return MarkdownBlocks::trimmedBlanks(input).toString().toLower();
}

// Trims as normalizedTag does. A tag already in the list passes here and is refused by addTag.
bool canAddTag(const QString& input) {
    return !MarkdownBlocks::trimmedBlanks(input).isEmpty();
}

bool addTag(QStringList& tags, const QString& input) {
    const QString tag = normalizedTag(input);
    // Compared in normalised form: after "work", adding " Work " returns false.
    if (tag.isEmpty() || tags.contains(tag))
        return false;
    tags.append(tag);
    return true;
}

// Compares exactly, so `tag` must be in its stored, normalised form.
void removeTag(QStringList& tags, const QString& tag) {
    tags.removeAll(tag);
}

void removePhoto(QStringList& photoFileNames, const QString& name) {
    photoFileNames.removeAll(name);
}

bool canSave(const QString& text, const QStringList& photoFileNames) {
    return !text.trimmed().isEmpty() || !photoFileNames.isEmpty();
}

void applyTo(JournalEntry& entry, const QString& text, const QStringList& tags,
             const QStringList& photoFileNames, const QDateTime& now) {
    entry.setText(text.trimmed());
    entry.setTags(tags);
    entry.setPhotoFileNames(photoFileNames);
    entry.setUpdatedAt(now);
}

} // namespace EntryEditing
