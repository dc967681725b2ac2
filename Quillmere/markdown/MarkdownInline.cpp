/*
 * Parses inline Markdown into plain text, style runs and link destinations, using the delimiter
 * stack method known from CommonMark. parse() returns sources without markup characters, or too
 * long ones, as they are; others go through a Parser, which scans once from left to right and
 * collects items. Code spans and autolinks are settled as they are met, links at their closing
 * bracket, and emphasis at that bracket or at the end of the text. build() then turns the items
 * and the ranges over them into runs. A Parser's state is not reset, so it serves one parse()
 * call.
 */
#include "markdown/MarkdownInline.h"

#include <array>
#include <vector>

#include <QVarLengthArray>

namespace MarkdownInline {

namespace {

bool isAsciiPunctuation(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool isWhitespace(char32_t c) {
    return c == U'\n' || QChar::isSpace(c);
}

bool isPunctuation(char32_t c) {
    // Unicode files "$", "+" and "~" under symbols, yet Markdown counts them as punctuation, so
    // ASCII is tested by range and not by category.
    if (c < 0x80)
        return isAsciiPunctuation(c);
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

// The code point before position i; the start of the text counts as a line break.
char32_t codePointBefore(QStringView s, qsizetype i) {
    if (i <= 0)
        return U'\n';
    const QChar c = s[i - 1];
    // Both halves of a surrogate pair are joined, because half a pair would have the wrong
    // category; a lone half is returned as it is.
    if (c.isLowSurrogate() && i >= 2 && s[i - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(s[i - 2], c);
    return c.unicode();
}

// The code point at position i; the end of the text counts as a line break.
char32_t codePointAt(QStringView s, qsizetype i) {
    if (i >= s.size())
        return U'\n';
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, s[i + 1]);
    return c.unicode();
}

bool isAsciiAlpha(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool isAsciiAlnum(char16_t c) {
    return isAsciiAlpha(c) || isAsciiDigit(c);
}

struct NamedEntity {
    const char16_t* name;
    char16_t value;
};

// Names are matched by case, and one that is not listed stays literal text. A value is a single
// UTF-16 unit, so characters above U+FFFF do not fit this table.
constexpr std::array<NamedEntity, 30> kNamedEntities{{
    {u"amp", u'&'},      {u"lt", u'<'},       {u"gt", u'>'},       {u"quot", u'"'},
    {u"apos", u'\''},    {u"nbsp", 0x00A0},   {u"copy", 0x00A9},   {u"reg", 0x00AE},
    {u"trade", 0x2122},  {u"hellip", 0x2026}, {u"mdash", 0x2014},  {u"ndash", 0x2013},
    {u"lsquo", 0x2018},  {u"rsquo", 0x2019},  {u"ldquo", 0x201C},  {u"rdquo", 0x201D},
    {u"middot", 0x00B7}, {u"times", 0x00D7},  {u"divide", 0x00F7}, {u"deg", 0x00B0},
    {u"plusmn", 0x00B1}, {u"laquo", 0x00AB},  {u"raquo", 0x00BB},  {u"bull", 0x2022},
    {u"euro", 0x20AC},   {u"yen", 0x00A5},    {u"pound", 0x00A3},  {u"cent", 0x00A2},
    {u"sect", 0x00A7},   {u"para", 0x00B6},
}};

// A piece of the output in source order: text, or a run of delimiter characters. Ranges and stacks
// refer to items by index, so an item is never erased or moved; it is emptied by setting its
// length or count to 0.
struct Item {
    enum Kind : quint8 { text, delimiter };
    Kind kind = text;
    char16_t delimiterChar = 0;
    int count = 0; // delimiter characters not yet used by a match
    int originalCount = 0;
    bool canOpen = false;
    bool canClose = false;
    int textStart = 0; // text: its characters in the buffer
    int textLength = 0;
};

// A node of a doubly linked list kept in an array. prev and next are indexes into m_delimiters,
// with -1 for none; an unlinked node keeps its place in the array so that other indexes stay
// valid.
struct Delimiter {
    int item;
    int prev;
    int next;
};

// An opening bracket waiting for its "]". An inactive one stays on the stack so that its own "]"
// still pairs with it, and both come out as text.
struct Bracket {
    int item;
    bool image;
    bool active;
    int delimiterBottom; // the delimiter below the bracket (-1: none)
};

struct ItemRange {
    int first; // items [first, last)
    int last;
    int value; // a style bit or a link index
};

class Parser {
public:
    // The source is only viewed, so it must outlive the parser. The buffer takes slices of the
    // source or decoded entities, which are shorter than their source form, so the reserved size
    // is enough.
    explicit Parser(QStringView source) : m_src(source) { m_buffer.reserve(source.size()); }

    // Each reader gets the index of its special character and returns the index to go on from.
    // That is at least one further, which is what ends the loop.
    InlineText parse() {
        const qsizetype n = m_src.size();
        qsizetype i = 0;
        while (i < n) {
            const char16_t c = m_src[i].unicode();
            switch (c) {
            case u'\\':
                i = readBackslash(i);
                break;
            case u'`':
                i = readCodeSpan(i);
                break;
            case u'*':
            case u'_':
            case u'~':
                i = readDelimiterRun(i);
                break;
            case u'[':
                pushBracket(i, false);
                i += 1;
                break;
            case u'!':
                if (i + 1 < n && m_src[i + 1] == u'[') {
                    pushBracket(i, true);
                    i += 2;
                } else {
                    appendText(m_src.mid(i, 1));
                    i += 1;
                }
                break;
            case u']':
                i = readCloseBracket(i);
                break;
            case u'<':
                i = readAutolink(i);
                break;
            case u'&':
                i = readEntity(i);
                break;
            default: {
                qsizetype end = i + 1;
                while (end < n && !isSpecial(m_src[end].unicode()))
                    ++end;
                appendText(m_src.mid(i, end - i));
                i = end;
            }
            }
        }
        // With -1 the whole remaining stack is matched. Brackets still open need no work, as their
        // items already hold the literal "[" or "![".
        processEmphasis(-1);
        return build();
    }

    // Must list the same characters as the cases in parse(). One missing here would be swallowed
    // by the plain text loop there, and needsNoParsing() would skip the parser for a source that
    // holds no other markup.
    static bool isSpecial(char16_t c) {
        switch (c) {
        case u'\\':
        case u'`':
        case u'*':
        case u'_':
        case u'~':
        case u'[':
        case u']':
        case u'!':
        case u'<':
        case u'&':
            return true;
        default:
            return false;
        }
    }

    // Text goes into the open text item, or a new one.
    void appendText(QStringView text) {
        // An open text item is the last item and its characters end the buffer, so adding to its
        // length keeps them in one stretch.
        if (!m_textOpen) {
            Item item;
            item.textStart = int(m_buffer.size());
            m_items.push_back(item);
            m_textOpen = true;
        }
        m_buffer += text;
        m_items.back().textLength += int(text.size());
    }

    void appendChar(char32_t c) {
        // A code point above U+FFFF takes two UTF-16 units: 0x1F600 goes in as 0xD83D and 0xDE00.
        if (QChar::requiresSurrogates(c)) {
            const QChar pair[2] = {QChar(QChar::highSurrogate(c)), QChar(QChar::lowSurrogate(c))};
            appendText(QStringView(pair, 2));
        } else {
            const QChar single{char16_t(c)};
            appendText(QStringView(&single, 1));
        }
    }

    // A text item of its own, so ranges can start and end at it.
    int appendClosedText(QStringView text) {
        // The first reset forces a new item, the second keeps later text out of it. An empty text
        // still gets an item, so the returned index is valid.
        m_textOpen = false;
        appendText(text);
        m_textOpen = false;
        return int(m_items.size()) - 1;
    }

    qsizetype readBackslash(qsizetype i) {
        if (i + 1 < m_src.size()) {
            const char16_t next = m_src[i + 1].unicode();
            // The escaped character goes straight into the text and the scan skips it, so the star
            // of "\*" cannot become a delimiter.
            if (isAsciiPunctuation(next)) {
                appendText(m_src.mid(i + 1, 1));
                return i + 2;
            }
            if (next == u'\n') { // a hard line break: the break stays, the backslash goes
                appendText(m_src.mid(i + 1, 1));
                return i + 2;
            }
        }
        // Before a letter, or at the end of the text, the backslash is an ordinary character.
        appendText(m_src.mid(i, 1));
        return i + 1;
    }

    qsizetype runLength(qsizetype i, char16_t c) const {
        qsizetype end = i;
        while (end < m_src.size() && m_src[end] == c)
            ++end;
        return end - i;
    }

    // A span closes at the next run of exactly as many backticks; runs of other lengths belong to
    // the content. In "``a`b``" the single backtick is passed over and the content is "a`b".
    // Nothing inside is read as markup or as an escape.
    qsizetype readCodeSpan(qsizetype i) {
        const qsizetype length = runLength(i, u'`');
        qsizetype j = i + length;
        while (j < m_src.size()) {
            const qsizetype next = m_src.indexOf(u'`', j);
            if (next < 0)
                break;
            const qsizetype closing = runLength(next, u'`');
            if (closing == length) {
                QStringView content = m_src.mid(i + length, next - i - length);
                // One space goes from each end, which lets content begin or end with a backtick.
                // The size test keeps a single space from counting as both ends, and content made
                // only of spaces is left alone.
                if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ') {
                    bool allSpaces = true;
                    for (const QChar ch : content)
                        allSpaces = allSpaces && ch == u' ';
                    if (!allSpaces)
                        content = content.mid(1, content.size() - 2);
                }
                const int item = appendClosedText(content);
                m_styleRanges.push_back({item, item + 1, code});
                return next + closing;
            }
            j = next + closing;
        }
        // The whole run becomes text. Moving on by one backtick would let the rest of "``a`" pair
        // up as a shorter span.
        appendText(m_src.mid(i, length));
        return i + length;
    }

    qsizetype readDelimiterRun(qsizetype i) {
        const char16_t c = m_src[i].unicode();
        const qsizetype length = runLength(i, c);
        // Strikethrough takes one or two tildes; longer runs are plain text.
        if (c == u'~' && length > 2) {
            appendText(m_src.mid(i, length));
            return i + length;
        }
        const char32_t before = codePointBefore(m_src, i);
        const char32_t after = codePointAt(m_src, i + length);
        const bool afterSpace = isWhitespace(after);
        const bool beforeSpace = isWhitespace(before);
        const bool afterPunct = isPunctuation(after);
        const bool beforePunct = isPunctuation(before);
        // Left-flanking means the run leans on what follows and may open; right-flanking means it
        // leans on what comes before and may close. In "a *b*" the first star has a space before
        // and a letter after, so it can only open; the last one can only close.
        const bool leftFlanking = !afterSpace && (!afterPunct || beforeSpace || beforePunct);
        const bool rightFlanking = !beforeSpace && (!beforePunct || afterSpace || afterPunct);

        Item item;
        item.kind = Item::delimiter;
        item.delimiterChar = c;
        item.count = item.originalCount = int(length);
        // Underscores inside a word are no markup: in "a_b_c" both runs flank on both sides
        // without punctuation next to them, so they can neither open nor close. Stars in the same
        // places could do both.
        if (c == u'_') {
            item.canOpen = leftFlanking && (!rightFlanking || beforePunct);
            item.canClose = rightFlanking && (!leftFlanking || afterPunct);
        } else {
            item.canOpen = leftFlanking;
            item.canClose = rightFlanking;
        }
        // Closing the text item makes the text after the run start a new item, so a style range
        // can begin right behind the delimiter.
        m_textOpen = false;
        m_items.push_back(item);
        const int index = int(m_delimiters.size());
        m_delimiters.push_back({int(m_items.size()) - 1, m_delimiterTop, -1});
        if (m_delimiterTop >= 0)
            m_delimiters[m_delimiterTop].next = index;
        m_delimiterTop = index;
        return i + length;
    }

    void pushBracket(qsizetype i, bool image) {
        // The bracket gets its own item so that it can be blanked if a link is completed. The
        // current stack top is saved to tell delimiters inside the brackets from those before
        // them.
        const int item = appendClosedText(m_src.mid(i, image ? 2 : 1));
        m_brackets.push_back({item, image, true, m_delimiterTop});
    }

    qsizetype readCloseBracket(qsizetype i) {
        if (m_brackets.isEmpty()) {
            appendText(m_src.mid(i, 1));
            return i + 1;
        }
        const Bracket bracket = m_brackets.back();
        m_brackets.pop_back();
        QString destination;
        // The bracket is popped in either case, but an inactive one does not look for a
        // destination.
        const qsizetype end = bracket.active ? readInlineLinkTail(i + 1, &destination) : -1;
        // Only the "]" is used up; a "(" after it is then scanned as ordinary text, and what was
        // gathered in destination is dropped.
        if (end < 0) {
            appendText(m_src.mid(i, 1));
            return i + 1;
        }
        m_textOpen = false;
        // Emphasis inside the brackets is settled now and its leftovers leave the stack, so a star
        // in the link text cannot pair with one after the link. Inner brackets close first, so the
        // saved bottom is still on the stack.
        processEmphasis(bracket.delimiterBottom);
        m_items[bracket.item].textLength = 0; // the "[" or "![" goes
        // An image keeps its description as normal text and its destination is not stored. For a
        // link, the range covers the items after the bracket, and its value is the index the
        // destination is about to get in m_links.
        if (!bracket.image) {
            m_linkRanges.push_back({bracket.item + 1, int(m_items.size()), int(m_links.size())});
            m_links.append(destination);
            // No links inside links.
            for (Bracket& earlier : m_brackets) {
                if (!earlier.image)
                    earlier.active = false;
            }
        }
        return end;
    }

    qsizetype skipWhitespace(qsizetype j) const {
        while (j < m_src.size() && (m_src[j] == u' ' || m_src[j] == u'\t' || m_src[j] == u'\n'))
            ++j;
        return j;
    }

    // "(destination "title")" after the closing bracket; the index after ")", or -1.
    qsizetype readInlineLinkTail(qsizetype i, QString* destination) const {
        // The destination is filled while reading and can be partly filled when -1 is returned, so
        // callers must ignore it then. An empty "()" is accepted and gives an empty destination.
        const qsizetype n = m_src.size();
        if (i >= n || m_src[i] != u'(')
            return -1;
        qsizetype j = skipWhitespace(i + 1);
        // In angle brackets a destination may contain spaces and unbalanced parentheses, but no
        // line break or unescaped "<".
        if (j < n && m_src[j] == u'<') {
            ++j;
            while (j < n && m_src[j] != u'>') {
                const char16_t c = m_src[j].unicode();
                if (c == u'\n' || c == u'<')
                    return -1;
                if (c == u'\\' && j + 1 < n && isAsciiPunctuation(m_src[j + 1].unicode())) {
                    *destination += m_src[j + 1];
                    j += 2;
                    continue;
                }
                *destination += m_src[j];
                ++j;
            }
            if (j >= n)
                return -1;
            ++j;
        } else {
            // A bare destination ends at a space, a control character or the first unmatched ")".
            // Balanced pairs belong to it, so "(a(b)c)" yields "a(b)c".
            int depth = 0;
            while (j < n) {
                const char16_t c = m_src[j].unicode();
                if (c <= 0x20 || c == 0x7F)
                    break;
                if (c == u'\\' && j + 1 < n && isAsciiPunctuation(m_src[j + 1].unicode())) {
                    *destination += m_src[j + 1];
                    j += 2;
                    continue;
                }
                if (c == u'(') {
                    if (++depth > 32)
                        return -1;
                } else if (c == u')') {
                    if (depth == 0)
                        break;
                    --depth;
                }
                *destination += m_src[j];
                ++j;
            }
            // "(a(b c)" stops at the space with one parenthesis still open, so it is no link.
            if (depth != 0)
                return -1;
        }
        qsizetype k = skipWhitespace(j);
        // A title needs white space before it, hence k > j. It is checked for its end but not
        // kept.
        if (k > j && k < n && (m_src[k] == u'"' || m_src[k] == u'\'' || m_src[k] == u'(')) {
            const char16_t closer = m_src[k] == u'(' ? u')' : m_src[k].unicode();
            ++k;
            while (k < n && m_src[k] != closer) {
                // The escaped character is skipped so that a quote after a backslash does not end
                // the title. This may move k past the end, which the check after the loop catches.
                if (m_src[k] == u'\\' && k + 1 < n)
                    ++k;
                ++k;
            }
            if (k >= n)
                return -1;
            k = skipWhitespace(k + 1);
        }
        if (k < n && m_src[k] == u')')
            return k + 1;
        return -1;
    }

    // Tries a scheme first, then a mail address. If neither fits, the "<" alone becomes text and
    // the scan goes on behind it, so markup further on is still found.
    qsizetype readAutolink(qsizetype i) {
        const qsizetype n = m_src.size();
        // <scheme:...>
        qsizetype j = i + 1;
        if (j < n && isAsciiAlpha(m_src[j].unicode())) {
            qsizetype k = j + 1;
            // A scheme has 2 to 32 characters: the loop stops at 32 and the test after it turns
            // down a single letter.
            while (k < n && k - j < 32 &&
                   (isAsciiAlnum(m_src[k].unicode()) || m_src[k] == u'+' || m_src[k] == u'.' ||
                    m_src[k] == u'-'))
                ++k;
            if (k - j >= 2 && k < n && m_src[k] == u':') {
                qsizetype e = k + 1;
                while (e < n) {
                    const char16_t c = m_src[e].unicode();
                    if (c <= 0x20 || c == u'<' || c == u'>')
                        break;
                    ++e;
                }
                if (e < n && m_src[e] == u'>') {
                    addAutolink(m_src.mid(j, e - j), QString());
                    return e + 1;
                }
            }
        }
        // <local@domain>
        qsizetype k = j;
        static const QStringView localExtra = u".!#$%&'*+/=?^_`{|}~-";
        while (k < n && (isAsciiAlnum(m_src[k].unicode()) || localExtra.contains(m_src[k])))
            ++k;
        if (k > j && k < n && m_src[k] == u'@') {
            qsizetype e = k + 1;
            bool valid = true;
            // Reads the domain label by label, each 1 to 63 characters long with no hyphen at
            // either end. A dot asks for another label, so a domain that ends in a dot is invalid.
            while (valid) {
                const qsizetype labelStart = e;
                while (e < n && (isAsciiAlnum(m_src[e].unicode()) || m_src[e] == u'-') &&
                       e - labelStart < 63)
                    ++e;
                // The length test has to come first: for an empty label, labelStart may already be
                // the end of the text.
                valid = e > labelStart && m_src[labelStart] != u'-' && m_src[e - 1] != u'-';
                if (!valid || e >= n || m_src[e] != u'.')
                    break;
                ++e;
            }
            if (valid && e < n && m_src[e] == u'>') {
                // The prefix goes into the destination only; the text shown is the bare address.
                addAutolink(m_src.mid(j, e - j), QStringLiteral("mailto:"));
                return e + 1;
            }
        }
        appendText(m_src.mid(i, 1));
        return i + 1;
    }

    void addAutolink(QStringView text, const QString& prefix) {
        const int item = appendClosedText(text);
        m_linkRanges.push_back({item, item + 1, int(m_links.size())});
        m_links.append(prefix + text.toString());
    }

    qsizetype readEntity(qsizetype i) {
        const qsizetype n = m_src.size();
        qsizetype j = i + 1;
        if (j < n && m_src[j] == u'#') {
            ++j;
            const bool hex = j < n && (m_src[j] == u'x' || m_src[j] == u'X');
            if (hex)
                ++j;
            const qsizetype digitsStart = j;
            char32_t value = 0;
            // The limit of 6 hexadecimal or 7 decimal digits keeps value far from overflowing.
            // With one digit more, the next character is not ";" and the entity stays literal.
            while (j < n && j - digitsStart < (hex ? 6 : 7)) {
                const char16_t c = m_src[j].unicode();
                int digit = -1;
                if (isAsciiDigit(c))
                    digit = c - u'0';
                else if (hex && c >= u'a' && c <= u'f')
                    digit = c - u'a' + 10;
                else if (hex && c >= u'A' && c <= u'F')
                    digit = c - u'A' + 10;
                if (digit < 0)
                    break;
                value = value * (hex ? 16 : 10) + char32_t(digit);
                ++j;
            }
            if (j > digitsStart && j < n && m_src[j] == u';') {
                // Zero, surrogates and numbers beyond Unicode's last code point become the
                // replacement character, so "&#0;" gives U+FFFD.
                if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                    value = 0xFFFD;
                appendChar(value);
                return j + 1;
            }
        } else {
            // A name may have up to 32 characters, which bounds the search for ";" after an
            // ampersand.
            while (j < n && isAsciiAlnum(m_src[j].unicode()) && j - i <= 32)
                ++j;
            if (j > i + 1 && j < n && m_src[j] == u';') {
                const QStringView name = m_src.mid(i + 1, j - i - 1);
                for (const NamedEntity& entity : kNamedEntities) {
                    if (name == QStringView(entity.name)) {
                        appendChar(entity.value);
                        return j + 1;
                    }
                }
            }
        }
        // Whatever did not decode keeps its "&" as text, and the characters after it are scanned
        // as usual.
        appendText(m_src.mid(i, 1));
        return i + 1;
    }

    // Joins the neighbours and lowers the top of the stack if needed. The node's own links are
    // cleared, so a caller that wants to move on must read next beforehand.
    void unlink(int d) {
        Delimiter& delimiter = m_delimiters[d];
        if (delimiter.prev >= 0)
            m_delimiters[delimiter.prev].next = delimiter.next;
        if (delimiter.next >= 0)
            m_delimiters[delimiter.next].prev = delimiter.prev;
        if (m_delimiterTop == d)
            m_delimiterTop = delimiter.prev;
        delimiter.prev = delimiter.next = -1;
    }

    static int charSlot(char16_t c) { return c == u'*' ? 0 : c == u'_' ? 1 : 2; }

    // Expects two runs of the same character. Tildes pair by equal count, so "~" does not close
    // "~~". In "*foo**bar*" the middle run could open or close, and 1 + 2 is a multiple of 3, so
    // it does not pair with the first star; the last star does.
    static bool canPair(const Item& opener, const Item& closer) {
        if (closer.delimiterChar == u'~')
            return opener.count == closer.count;
        // The rule of three of emphasis delimiter runs.
        if ((opener.canClose || closer.canOpen) &&
            (opener.originalCount + closer.originalCount) % 3 == 0 &&
            !(opener.originalCount % 3 == 0 && closer.originalCount % 3 == 0))
            return false;
        return true;
    }

    // Matches the emphasis delimiters above `bottom` and removes them from the stack.
    void processEmphasis(int bottom) {
        if (m_delimiterTop == bottom || m_delimiterTop < 0)
            return;
        // Walks down to the lowest delimiter above bottom, because closers are handled from left
        // to right.
        int current = m_delimiterTop;
        while (m_delimiters[current].prev != bottom && m_delimiters[current].prev >= 0)
            current = m_delimiters[current].prev;
        // Where the search for an opener may stop, per kind of closer.
        std::array<int, 3 * 3 * 2> openersBottom;
        // There is a slot for each character, run length modulo 3 and ability to open, since
        // canPair() depends on these. A slot holds the delimiter at which an earlier closer of
        // that kind gave up, which saves searching the same stretch again.
        openersBottom.fill(bottom);
        while (current >= 0) {
            Item& closer = m_items[m_delimiters[current].item];
            if (!closer.canClose) {
                current = m_delimiters[current].next;
                continue;
            }
            // A closing "**" that cannot open uses slot (0 * 3 + 2) * 2 + 0 = 4; the highest
            // possible index is 17.
            int& slot =
                openersBottom[(charSlot(closer.delimiterChar) * 3 + closer.originalCount % 3) * 2 +
                              (closer.canOpen ? 1 : 0)];
            int opener = m_delimiters[current].prev;
            // The search goes down from the closer, so the nearest fitting opener wins.
            while (opener >= 0 && opener != bottom && opener != slot) {
                const Item& candidate = m_items[m_delimiters[opener].item];
                if (candidate.delimiterChar == closer.delimiterChar && candidate.canOpen &&
                    candidate.count > 0 && canPair(candidate, closer))
                    break;
                opener = m_delimiters[opener].prev;
            }
            if (opener >= 0 && opener != bottom && opener != slot) {
                Item& open = m_items[m_delimiters[opener].item];
                int used;
                int style;
                if (closer.delimiterChar == u'~') {
                    used = closer.count;
                    style = strikethrough;
                } else {
                    // "***a***" pairs twice: first two stars on each side make it strong, then the
                    // one left on each side adds emphasis over the same items.
                    used = closer.count >= 2 && open.count >= 2 ? 2 : 1;
                    style = used == 2 ? strong : emphasis;
                }
                // The range starts after the opener and ends before the closer, so delimiter
                // characters left unused do not get this style.
                m_styleRanges.push_back(
                    {m_delimiters[opener].item + 1, m_delimiters[current].item, style});
                // Delimiters between the pair can no longer match.
                m_delimiters[opener].next = current;
                m_delimiters[current].prev = opener;
                open.count -= used;
                closer.count -= used;
                if (open.count == 0)
                    unlink(opener);
                // A closer with characters left stays current and looks for a further opener. A
                // used up one is unlinked, after its next has been saved.
                if (closer.count == 0) {
                    const int next = m_delimiters[current].next;
                    unlink(current);
                    current = next;
                }
            } else {
                // No opener was found down to here, so later closers of this kind can stop at this
                // point. The run stays on the stack only if it may still open something.
                slot = m_delimiters[current].prev;
                const int next = m_delimiters[current].next;
                if (!closer.canOpen)
                    unlink(current);
                current = next;
            }
        }
        // What is left above bottom found no partner. Its items keep their counts, so build()
        // writes the characters out literally.
        while (m_delimiterTop >= 0 && m_delimiterTop != bottom)
            unlink(m_delimiterTop);
    }

    InlineText build() {
        const int count = int(m_items.size());
        // Style depth changes per item, one counter per style bit.
        std::vector<std::array<int, 4>> depth(m_styleRanges.isEmpty() ? 0 : count + 1,
                                              std::array<int, 4>{0, 0, 0, 0});
        // A range adds 1 at its first item and takes it back at its last, so a running sum gives
        // the depth at each item, however ranges nest. The extra entry in depth is for ranges that
        // reach the end of the items.
        for (const ItemRange& range : m_styleRanges) {
            const int bit = range.value == strong          ? 0
                            : range.value == emphasis      ? 1
                            : range.value == strikethrough ? 2
                                                           : 3;
            depth[range.first][bit] += 1;
            depth[range.last][bit] -= 1;
        }
        std::vector<int> link(m_linkRanges.isEmpty() ? 0 : count, -1);
        for (const ItemRange& range : m_linkRanges) {
            for (int i = range.first; i < range.last; ++i) {
                // The range recorded first keeps the item. An autolink inside a link's text is
                // recorded before the link around it, so it keeps its own destination.
                if (link[i] < 0)
                    link[i] = range.value;
            }
        }

        InlineText result;
        result.text.reserve(m_buffer.size());
        result.links = m_links;
        std::array<int, 4> level{0, 0, 0, 0};
        for (int i = 0; i < count; ++i) {
            // The depths must be updated before empty items are skipped below, as a range may
            // start or end at one.
            if (!depth.empty()) {
                for (int bit = 0; bit < 4; ++bit)
                    level[bit] += depth[i][bit];
            }
            const int itemLink = link.empty() ? -1 : link[i];
            const Item& item = m_items[i];
            const int start = int(result.text.size());
            // Unmatched delimiter characters appear as themselves; a fully used run has count 0
            // and adds nothing.
            if (item.kind == Item::delimiter)
                result.text += QString(item.count, QChar(item.delimiterChar));
            else
                result.text += QStringView(m_buffer).mid(item.textStart, item.textLength);
            const int length = int(result.text.size()) - start;
            if (length == 0)
                continue;
            quint8 style = plain;
            if (level[0] > 0)
                style |= strong;
            if (level[1] > 0)
                style |= emphasis;
            if (level[2] > 0)
                style |= strikethrough;
            if (level[3] > 0)
                style |= code;
            // Neighbours with the same style and link share a run. Runs follow one another without
            // gaps and together cover the whole text.
            if (!result.runs.isEmpty() && result.runs.back().style == style &&
                result.runs.back().link == itemLink) {
                result.runs.back().length += length;
            } else {
                result.runs.append({start, length, style, itemLink});
            }
        }
        return result;
    }

    QStringView m_src;
    QString m_buffer;
    // Inline capacity covers a typical line without touching the heap.
    QVarLengthArray<Item, 24> m_items;
    // True while the last item is a text item that may still grow.
    bool m_textOpen = false;
    QVarLengthArray<Delimiter, 16> m_delimiters;
    // Top of the linked stack within m_delimiters, -1 when it is empty; not the same as the
    // array's last entry once delimiters have been unlinked.
    int m_delimiterTop = -1;
    QVarLengthArray<Bracket, 4> m_brackets;
    QVarLengthArray<ItemRange, 8> m_styleRanges;
    QVarLengthArray<ItemRange, 4> m_linkRanges;
    QStringList m_links;
};

} // namespace

namespace {

// Most lines of a journal hold no inline markup at all; a very long one is
// not parsed either.
bool needsNoParsing(QStringView source) {
    // Tested before the loop so that a very long source is not even scanned; one of exactly the
    // maximum length is still parsed.
    if (source.size() > maximumSourceLength)
        return true;
    for (const QChar c : source) {
        if (Parser::isSpecial(c.unicode()))
            return false;
    }
    return true;
}

InlineText plainText(const QString& text) {
    InlineText result;
    result.text = text;
    // An empty text has no run at all; otherwise a single unstyled run without a link covers it.
    if (!text.isEmpty())
        result.runs.append({0, int(text.size()), plain, -1});
    return result;
}

} // namespace

// The parser's view is needed only during the call, as the result holds its own strings.
InlineText parse(QStringView source) {
    if (needsNoParsing(source))
        return plainText(source.toString());
    return Parser(source).parse();
}

// For text without markup the result shares the QString's characters, whereas the view overload
// has to copy them.
InlineText parse(const QString& source) {
    if (needsNoParsing(source))
        return plainText(source);
    return Parser(source).parse();
}

// Accepts http and https with a host, and mailto with something after the colon. Relative paths
// and other schemes are turned down, so a destination found by the parser need not pass here.
bool isOpenableLink(const QString& destination) {
    const QUrl url(destination.trimmed());
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace MarkdownInline
