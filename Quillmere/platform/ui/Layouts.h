#pragma once

class QLayout;

// Helpers for layouts whose content is rebuilt.
namespace Layouts {

// Empties `layout` and its nested layouts. Each widget leaves the window at
// once (hidden and detached), so a rebuilt row never shows old and new side
// by side; it is deleted once any event it is handling is over.
void clear(QLayout* layout);

} // namespace Layouts
