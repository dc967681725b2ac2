#pragma once

#include <QString>

#include "markdown/MarkdownEditAction.h"

// A selection in the editor's text, in UTF-16 units.
struct TextSelection {
    int location = 0;
    int length = 0;

    bool operator==(const TextSelection& other) const = default;
};

// One replacement in the text and the selection after it.
struct TextEdit {
    int position = 0;
    int removedLength = 0;
    QString insertedText;
    TextSelection selectionAfter;

    QString appliedTo(const QString& text) const;
    bool operator==(const TextEdit& other) const = default;
};

// What a formatting command does to the text and its selection. Inline
// commands wrap the selection in markers (or insert placeholder text between
// them); line commands toggle a prefix on the cursor's line, replacing a
// heading, list or quote prefix that is already there.
namespace MarkdownFormatting {

TextEdit edit(const QString& text, TextSelection selection, const MarkdownEditAction& action);

// The prefix the line commands toggle ("## ", "- ", "1. ", "> ").
QString linePrefix(const MarkdownEditAction& action);
TextEdit toggleLinePrefix(const QString& text, int cursor, const QString& prefix);

} // namespace MarkdownFormatting
