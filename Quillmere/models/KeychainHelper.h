#pragma once

#include <functional>
#include <optional>

#include <QString>

class QObject;

// Short secrets (the language-model API key) as items of the system secret
// store, one per account, under the app's bundle identifier as service.
// Values are never logged; there is no plain-text fallback.
class KeychainHelper {
public:
    KeychainHelper() = delete;

    // One read: the stored text, or none (no item, or bytes that are not
    // UTF-8); `failed` with the reason when the secret store could not be
    // asked (no Secret Service, a locked keyring the user did not open).
    struct Loaded {
        std::optional<QString> value;
        bool failed = false;
        QString error;
    };
    // Waits for the secret store (used once, at start, before any window).
    static Loaded read(const QString& account);
    // The stored text, or none (no item, the store unavailable, or bytes that
    // are not UTF-8).
    static std::optional<QString> load(const QString& account);
    // Writes the value over the account's item; an empty value removes it.
    // Returns whether the secret store took the change. Waits for it.
    static bool save(const QString& account, const QString& value);
    // The same without waiting: `done` runs on `context`'s thread with whether
    // the store took it and, if not, why. Never blocks the event loop, so a
    // keyring prompt leaves the app answering input.
    using Done = std::function<void(bool ok, const QString& error)>;
    static void saveLater(const QString& account, const QString& value, QObject* context,
                          Done done);
    // Writes started in this process (saves of either kind), for tests.
    static int writesStarted();

    static QString serviceName();
    // Test processes share one Secret Service: each keeps its items apart.
    static void setServiceNameForTesting(const QString& serviceName);
};
