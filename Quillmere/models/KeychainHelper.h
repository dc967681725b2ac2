#pragma once

#include <functional>
#include <optional>

#include <QString>

class QObject;

// Short secrets (the language-model API key) as items of the system secret
// store, one per account, under the app's bundle identifier as service.
// Every request to the secret store runs on a thread of its own, so a store
// that is slow, missing or waiting for the user to unlock it never holds up
// the caller's thread. Values are never logged; there is no plain-text
// fallback. A failure is described in the user's words (Chinese); its raw
// reason goes to standard error.
class KeychainHelper {
public:
    KeychainHelper() = delete;

    // One read: the stored text, or none (no item, or bytes that are not
    // UTF-8); `failed` with what went wrong when the secret store could not
    // be asked (no Secret Service, no answer, a locked keyring).
    struct Loaded {
        std::optional<QString> value;
        bool failed = false;
        QString error;
    };
    using ReadDone = std::function<void(const Loaded& loaded)>;
    // Whether the store took a write and, if not, what went wrong.
    using Done = std::function<void(bool ok, const QString& error)>;

    // Reads in the background; `done` runs on `context`'s thread, and never
    // once `context` is gone.
    static void readLater(const QString& account, QObject* context, ReadDone done);
    // Writes the value over the account's item in the background (an empty
    // value removes it); `done` as for readLater.
    static void saveLater(const QString& account, const QString& value, QObject* context,
                          Done done);

    // The same, waiting for the answer (for tools and tests; the app never
    // waits for the secret store).
    static Loaded read(const QString& account);
    // The stored text, or none (no item, the store unavailable, or bytes that
    // are not UTF-8).
    static std::optional<QString> load(const QString& account);
    // Whether the secret store took the change.
    static bool save(const QString& account, const QString& value);

    // Writes started in this process (saves of either kind), for tests.
    static int writesStarted();

    static QString serviceName();
    // Test processes share one Secret Service: each keeps its items apart.
    static void setServiceNameForTesting(const QString& serviceName);
};
