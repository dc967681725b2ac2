#include "markdown/MarkdownDocument.h"

MarkdownDocument MarkdownDocument::parse(QStringView text) {
    MarkdownDocument document;
    QList<MarkdownBlock> blocks = MarkdownBlocks::parseBlocks(text);
    document.parts.reserve(blocks.size());
    for (MarkdownBlock& block : blocks) {
        Part part{std::move(block), {}};
        switch (part.block.kind) {
        case MarkdownBlock::Kind::heading:
        case MarkdownBlock::Kind::quote:
        case MarkdownBlock::Kind::listItem:
        case MarkdownBlock::Kind::paragraph:
            part.texts.append(MarkdownInline::parse(part.block.text));
            break;
        case MarkdownBlock::Kind::table:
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
        document.parts.append(std::move(part));
    }
    return document;
}
