/*
 * Answers questions about providers from one constant table. A provider value is just its enum
 * case, which row() uses as an index, and the accessors convert the row's C strings to QString.
 * Compile-time checks tie the table's length and order to the enum, so a provider is added by
 * extending both at the same place.
 */
#include "ai/AIProvider.h"

#include <array>

namespace {

// rawValue and iconName are read as Latin-1 and need plain ASCII; the other strings are read as
// UTF-8 and may hold Chinese.
struct ProviderRow {
    AIProvider::Case value;
    const char* rawValue;
    const char* displayName;
    const char* iconName;
    const char* summary;
    const char* defaultModel;
    const char* defaultBaseURL;
};

constexpr std::array kProviders{
    ProviderRow{AIProvider::localMLX, "localMLX", "本地模型", "internaldrive",
                "在设备上运行 AI 模型，完全离线，隐私安全", "mlx-community/gemma-2-2b-it-4bit", ""},
    ProviderRow{AIProvider::deepseek, "deepseek", "DeepSeek", "bolt.fill",
                "DeepSeek，国产高性价比 AI，擅长中文和编程", "deepseek-chat",
                "https://api.deepseek.com/v1"},
    ProviderRow{AIProvider::claude, "claude", "Claude", "brain.head.profile",
                "Anthropic 的 Claude，擅长深度思考和中文", "claude-sonnet-4-20250514",
                "https://api.anthropic.com"},
    ProviderRow{AIProvider::qwen, "qwen", "千问", "cloud.fill",
                "阿里千问，强大的中文理解与生成能力", "qwen-plus",
                "https://dashscope.aliyuncs.com/compatible-mode/v1"},
    ProviderRow{AIProvider::kimi, "kimi", "Kimi", "moon.fill", "月之暗面 Kimi，擅长长文本理解",
                "moonshot-v1-8k", "https://api.moonshot.cn/v1"},
    ProviderRow{AIProvider::gemini, "gemini", "Gemini", "sparkles",
                "Google 的 Gemini，强大的多模态能力", "gemini-2.0-flash",
                "https://generativelanguage.googleapis.com"},
    ProviderRow{AIProvider::openai, "openai", "OpenAI / 兼容", "globe", "OpenAI 或其他兼容 API",
                "gpt-4o-mini", "https://api.openai.com/v1"},
};

// If the rows for deepseek (1) and claude (2) were swapped, index 1 would hold 2 and the result
// would be false.
constexpr bool rowsFollowTheCases() {
    for (size_t i = 0; i < kProviders.size(); ++i) {
        if (kProviders[i].value != AIProvider::Case(i))
            return false;
    }
    return true;
}
// row() reads the table by case: every case needs its row, at its place.
static_assert(kProviders.size() == AIProvider::caseCount, "one row for every provider");
static_assert(rowsFollowTheCases(), "the rows in the order of the cases");

// Expects a real provider: indexes run from 0 to 6, and caseCount is 7, one past the last row.
const ProviderRow& row(AIProvider::Case value) {
    return kProviders[size_t(value)];
}

} // namespace

// The list follows the enum's order, since the table does.
QList<AIProvider> AIProvider::allCases() {
    QList<AIProvider> cases;
    for (const ProviderRow& provider : kProviders)
        cases.append(AIProvider(provider.value));
    return cases;
}

// Matching is exact and case-sensitive: "claude" finds its row, while "Claude" finds nothing and
// gives nullopt.
std::optional<AIProvider> AIProvider::fromRawValue(const QString& rawValue) {
    for (const ProviderRow& provider : kProviders) {
        if (rawValue == QLatin1String(provider.rawValue))
            return AIProvider(provider.value);
    }
    return std::nullopt;
}

QString AIProvider::rawValue() const {
    return QString::fromLatin1(row(m_case).rawValue);
}

QString AIProvider::displayName() const {
    return QString::fromUtf8(row(m_case).displayName);
}

QString AIProvider::iconName() const {
    return QString::fromLatin1(row(m_case).iconName);
}

QString AIProvider::summary() const {
    return QString::fromUtf8(row(m_case).summary);
}

QString AIProvider::defaultModel() const {
    return QString::fromUtf8(row(m_case).defaultModel);
}

QString AIProvider::defaultBaseURL() const {
    return QString::fromUtf8(row(m_case).defaultBaseURL);
}
