#pragma once

#include <functional>
#include <optional>

#include <QString>

// The cloud account status of the app's container. There is no iCloud on
// this platform: every request answers "no account", asynchronously, as the
// cloud service does. Tests can give other answers.
enum class CKAccountStatus : int {
    couldNotDetermine = 0,
    available = 1,
    restricted = 2,
    noAccount = 3,
    temporarilyUnavailable = 4,
};

class CKContainer {
public:
    // Either a status or an error description.
    using Completion = std::function<void(std::optional<int> status, const QString& error)>;
    // What accountStatus answers while set (tests).
    struct Answer {
        std::optional<int> status;
        QString error;
    };

    explicit CKContainer(QString identifier);

    // "iCloud." + the bundle identifier: the container the store would mirror to.
    static QString defaultIdentifier();

    QString identifier() const { return m_identifier; }

    // Calls `completion` exactly once, on a later turn of the main event loop.
    void accountStatus(Completion completion) const;

    static void setAnswerForTesting(std::optional<Answer> answer);

private:
    QString m_identifier;
};
