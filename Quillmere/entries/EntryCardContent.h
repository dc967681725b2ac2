#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

class JournalEntry;
class ModelContext;

// The rules behind the entry card's content: what the text preview shows,
// how comments are labelled, and the two changes the card makes to comments.
namespace EntryCardContent {

constexpr int kPreviewLength = 500;
constexpr int kSavedReflectLength = 300;

// The first `count` user-perceived characters (a character made of several
// code points, an emoji with its modifiers, is never cut apart).
QString firstCharacters(const QString& text, int count);
// White space and line breaks trimmed at both ends, then the first 500 characters.
QString previewText(const QString& text);
bool hasPreview(const QString& text);

// "补记" while there are fewer than two comments, else "补记" + position from 1.
QString commentLabel(qsizetype commentCount, qsizetype index);

// White space and line breaks trimmed at both ends.
QString trimmedComment(const QString& typed);
// Appends the trimmed text as the last comment, sets updatedAt and saves once.
// False, changing nothing, when nothing is left after trimming, and when the
// save failed: the change is rolled back and `failure` gets the reason.
bool addComment(JournalEntry& entry, ModelContext* context, const QString& typed,
                const QDateTime& now = QDateTime::currentDateTimeUtc(), QString* failure = nullptr);
// Removes the comment at `index`, sets updatedAt and saves once. False,
// changing nothing, for a position outside the list and when the save failed
// (rolled back, the reason in `failure`).
bool deleteComment(JournalEntry& entry, ModelContext* context, qsizetype index,
                   const QDateTime& now = QDateTime::currentDateTimeUtc(),
                   QString* failure = nullptr);

} // namespace EntryCardContent
