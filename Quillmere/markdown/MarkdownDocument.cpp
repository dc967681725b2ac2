/*
 * Builds a document by splitting text into blocks and then reading the inline marks of each block
 * that has them. A full parse and an appended one share a single routine, which takes the parts to
 * keep and the offset at which its text starts.
 */
#include "markdown/MarkdownDocument.h"

namespace {

MarkdownDocument::Part partOf(MarkdownBlock block) {
    MarkdownDocument::Part part{std::move(block), {}};
    switch (part.block.kind) {
    case MarkdownBlock::Kind::heading:
    case MarkdownBlock::Kind::quote:
    case MarkdownBlock::Kind::listItem:
    case MarkdownBlock::Kind::paragraph:
        part.texts.append(MarkdownInline::parse(part.block.text));
        break;
    case MarkdownBlock::Kind::table:
        // This order is a contract with the table layout, which walks the list with one running
        // index.
        for (const QString& cell : part.block.header)
            part.texts.append(MarkdownInline::parse(cell));
        for (const QStringList& row : part.block.rows) {
            for (const QString& cell : row)
                part.texts.append(MarkdownInline::parse(cell));
        }
        break;
    case MarkdownBlock::Kind::codeBlock:
    case MarkdownBlock::Kind::horizontalRule:
        break;
    }
    return part;
}

// Reads `text`, which starts `offset` into the whole text, after `kept`.
MarkdownDocument read(QList<MarkdownDocument::Part> kept, QStringView text, qsizetype offset) {
    MarkdownBlocks::Resumable blocks = MarkdownBlocks::parseResumable(text);
    MarkdownDocument document;
    // The parser counts from the start of the text it was given; with an offset of 10, a settled
    // length of 2 becomes 12.
    document.settledLength = offset + blocks.settledLength;
    document.settledParts = kept.size() + blocks.settledBlocks;
    document.parts = std::move(kept);
    document.parts.reserve(document.parts.size() + blocks.blocks.size());
    for (MarkdownBlock& block : blocks.blocks)
        document.parts.append(partOf(std::move(block)));
    return document;
}

} // namespace

MarkdownDocument MarkdownDocument::parse(QStringView text) {
    return read({}, text, 0);
}

MarkdownDocument MarkdownDocument::parseAppended(const MarkdownDocument& previous,
                                                 QStringView text) {
    // Parts past the settled count are dropped, since their lines are read again and would
    // otherwise appear twice.
    return read(previous.parts.first(previous.settledParts), text.mid(previous.settledLength),
                previous.settledLength);
}
