#pragma once

#include <QtGlobal>

class QTextLayout;

// The characters a greedy line breaker reads to lay out `layout` as it is
// laid out: each line's own, and for each line those from its start to the
// first break opportunity after it, since a word wider than the line is read
// whole before it is broken anywhere. In proportion to the text when break
// opportunities are never far apart; growing with the square of a long run
// without one.
qint64 lineBreakWork(const QTextLayout& layout);
