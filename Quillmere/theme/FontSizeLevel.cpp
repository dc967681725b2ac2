/*
 * Maps each text size to its raw value and scale factor through one table indexed by the enum
 * value.
 */
#include "theme/FontSizeLevel.h"

#include <array>
#include <cmath>

namespace {

struct LevelRow {
    const char* rawValue;
    double scale;
};

// Rows follow the order of FontSizeLevel::Case: extraLarge is 3 and reads 1.33.
constexpr std::array<LevelRow, 5> kLevels{{
    {"small", 1.0},
    {"medium", 1.1},
    {"large", 1.2},
    {"extraLarge", 1.33},
    {"huge", 1.47},
}};

} // namespace

QList<FontSizeLevel> FontSizeLevel::allCases() {
    QList<FontSizeLevel> cases;
    for (size_t i = 0; i < kLevels.size(); ++i)
        cases.append(FontSizeLevel(Case(i)));
    return cases;
}

std::optional<FontSizeLevel> FontSizeLevel::fromRawValue(const QString& rawValue) {
    for (size_t i = 0; i < kLevels.size(); ++i) {
        if (rawValue == QLatin1String(kLevels[i].rawValue))
            return FontSizeLevel(Case(i));
    }
    return std::nullopt;
}

QString FontSizeLevel::rawValue() const {
    return QString::fromLatin1(kLevels[size_t(m_case)].rawValue);
}

double FontSizeLevel::scale() const {
    return kLevels[size_t(m_case)].scale;
}

int FontSizeLevel::scaled(double base) const {
    // A base of 15 gives 18 at large, and 19.95 at extraLarge, which rounds to 20.
    return int(std::round(base * scale()));
}
