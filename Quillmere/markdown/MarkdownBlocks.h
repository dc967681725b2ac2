#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// One block of the journal's line-based Markdown dialect.
struct MarkdownBlock {
    enum class Kind { heading, quote, codeBlock, listItem, paragraph, table, horizontalRule };

    Kind kind = Kind::paragraph;
    int level = 0;           // heading: 1 to 3
    QString text;            // every kind but table and horizontalRule
    QStringList header;      // table
    QList<QStringList> rows; // table

    static MarkdownBlock heading(int level, const QString& text);
    static MarkdownBlock quote(const QString& text);
    static MarkdownBlock codeBlock(const QString& text);
    static MarkdownBlock listItem(const QString& text);
    static MarkdownBlock paragraph(const QString& text);
    static MarkdownBlock table(const QStringList& header, const QList<QStringList>& rows);
    static MarkdownBlock horizontalRule();

    bool operator==(const MarkdownBlock& other) const = default;
};

// The block rules of the dialect. Every line is read on its own: one line
// gives at most one block, except that a run of table lines gives one table
// and a fenced run one code block. Two lines of text are never joined.
namespace MarkdownBlocks {

QList<MarkdownBlock> parseBlocks(QStringView text);

// The blocks of a text and where reading may start again once more text is
// appended: the start of its last line before which no table or fenced
// block is open, with the number of blocks the lines before it made. The
// last line itself may still grow.
struct Resumable {
    QList<MarkdownBlock> blocks;
    qsizetype settledLength = 0;
    qsizetype settledBlocks = 0;
};
Resumable parseResumable(QStringView text);

// The cells of one table line (never empty): outer bars dropped, cells
// trimmed, "<br>", "<br/>" and "<br />" made line breaks.
QStringList splitTableRow(QStringView line);

// Space, tab and the other Unicode space separators; not line breaks.
bool isBlank(QChar c);
QStringView trimmedBlanks(QStringView s);
// "<br>", "<br/>" and "<br />" (exactly, case-sensitive) become "\n".
QString replacingBreakTags(QStringView s);

} // namespace MarkdownBlocks
