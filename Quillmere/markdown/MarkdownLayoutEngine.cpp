#include "markdown/MarkdownLayoutEngine.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/style/TextStyle.h"

MarkdownLayoutEngine::MarkdownLayoutEngine() {
    m_style.baseFont = Fonts::font(TextStyle::body);
}

MarkdownLayoutEngine::~MarkdownLayoutEngine() = default;

bool MarkdownLayoutEngine::setText(const QString& text) {
    // The parsed document does not depend on colours or fonts: only new text is read again.
    if (text == m_text)
        return false;
    m_text = text;
    m_document = MarkdownDocument::parse(text);
    // Blocks laid out before stay for reuse: a growing text lays out only
    // its last block again.
    for (ForWidth& cache : m_widths)
        cache.layout.reset();
    return true;
}

void MarkdownLayoutEngine::setStyle(const Style& style) {
    m_style = style;
    for (ForWidth& cache : m_widths)
        cache = ForWidth();
}

// Two widths are kept: a bubble asks for the width its text needs at the
// widest, then lays it out at that width.
const MarkdownLayout& MarkdownLayoutEngine::layoutAt(int width) const {
    width = std::max(width, 1);
    ForWidth* cache = nullptr;
    for (ForWidth& candidate : m_widths) {
        if (candidate.width == width)
            cache = &candidate;
    }
    if (!cache) {
        cache = &*std::min_element(
            m_widths.begin(), m_widths.end(),
            [](const ForWidth& a, const ForWidth& b) { return a.lastUse < b.lastUse; });
        *cache = ForWidth();
        cache->width = width;
    }
    cache->lastUse = ++m_uses;
    if (cache->layout)
        return *cache->layout;

    std::optional<MarkdownBlockBuilder> builder;
    std::vector<std::shared_ptr<const MarkdownLayout::Block>> blocks;
    blocks.reserve(m_document.parts.size());
    for (qsizetype i = 0; i < m_document.parts.size(); ++i) {
        const MarkdownDocument::Part& part = m_document.parts[i];
        if (size_t(i) < cache->blocks.size() &&
            cache->blocks[size_t(i)]->part.block == part.block) {
            blocks.push_back(cache->blocks[size_t(i)]);
            continue;
        }
        if (!builder)
            builder.emplace(m_style);
        blocks.push_back(builder->build(part, width));
        for (const MarkdownLayout::Piece& piece : blocks.back()->pieces)
            m_laidOutCharacters += piece.copyText.size();
    }
    cache->blocks = blocks;
    cache->layout = MarkdownLayout::place(std::move(blocks), width);
    return *cache->layout;
}

int MarkdownLayoutEngine::naturalWidth(int width) const {
    width = std::max(width, 1);
    return std::min(width, int(std::ceil(layoutAt(width).naturalWidth)));
}

int MarkdownLayoutEngine::heightForWidth(int width) const {
    return int(std::ceil(layoutAt(width).height));
}

int MarkdownLayoutEngine::heightOfLines(int width, int maxLines) const {
    return layoutAt(width).heightOfLines(maxLines);
}
