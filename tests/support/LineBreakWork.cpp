/*
 * Gathers the break opportunities of the whole text in ascending order, then adds up a cost for
 * each laid-out line by binary search.
 */
#include "LineBreakWork.h"

#include <algorithm>
#include <vector>

#include <QTextBoundaryFinder>
#include <QTextLayout>

qint64 lineBreakWork(const QTextLayout& layout) {
    const QString text = layout.text();
    std::vector<qsizetype> opportunities;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary())
        opportunities.push_back(at);
    qint64 work = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // Strictly after the line's start. An unbroken run of 100 characters in lines of 10 costs
        // 100+10, 90+10, down to 10+10: 650.
        const auto next =
            std::upper_bound(opportunities.begin(), opportunities.end(), line.textStart());
        const qsizetype wordEnd = next == opportunities.end() ? text.size() : *next;
        work += (wordEnd - line.textStart()) + line.textLength();
    }
    return work;
}
