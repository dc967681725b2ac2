#pragma once

#include <optional>

#include <QList>
#include <QString>

// The five text sizes. Raw values are the case names.
class FontSizeLevel {
public:
    enum Case { small, medium, large, extraLarge, huge };

    constexpr FontSizeLevel(Case value = medium) : m_case(value) {}

    static QList<FontSizeLevel> allCases();
    static std::optional<FontSizeLevel> fromRawValue(const QString& rawValue);

    Case value() const { return m_case; }
    QString rawValue() const;
    double scale() const;
    // base × scale, rounded to a whole number with halves away from zero.
    int scaled(double base) const;

    friend bool operator==(FontSizeLevel a, FontSizeLevel b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};
