#pragma once

#include <QColor>
#include <QString>

// An opaque sRGB colour from six hex digits RRGGBB, as the themes and the
// notebooks store them. Never fails: characters other than letters and digits
// are trimmed from both ends, the hex number is read from the start ("0x"
// allowed, black when there is none), and only its lowest 24 bits count.
QColor colorFromHex(const QString& hex);
