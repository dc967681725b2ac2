#pragma once

#include <optional>

#include <QColor>
#include <QList>
#include <QString>

// The eight colour themes. Raw values are the case names.
class AppTheme {
public:
    enum Case { claude, midnight, lavender, forest, rose, ocean, mocha, graphite };

    constexpr AppTheme(Case value = claude) : m_case(value) {}

    static QList<AppTheme> allCases();
    static std::optional<AppTheme> fromRawValue(const QString& rawValue);

    Case value() const { return m_case; }
    QString rawValue() const;
    QString displayName() const;

    QColor background() const;    // page background
    QColor secondaryText() const; // secondary and hint text
    QColor accent() const;        // buttons, selection, counts
    QColor accentLight() const;   // light tinted fills
    QColor primaryText() const;   // main text
    bool isDark() const;

    friend bool operator==(AppTheme a, AppTheme b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};
