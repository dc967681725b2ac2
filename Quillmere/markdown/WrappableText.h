#pragma once

#include <QList>
#include <QString>

// A text as a layout is given it. A line breaker reads a word whole before it
// breaks it anywhere, so a long run without a break opportunity (a hash, a
// key, a line of one letter) would cost it work growing with the square of
// the run. Inside such runs a zero-width space is put every few characters:
// laying out then costs work in proportion to the text, and the run still
// fills its lines. The text itself, as copied, never holds them; positions
// convert between the two.
class WrappableText {
public:
    // Runs longer than this get break opportunities, one every kStep characters.
    static constexpr qsizetype kLongRun = 200;
    static constexpr qsizetype kStep = 2;

    WrappableText() = default;
    static WrappableText of(const QString& text);

    const QString& text() const { return m_text; }
    // What is laid out and drawn.
    const QString& shown() const { return m_shown; }
    // The first `shownLength` characters shown, as a text of their own.
    WrappableText left(qsizetype shownLength) const;

    // Where position `index` of the text is shown (after a space put before it).
    int shownPosition(int index) const;
    // The position of the text at shown position `shownIndex`.
    int textPosition(int shownIndex) const;

private:
    QString m_text;
    QString m_shown;
    QList<int> m_breaks; // positions of the text with a space put before them, ascending
};
