/*
 * Reads Markdown line by line into a flat list of blocks. The parser remembers only whether a code
 * fence is open and which code or table lines are waiting; a fence, a blank line or other text
 * ends a waiting table, and the end of the input flushes what is left. Remaining lines go to a
 * classifier that falls back to a paragraph. Waiting lines are views into the input, so the text
 * has to stay alive until parsing returns.
 */
#include "markdown/MarkdownBlocks.h"

// Like the other factories, sets only the fields its kind uses. The rest keep their defaults,
// which matters because equality compares every field.
MarkdownBlock MarkdownBlock::heading(int level, const QString& text) {
    MarkdownBlock block;
    block.kind = Kind::heading;
    block.level = level;
    block.text = text;
    return block;
}

MarkdownBlock MarkdownBlock::quote(const QString& text) {
    MarkdownBlock block;
    block.kind = Kind::quote;
    block.text = text;
    return block;
}

MarkdownBlock MarkdownBlock::codeBlock(const QString& text) {
    MarkdownBlock block;
    block.kind = Kind::codeBlock;
    block.text = text;
    return block;
}

MarkdownBlock MarkdownBlock::listItem(const QString& text) {
    MarkdownBlock block;
    block.kind = Kind::listItem;
    block.text = text;
    return block;
}

MarkdownBlock MarkdownBlock::paragraph(const QString& text) {
    MarkdownBlock block;
    block.kind = Kind::paragraph;
    block.text = text;
    return block;
}

MarkdownBlock MarkdownBlock::table(const QStringList& header, const QList<QStringList>& rows) {
    MarkdownBlock block;
    block.kind = Kind::table;
    block.header = header;
    block.rows = rows;
    return block;
}

MarkdownBlock MarkdownBlock::horizontalRule() {
    MarkdownBlock block;
    block.kind = Kind::horizontalRule;
    return block;
}

