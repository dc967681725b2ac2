#include "ai/ApiKeyStorage.h"

#include <utility>

#include <QEventLoop>

#include "models/KeychainHelper.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

// The keyring's account, and the user-defaults key older versions kept it under.
const QString kApiKeyAccount = QStringLiteral("ai_apiKey");

constexpr int kReadLimitMs = 3000;
// A keyring that answers may still ask the user to unlock it: at quit a write
// under way gets this long.
constexpr int kQuitWriteLimitMs = 30000;

QString legacyKey() {
    return UserDefaults::standard().string(kApiKeyAccount).value_or(QString());
}

} // namespace

ApiKeyStorage::ApiKeyStorage(QObject* parent) : QObject(parent) {
    m_readLimit.setSingleShot(true);
    m_readLimit.setInterval(kReadLimitMs);
    connect(&m_readLimit, &QTimer::timeout, this, &ApiKeyStorage::readTimedOut);
}

QString ApiKeyStorage::startReading() {
    m_reading = true;
    m_provisionalKey = legacyKey();
    KeychainHelper::readLater(kApiKeyAccount, this, [this](const KeychainHelper::Loaded& loaded) {
        takeReadAnswer(loaded.failed, loaded.value, loaded.error);
    });
    m_readLimit.start();
    return m_provisionalKey;
}

void ApiKeyStorage::readTimedOut() {
    if (!m_reading)
        return;
    Log::printError(QStringLiteral("钥匙串读取失败：%1 秒内没有回答").arg(kReadLimitMs / 1000));
    m_reading = false;
    // Whatever is stored is left alone until the user enters another key.
    m_keyInKeychain = m_provisionalKey;
    dropEmptyWantedKey();
    setFailures(QStringLiteral("系统钥匙串没有回应"), m_writeFailure);
    writeWanted();
    emit readEnded();
}

// Also an answer that comes after the read ran out of time: a keyring that
// was waiting for the user to unlock it still delivers the stored key.
void ApiKeyStorage::takeReadAnswer(bool failed, const std::optional<QString>& value,
                                   const QString& error) {
    m_readLimit.stop();
    const bool inTime = m_reading;
    m_reading = false;
    if (failed) {
        if (inTime)
            m_keyInKeychain = m_provisionalKey;
        setFailures(error, m_writeFailure);
    } else {
        m_answered = true;
        // A write asked for since is queued behind this read and overrides it.
        if (!m_keyAskedFor)
            m_keyInKeychain = value.value_or(QString());
        dropEmptyWantedKey();
        setFailures(QString(), m_writeFailure);
        if (value)
            emit keyLoaded(*value);
        else if (!m_provisionalKey.isEmpty() && !m_wanted && !m_keyAskedFor)
            m_wanted = m_provisionalKey; // move the key of older versions in
    }
    writeWanted();
    if (inTime)
        emit readEnded();
}

void ApiKeyStorage::write(const QString& key) {
    m_wanted = key;
    if (!m_reading)
        writeWanted();
}

// A field left empty before the stored key was known takes that key: it
// must not remove it.
void ApiKeyStorage::dropEmptyWantedKey() {
    if (m_wanted && m_wanted->isEmpty())
        m_wanted.reset();
}

void ApiKeyStorage::writeWanted() {
    if (m_reading || m_writing || !m_wanted)
        return;
    const QString key = *std::exchange(m_wanted, std::nullopt);
    if (key == m_keyInKeychain)
        return;
    m_writing = true;
    m_keyAskedFor = true;
    m_keyInKeychain = key;
    KeychainHelper::saveLater(kApiKeyAccount, key, this,
                              [this](bool ok, const QString& error) { writeDone(ok, error); });
}

void ApiKeyStorage::writeDone(bool ok, const QString& error) {
    m_writing = false;
    if (ok) {
        m_answered = true;
        // The keyring holds the key now: no copy stays in the clear.
        if (!legacyKey().isEmpty())
            UserDefaults::standard().removeObject(kApiKeyAccount);
        setFailures(QString(), QString());
    } else {
        setFailures(m_readFailure, error);
    }
    emit writeFinished();
    writeWanted();
}

void ApiKeyStorage::finishWriting() {
    const auto settled = [this] { return !m_reading && !(m_writing && m_answered); };
    if (settled())
        return;
    QEventLoop loop;
    const auto check = [&loop, settled] {
        if (settled())
            loop.quit();
    };
    connect(this, &ApiKeyStorage::readEnded, &loop, check);
    connect(this, &ApiKeyStorage::writeFinished, &loop, check);
    QTimer::singleShot(kQuitWriteLimitMs, &loop, &QEventLoop::quit);
    loop.exec();
}

QString ApiKeyStorage::message() const {
    if (!m_writeFailure.isEmpty())
        return QStringLiteral("API Key 未能保存到系统钥匙串：%1。它只在本次运行中保留。")
            .arg(m_writeFailure);
    if (!m_readFailure.isEmpty())
        return QStringLiteral("无法连接系统钥匙串：%1。API Key 只在本次运行中保留。")
            .arg(m_readFailure);
    return QString();
}

void ApiKeyStorage::setFailures(const QString& readFailure, const QString& writeFailure) {
    const QString before = message();
    m_readFailure = readFailure;
    m_writeFailure = writeFailure;
    if (message() != before)
        emit messageChanged();
}
