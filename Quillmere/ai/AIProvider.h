#pragma once

#include <optional>

#include <QList>
#include <QString>

// The language-model providers. Raw values are the case names.
class AIProvider {
public:
    enum Case {
        localMLX,
        deepseek,
        claude,
        qwen,
        kimi,
        gemini,
        openai,
        // Not a provider: how many there are. Stays last; the table of the
        // providers' values must have as many rows, which the build checks.
        caseCount
    };

    constexpr AIProvider(Case value = deepseek) : m_case(value) {}

    static QList<AIProvider> allCases();
    static std::optional<AIProvider> fromRawValue(const QString& rawValue);

    Case value() const { return m_case; }
    QString rawValue() const;
    QString displayName() const;
    QString iconName() const;
    QString summary() const;
    QString defaultModel() const;
    QString defaultBaseURL() const;

    friend bool operator==(AIProvider a, AIProvider b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};
