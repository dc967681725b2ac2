/*
 * Answers each question about a theme from one constant table whose rows are indexed by the enum
 * value. Names come straight from the row, while colours are parsed from their hex digits on each
 * call. Going back from a raw value to a theme is a linear search over the same table.
 */
#include "theme/AppTheme.h"

#include <array>

#include "theme/HexColor.h"

namespace {

struct ThemeRow {
    const char* rawValue;
    const char* displayName;
    const char* background;
    const char* secondaryText;
    const char* accent;
    const char* accentLight;
    const char* primaryText;
    bool isDark;
};

// Row order must match AppTheme::Case, since themeRow() indexes by the enum value without a bounds
// check: mocha is 6 and reads the seventh row. A new case needs its row at the same position and a
// larger array size.
constexpr std::array<ThemeRow, 8> kThemes{{
    {"claude", "Claude", "FAF6F1", "8B8680", "D4793A", "FAF0E6", "2D2B28", false},
    {"midnight", "深邃夜空", "1A1A2E", "9098A8", "7C83FF", "2A2E50", "E0E0E0", true},
    {"lavender", "薰衣草", "F5F0FF", "7E6E9B", "8B5CF6", "F0E8FF", "2D2640", false},
    {"forest", "森林", "F2F7F2", "5A7A5A", "2D8A4E", "E8F5E8", "1A2E1A", false},
    {"rose", "玫瑰金", "FFF5F5", "9E6B6B", "E05A6D", "FFF0EE", "3D2020", false},
    {"ocean", "海洋蓝", "F0F7FA", "6A8FA0", "2E86AB", "E0F0F8", "1A2F3D", false},
    {"mocha", "摩卡", "FAF7F2", "9A8A70", "8B6914", "F5EDD8", "3B2F1E", false},
    {"graphite", "石墨", "1E2228", "7A8894", "7A8B99", "2E3640", "D8DEE4", true},
}};

const ThemeRow& themeRow(AppTheme::Case value) {
    return kThemes[size_t(value)];
}

} // namespace

QList<AppTheme> AppTheme::allCases() {
    QList<AppTheme> cases;
    for (size_t i = 0; i < kThemes.size(); ++i)
        cases.append(AppTheme(Case(i)));
    return cases;
}

std::optional<AppTheme> AppTheme::fromRawValue(const QString& rawValue) {
    for (size_t i = 0; i < kThemes.size(); ++i) {
        // The match is exact and case-sensitive, so "Claude" finds nothing and the caller chooses
        // the fallback.
        if (rawValue == QLatin1String(kThemes[i].rawValue))
            return AppTheme(Case(i));
    }
    return std::nullopt;
}

QString AppTheme::rawValue() const {
    return QString::fromLatin1(themeRow(m_case).rawValue);
}

QString AppTheme::displayName() const {
    // Display names hold Chinese text and need UTF-8 decoding; the raw values and hex digits are
    // plain ASCII.
    return QString::fromUtf8(themeRow(m_case).displayName);
}

QColor AppTheme::background() const {
    return colorFromHex(QString::fromLatin1(themeRow(m_case).background));
}

QColor AppTheme::secondaryText() const {
    return colorFromHex(QString::fromLatin1(themeRow(m_case).secondaryText));
}

QColor AppTheme::accent() const {
    return colorFromHex(QString::fromLatin1(themeRow(m_case).accent));
}

QColor AppTheme::accentLight() const {
    return colorFromHex(QString::fromLatin1(themeRow(m_case).accentLight));
}

QColor AppTheme::primaryText() const {
    return colorFromHex(QString::fromLatin1(themeRow(m_case).primaryText));
}

bool AppTheme::isDark() const {
    return themeRow(m_case).isDark;
}
