/*
 * Cuts and labels entry text for display, and edits an entry's comment list. Both edits take the
 * same path: refuse input that would change nothing, set the whole new list on the entry, stamp
 * the time, then save through UserSave, where a returned reason means failure.
 */
#include "entries/EntryCardContent.h"

#include <QTextBoundaryFinder>

#include "models/JournalEntry.h"
#include "store/ModelContext.h"
#include "store/UserSave.h"

namespace EntryCardContent {

QString firstCharacters(const QString& text, int count) {
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    // Each step ends one character, and its position counts UTF-16 units. For "a", a two-unit
    // emoji and "b" with a count of 2, the boundaries are 1 and 3, so three units are kept. A text
    // that runs out first is returned whole.
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return text.left(finder.position());
    }
    return text;
}

QString previewText(const QString& text) {
    return firstCharacters(text.trimmed(), kPreviewLength);
}

bool hasPreview(const QString& text) {
    // Tested on the text as stored: white space alone still places the preview.
    return !text.isEmpty();
}

QString commentLabel(qsizetype commentCount, qsizetype index) {
    if (commentCount < 2)
        return QStringLiteral("补记");
    return QStringLiteral("补记") + QString::number(index + 1);
}

QString trimmedComment(const QString& typed) {
    return typed.trimmed();
}

namespace {
// `failure` may be null and is left untouched when the save succeeds.
bool saved(ModelContext* context, QString* failure) {
    const std::optional<QString> reason = UserSave::save(context);
    if (reason && failure)
        *failure = *reason;
    return !reason;
}
} // namespace

bool addComment(JournalEntry& entry, ModelContext* context, const QString& typed,
                const QDateTime& now, QString* failure) {
    const QString comment = trimmedComment(typed);
    if (comment.isEmpty())
        return false;
    entry.setComments(entry.comments() << comment);
    entry.setUpdatedAt(now);
    return saved(context, failure);
}

bool deleteComment(JournalEntry& entry, ModelContext* context, qsizetype index,
                   const QDateTime& now, QString* failure) {
    QStringList comments = entry.comments();
    // Checked before the entry is touched, since removeAt() requires a valid index.
    if (index < 0 || index >= comments.size())
        return false;
    comments.removeAt(index);
    entry.setComments(comments);
    entry.setUpdatedAt(now);
    return saved(context, failure);
}

} // namespace EntryCardContent
