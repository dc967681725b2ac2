#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

class JournalEntry;

// The rules of the entry editor, on the editor's own copies of the entry's
// text, tags and photo names.
namespace EntryEditing {

// Blanks (not line breaks) trimmed from both ends, then lower-cased.
QString normalizedTag(const QString& input);
bool canAddTag(const QString& input);
// Appends the normalised tag unless it is empty or already there.
bool addTag(QStringList& tags, const QString& input);
void removeTag(QStringList& tags, const QString& tag);
void removePhoto(QStringList& photoFileNames, const QString& name);

// Text (white space and line breaks do not count) or a photo enables saving;
// tags alone do not.
bool canSave(const QString& text, const QStringList& photoFileNames);
// Writes the edited values back: the trimmed text, the tags, the photo names
// and updatedAt = now, every time, so a saved entry always counts as edited.
void applyTo(JournalEntry& entry, const QString& text, const QStringList& tags,
             const QStringList& photoFileNames, const QDateTime& now);

} // namespace EntryEditing
