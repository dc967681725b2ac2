#pragma once

class QGridLayout;
class QLayout;
class QWidget;

// Helpers for layouts whose content is rebuilt.
namespace Layouts {

// Empties `layout` and its nested layouts. Each widget leaves the window at
// once (hidden and detached), so a rebuilt row never shows old and new side
// by side; it is deleted once any event it is handling is over.
void clear(QLayout* layout);

// Lays out a navigation bar: `leading` on the left, `trailing` on the right
// (either may be null) and `title` centred on the whole bar, so the title stays
// centred whatever the widths of the buttons.
QGridLayout* navigationBar(QWidget* bar, QWidget* leading, QWidget* title, QWidget* trailing,
                           int leftMargin, int rightMargin);

} // namespace Layouts
