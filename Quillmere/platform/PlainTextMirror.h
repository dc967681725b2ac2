#pragma once

#include <algorithm>

#include <QString>

// The exact text behind a plain-text editor. A text document keeps no kind of
// line break (CR LF, CR, LF and U+2029 all become one paragraph break), and
// reading it back as plain text also turns NBSP into a space and U+2028 into
// LF. The mirror keeps the text as it was given and applies each edit of the
// document to it: every character outside the edited stretch stays exactly as
// it was; line breaks typed by the user, Shift+Return's line separator
// included, are LF.
class PlainTextMirror {
public:
    // The document was just set to `text`.
    void reset(const QString& text);
    // The document changed; `rawDocumentText` is QTextDocument::toRawText()
    // and `editStart` the first position the change touched (the least
    // position of its contentsChange() signals), or -1 when not known. It
    // places an edit next to a character of the same kind: a break typed
    // after a CR LF goes after it.
    void documentChanged(const QString& rawDocumentText, qsizetype editStart = -1);

    const QString& text() const { return m_text; }

    // Keeps the least edit position seen since the last documentChanged().
    static void noteEdit(qsizetype& editStart, qsizetype position) {
        editStart = editStart < 0 ? position : std::min(editStart, position);
    }

    // `text` as a document holds it: each line break one U+2029.
    static QString documentForm(const QString& text);

private:
    // Index in m_text of the character at `rawIndex` of m_raw.
    qsizetype textIndex(qsizetype rawIndex) const;

    QString m_text;
    QString m_raw; // documentForm(m_text)
};
