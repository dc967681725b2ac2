#pragma once

#include <QColor>
#include <QString>

// The settings screen's iCloud row for an account status (its raw value, so
// values the row does not know show as unknown): symbol, colour and text.
struct ICloudStatusText {
    QString symbol;
    QColor color;
    QString text;

    static ICloudStatusText forStatus(int rawStatus);
};