namespace MarkdownBlocks {

bool isBlank(QChar c) {
    const char16_t u = c.unicode();
    if (u == u' ' || u == u'\t')
        return true;
    // The category lookup is needed only beyond ASCII, where it accepts spaces such as the
    // no-break space.
    return u >= 0x80 && c.category() == QChar::Separator_Space;
}

QStringView trimmedBlanks(QStringView s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s[begin]))
        ++begin;
    while (end > begin && isBlank(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

QString replacingBreakTags(QStringView s) {
    if (!s.contains(u'<'))
        return s.toString();
    QString result;
    result.reserve(s.size());
    qsizetype i = 0;
    while (i < s.size()) {
        if (s[i] == u'<') {
            const QStringView rest = s.mid(i);
            if (rest.startsWith(u"<br>")) {
                result += u'\n';
                i += 4;
                continue;
            }
            if (rest.startsWith(u"<br/>")) {
                result += u'\n';
                i += 5;
                continue;
            }
            if (rest.startsWith(u"<br />")) {
                result += u'\n';
                i += 6;
                continue;
            }
        }
        result += s[i];
        ++i;
    }
    return result;
}

QStringList splitTableRow(QStringView line) {
    QStringView row = trimmedBlanks(line);
    if (row.startsWith(u'|'))
        row = row.mid(1);
    if (row.endsWith(u'|'))
        row.chop(1);
    QStringList cells;
    qsizetype start = 0;
    // The cell is added before the end is tested, so an empty row still gives one cell. Two bars
    // in a row enclose an empty cell: "|a||b|" gives "a", "" and "b".
    while (true) {
        const qsizetype bar = row.indexOf(u'|', start);
        const QStringView cell = row.mid(start, (bar < 0 ? row.size() : bar) - start);
        cells.append(replacingBreakTags(trimmedBlanks(cell)));
        if (bar < 0)
            break;
        start = bar + 1;
    }
    return cells;
}

namespace {

bool isSeparatorRow(QStringView trimmed) {
    for (const QChar c : trimmed) {
        const char16_t u = c.unicode();
        if (u != u'|' && u != u'-' && u != u':' && u != u' ')
            return false;
    }
    return true;
}

// "^\d+\.\s": the length of the match, or 0.
qsizetype numberedMarkerLength(QStringView s) {
    qsizetype i = 0;
    while (i < s.size() && s[i].isDigit())
        ++i;
    // The length test comes before the reads of s[i] and s[i + 1] and keeps both in range. "12. x"
    // stops at i = 2 and returns 4, while "3.5" returns 0.
    if (i == 0 || i + 1 >= s.size() || s[i] != u'.' || !s[i + 1].isSpace())
        return 0;
    return i + 2;
}

bool isRule(QStringView line) {
    return line.size() == 3 && (line[0] == u'-' || line[0] == u'*' || line[0] == u'_') &&
           line[1] == line[0] && line[2] == line[0];
}

// "#", "##" or "###" and a space: the level, else 0.
int headingLevel(QStringView line) {
    int hashes = 0;
    // Stops after three, so in "#### x" the next character is another "#", not a space, and the
    // line stays a paragraph.
    while (hashes < 3 && hashes < line.size() && line[hashes] == u'#')
        ++hashes;
    return hashes > 0 && hashes < line.size() && line[hashes] == u' ' ? hashes : 0;
}

// The line must be trimmed and not empty, since its first character is read unchecked; readLine
// sees to both. A "#" without a valid level, as in "#tag", drops out of the chain to the paragraph
// at the end.
MarkdownBlock lineBlock(QStringView line) {
    if (isRule(line))
        return MarkdownBlock::horizontalRule();
    // Checked by hand rather than with startsWith: this runs for every line.
    const char16_t first = line[0].unicode();
    const bool blankSecond = line.size() >= 2 && line[1] == u' ';
    if (first == u'#') {
        if (const int level = headingLevel(line))
            return MarkdownBlock::heading(level, line.mid(level + 1).toString());
    } else if (first == u'>' && blankSecond) {
        return MarkdownBlock::quote(line.mid(2).toString());
    } else if ((first == u'-' || first == u'*') && blankSecond) {
        return MarkdownBlock::listItem(line.mid(2).toString());
    } else if (const qsizetype marker = numberedMarkerLength(line)) {
        return MarkdownBlock::listItem(line.mid(marker).toString());
    }
    return MarkdownBlock::paragraph(replacingBreakTags(line));
}

class BlockParser {
public:
    // Serves one text per object: the blocks are moved out at the end and the fence state is not
    // reset.
    Resumable parse(QStringView text) {
        Resumable result;
        m_blocks.reserve(text.count(u'\n') + 1);
        qsizetype start = 0;
        while (true) {
            // Recorded before the line is read, so the last line is never settled. For
            // "a\n|x|\n|y|" the values stay at length 2 and one block, because the table is open
            // when the third line starts.
            if (!m_insideCode && m_tableLines.isEmpty()) {
                result.settledLength = start;
                result.settledBlocks = m_blocks.size();
            }
            const qsizetype newline = text.indexOf(u'\n', start);
            readLine(text.mid(start, (newline < 0 ? text.size() : newline) - start));
            if (newline < 0)
                break;
            start = newline + 1;
        }
        flushTable();
        // An unclosed fence still gives its lines as a code block, but gives none if no line
        // followed it. A closed empty fence does give an empty block.
        if (!m_codeLines.isEmpty())
            m_blocks.append(MarkdownBlock::codeBlock(joinedCode()));
        result.blocks = std::move(m_blocks);
        return result;
    }

private:
    void readLine(QStringView line) {
        // Tested before the code branch, or a closing fence would be stored as code. The line is
        // untrimmed here, so indented backticks are no fence, and text after the backticks is
        // dropped.
        if (line.startsWith(u"```")) {
            flushTable();
            if (m_insideCode) {
                m_blocks.append(MarkdownBlock::codeBlock(joinedCode()));
                m_codeLines.clear();
            }
            m_insideCode = !m_insideCode;
            return;
        }
        if (m_insideCode) {
            m_codeLines.append(line);
            return;
        }
        const QStringView trimmed = trimmedBlanks(line);
        if (trimmed.startsWith(u'|')) {
            // A separator row is dropped wherever it stands; it never ends a table.
            if (!isSeparatorRow(trimmed))
                m_tableLines.append(trimmed);
            return;
        }
        flushTable();
        if (!trimmed.isEmpty())
            m_blocks.append(lineBlock(trimmed));
    }

    void flushTable() {
        if (m_tableLines.isEmpty())
            return;
        // The first line kept is the header whether or not a separator row followed it.
        const QStringList header = splitTableRow(m_tableLines.first());
        QList<QStringList> rows;
        rows.reserve(m_tableLines.size() - 1);
        for (qsizetype i = 1; i < m_tableLines.size(); ++i)
            rows.append(splitTableRow(m_tableLines[i]));
        m_blocks.append(MarkdownBlock::table(header, rows));
        m_tableLines.clear();
    }

    QString joinedCode() const {
        QString code;
        for (qsizetype i = 0; i < m_codeLines.size(); ++i) {
            if (i > 0)
                code += u'\n';
            code += m_codeLines[i];
        }
        return code;
    }

    QList<MarkdownBlock> m_blocks;
    bool m_insideCode = false;
    QList<QStringView> m_codeLines;
    QList<QStringView> m_tableLines;
};

} // namespace

QList<MarkdownBlock> parseBlocks(QStringView text) {
    return BlockParser().parse(text).blocks;
}

Resumable parseResumable(QStringView text) {
    return BlockParser().parse(text);
}

} // namespace MarkdownBlocks
