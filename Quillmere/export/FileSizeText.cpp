#include "export/FileSizeText.h"

#include <array>
#include <cmath>

namespace FileSizeText {

QString format(qint64 bytes) {
    if (bytes < 1024)
        return QStringLiteral("%1 字节").arg(std::max<qint64>(bytes, 0));
    static constexpr std::array<const char*, 3> kUnits{"KB", "MB", "GB"};
    double value = double(bytes) / 1024;
    size_t unit = 0;
    // 1023.6 KB would be written "1024 KB": it is 1 MB.
    while (value >= 1023.5 && unit + 1 < kUnits.size()) {
        value /= 1024;
        ++unit;
    }
    // One decimal below ten, none above; a trailing ".0" is left out.
    const int decimals = value < 10 ? 1 : 0;
    QString number = QString::number(value, 'f', decimals);
    if (number.endsWith(QLatin1String(".0")))
        number.chop(2);
    return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

} // namespace FileSizeText
