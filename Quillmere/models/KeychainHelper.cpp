#include "models/KeychainHelper.h"

#include <QEventLoop>
#include <QStringDecoder>

#include <qt6keychain/keychain.h>

namespace {

// QtKeychain works asynchronously; the helper's callers expect an answer.
void runToCompletion(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

namespace {
QString& serviceNameOverride() {
    static QString name;
    return name;
}
} // namespace

QString KeychainHelper::serviceName() {
    return serviceNameOverride().isEmpty() ? QStringLiteral(QUILLMERE_BUNDLE_ID)
                                           : serviceNameOverride();
}

void KeychainHelper::setServiceNameForTesting(const QString& serviceName) {
    serviceNameOverride() = serviceName;
}

std::optional<QString> KeychainHelper::load(const QString& account) {
    QKeychain::ReadPasswordJob job(serviceName());
    job.setKey(account);
    runToCompletion(job);
    if (job.error() != QKeychain::NoError)
        return std::nullopt;
    const QByteArray bytes = job.binaryData();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool KeychainHelper::save(const QString& account, const QString& value) {
    if (value.isEmpty()) {
        QKeychain::DeletePasswordJob job(serviceName());
        job.setKey(account);
        runToCompletion(job);
        return job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
    }
    QKeychain::WritePasswordJob job(serviceName());
    job.setKey(account);
    job.setBinaryData(value.toUtf8());
    runToCompletion(job);
    return job.error() == QKeychain::NoError;
}
