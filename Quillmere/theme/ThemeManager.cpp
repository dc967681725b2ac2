/*
 * Restores the theme and text size from the user defaults at construction; each setter then stores
 * the raw value before it signals a change.
 */
#include "theme/ThemeManager.h"

#include "platform/UserDefaults.h"

namespace {
const QString kThemeKey = QStringLiteral("appTheme");
const QString kFontSizeKey = QStringLiteral("fontSize");
} // namespace

ThemeManager::ThemeManager(QObject* parent) : QObject(parent) {
    const UserDefaults& defaults = UserDefaults::standard();
    // A missing key keeps the member's initial value, and an unknown raw value falls back to that
    // same default.
    if (const auto raw = defaults.string(kThemeKey))
        m_current = AppTheme::fromRawValue(*raw).value_or(AppTheme::claude);
    if (const auto raw = defaults.string(kFontSizeKey))
        m_fontSize = FontSizeLevel::fromRawValue(*raw).value_or(FontSizeLevel::medium);
}

void ThemeManager::setCurrent(AppTheme theme) {
    // Must be compared before the assignment, which makes the two equal. The signal goes out last,
    // so observers already read the new theme.
    const bool changed = !(theme == m_current);
    m_current = theme;
    saveTheme();
    if (changed)
        emit currentChanged();
}

void ThemeManager::setFontSize(FontSizeLevel level) {
    const bool changed = !(level == m_fontSize);
    m_fontSize = level;
    saveFontSize();
    if (changed)
        emit fontSizeChanged();
}

void ThemeManager::saveTheme() {
    UserDefaults::standard().set(m_current.rawValue(), kThemeKey);
}

void ThemeManager::saveFontSize() {
    UserDefaults::standard().set(m_fontSize.rawValue(), kFontSizeKey);
}
