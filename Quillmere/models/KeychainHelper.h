#pragma once

#include <optional>

#include <QString>

// Short secrets (the language-model API key) as items of the system secret
// store, one per account, under the app's bundle identifier as service.
// Values are never logged; there is no plain-text fallback.
class KeychainHelper {
public:
    KeychainHelper() = delete;

    // The stored text, or none (no item, the store unavailable, or bytes that
    // are not UTF-8).
    static std::optional<QString> load(const QString& account);
    // Writes the value over the account's item; an empty value removes it.
    // Returns whether the secret store took the change.
    static bool save(const QString& account, const QString& value);

    static QString serviceName();
    // Test processes share one Secret Service: each keeps its items apart.
    static void setServiceNameForTesting(const QString& serviceName);
};
