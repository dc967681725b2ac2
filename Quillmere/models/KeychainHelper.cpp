#include "models/KeychainHelper.h"

#include <QEventLoop>
#include <QStringDecoder>

#include <qt6keychain/keychain.h>

namespace {

int s_writesStarted = 0;

// QtKeychain works asynchronously; the waiting callers expect an answer. The
// loop does not shut out input: these waits happen before any window exists.
void runToCompletion(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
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

KeychainHelper::Loaded KeychainHelper::read(const QString& account) {
    QKeychain::ReadPasswordJob job(serviceName());
    job.setKey(account);
    runToCompletion(job);
    if (job.error() == QKeychain::EntryNotFound)
        return {};
    if (job.error() != QKeychain::NoError)
        return {std::nullopt, true, job.errorString()};
    return {decodeUtf8(job.binaryData()), false, {}};
}

std::optional<QString> KeychainHelper::load(const QString& account) {
    return read(account).value;
}

int KeychainHelper::writesStarted() {
    return s_writesStarted;
}

void KeychainHelper::saveLater(const QString& account, const QString& value, QObject* context,
                               Done done) {
    ++s_writesStarted;
    QKeychain::Job* job = nullptr;
    if (value.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(serviceName());
    } else {
        auto* write = new QKeychain::WritePasswordJob(serviceName());
        write->setBinaryData(value.toUtf8());
        job = write;
    }
    job->setKey(account);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    const bool deleting = value.isEmpty();
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [deleting, done = std::move(done)](QKeychain::Job* finished) {
                         const QKeychain::Error error = finished->error();
                         const bool ok = error == QKeychain::NoError ||
                                         (deleting && error == QKeychain::EntryNotFound);
                         if (done)
                             done(ok, ok ? QString() : finished->errorString());
                     });
    job->start();
}

bool KeychainHelper::save(const QString& account, const QString& value) {
    ++s_writesStarted;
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
