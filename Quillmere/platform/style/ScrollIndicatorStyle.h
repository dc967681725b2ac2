#pragma once

#include <QColor>
#include <QString>

#include "platform/style/StyleSheetColor.h"

// Style-sheet rules that draw a scroll area's vertical bar as the platform's
// thin scroll indicator: a rounded handle in `handle` over no track.
inline QString scrollIndicatorStyleSheet(const QColor& handle) {
    return QStringLiteral("QScrollBar:vertical { background: transparent; width: 7px;"
                          " margin: 2px 1px 2px 0; }"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 3px;"
                          " min-height: 30px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"
                          " { height: 0; border: none; background: none; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
                          " { background: none; }")
        .arg(styleSheetColor(handle));
}
