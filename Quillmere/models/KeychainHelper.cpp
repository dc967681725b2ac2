#include "models/KeychainHelper.h"

#include <atomic>
#include <future>
#include <memory>

#include <QCoreApplication>
#include <QStringDecoder>
#include <QThread>

#include <qt6keychain/keychain.h>

#include "platform/Log.h"

namespace {

std::atomic<int> s_writesStarted{0};

QString& serviceNameOverride() {
    static QString name;
    return name;
}

// QtKeychain runs its jobs one after another on the thread that starts them,
// and some of its back ends ask D-Bus and wait; so every job of this process
// starts here, on a thread of the secret store's own, stopped when the
// application object goes away. A job still waiting then is abandoned.
QThread* s_keychainThread = nullptr;

void stopKeychainThread() {
    s_keychainThread->quit();
    s_keychainThread->wait();
}

QThread* keychainThread() {
    static QThread* const thread = [] {
        auto* created = new QThread;
        created->setObjectName(QStringLiteral("Keychain"));
        created->start();
        s_keychainThread = created;
        qAddPostRoutine(&stopKeychainThread);
        return created;
    }();
    return thread;
}

// What a finished job said, copied on the keychain's thread.
struct Answer {
    QKeychain::Error error = QKeychain::NoError;
    QString reason;
    QByteArray data;
};

// Carries one answer to the caller: made and connected on the caller's
// thread, where the context surely lives, then handed to the keychain's
// thread, which signals once the answer is in and deletes it. Qt drops the
// queued delivery when the context is destroyed first.
class AnswerRelay : public QObject {
    Q_OBJECT
signals:
    void answered();
};

// What went wrong, in the user's words. Back ends report in English (the
// wording of libsecret, D-Bus and GLib), so the reason is read from it.
QString describeFailure(QKeychain::Error error, const QString& raw) {
    const auto says = [&raw](const char* words) {
        return raw.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    if (says("Timeout was reached") || says("NoReply") || says("did not receive a reply") ||
        says("timed out"))
        return QStringLiteral("系统钥匙串没有回应");
    if (error == QKeychain::NoBackendAvailable || says("ServiceUnknown") ||
        says("not provided by any") || says("Could not connect") || says("autolaunch") ||
        says("D-Bus is not running"))
        return QStringLiteral("找不到系统钥匙串服务（需要 gnome-keyring 或 KeePassXC）");
    if (says("Object does not exist") || says("UnknownObject") || says("No such secret collection"))
        return QStringLiteral("系统钥匙串里没有默认的密钥环");
    if (says("cancel") || says("dismiss"))
        return QStringLiteral("解锁系统钥匙串的请求被取消了");
    if (error == QKeychain::AccessDenied || says("locked"))
        return QStringLiteral("系统钥匙串已锁定，或拒绝了访问");
    return QStringLiteral("系统钥匙串出错");
}

// Starts the job `makeJob` builds on the keychain's thread and hands its
// answer to `deliver`: on `context`'s thread, or with no context on the
// keychain's thread itself (for a caller that waits).
void runJob(std::function<QKeychain::Job*()> makeJob, QObject* context,
            std::function<void(const Answer&)> deliver) {
    auto answer = std::make_shared<Answer>();
    auto* relay = new AnswerRelay;
    const auto handOver = [answer, deliver = std::move(deliver)] { deliver(*answer); };
    if (context)
        QObject::connect(relay, &AnswerRelay::answered, context, handOver, Qt::QueuedConnection);
    else
        QObject::connect(relay, &AnswerRelay::answered, relay, handOver, Qt::DirectConnection);
    relay->moveToThread(keychainThread());
    QMetaObject::invokeMethod(
        relay,
        [relay, answer, makeJob = std::move(makeJob)] {
            QKeychain::Job* job = makeJob();
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            QObject::connect(
                job, &QKeychain::Job::finished, relay, [relay, answer](QKeychain::Job* finished) {
                    answer->error = finished->error();
                    answer->reason = finished->errorString();
                    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                        answer->data = read->binaryData();
                    emit relay->answered();
                    relay->deleteLater();
                });
            job->start();
        },
        Qt::QueuedConnection);
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The raw reason stays on standard error, beside what the user is told.
QString failureOf(const Answer& answer, const QString& action) {
    Log::printError(QStringLiteral("钥匙串%1失败：").arg(action) + answer.reason);
    return describeFailure(answer.error, answer.reason);
}

KeychainHelper::Loaded loadedFrom(const Answer& answer) {
    if (answer.error == QKeychain::EntryNotFound)
        return {};
    if (answer.error != QKeychain::NoError)
        return {std::nullopt, true, failureOf(answer, QStringLiteral("读取"))};
    return {decodeUtf8(answer.data), false, {}};
}

std::pair<bool, QString> savedFrom(const Answer& answer, bool deleting) {
    const bool ok = answer.error == QKeychain::NoError ||
                    (deleting && answer.error == QKeychain::EntryNotFound);
    return {ok, ok ? QString() : failureOf(answer, QStringLiteral("写入"))};
}

void startSave(const QString& account, const QString& value, QObject* context,
               std::function<void(const Answer&)> deliver) {
    ++s_writesStarted;
    const QString service = KeychainHelper::serviceName();
    const QByteArray bytes = value.toUtf8();
    runJob(
        [service, account, bytes]() -> QKeychain::Job* {
            if (bytes.isEmpty()) {
                auto* remove = new QKeychain::DeletePasswordJob(service);
                remove->setKey(account);
                return remove;
            }
            auto* write = new QKeychain::WritePasswordJob(service);
            write->setKey(account);
            write->setBinaryData(bytes);
            return write;
        },
        context, std::move(deliver));
}

void startRead(const QString& account, QObject* context,
               std::function<void(const Answer&)> deliver) {
    const QString service = KeychainHelper::serviceName();
    runJob(
        [service, account]() -> QKeychain::Job* {
            auto* read = new QKeychain::ReadPasswordJob(service);
            read->setKey(account);
            return read;
        },
        context, std::move(deliver));
}

// Runs a start function with no context and waits on this thread for its answer.
template <typename Start> Answer waitFor(Start start) {
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = promise->get_future();
    start([promise](const Answer& given) { promise->set_value(given); });
    return answer.get();
}

} // namespace

QString KeychainHelper::serviceName() {
    return serviceNameOverride().isEmpty() ? QStringLiteral(QUILLMERE_BUNDLE_ID)
                                           : serviceNameOverride();
}

void KeychainHelper::setServiceNameForTesting(const QString& serviceName) {
    serviceNameOverride() = serviceName;
}

void KeychainHelper::readLater(const QString& account, QObject* context, ReadDone done) {
    Q_ASSERT(context);
    startRead(account, context,
              [done = std::move(done)](const Answer& answer) { done(loadedFrom(answer)); });
}

void KeychainHelper::saveLater(const QString& account, const QString& value, QObject* context,
                               Done done) {
    Q_ASSERT(context);
    const bool deleting = value.isEmpty();
    startSave(account, value, context, [deleting, done = std::move(done)](const Answer& answer) {
        const auto [ok, error] = savedFrom(answer, deleting);
        if (done)
            done(ok, error);
    });
}

KeychainHelper::Loaded KeychainHelper::read(const QString& account) {
    return loadedFrom(
        waitFor([&account](auto deliver) { startRead(account, nullptr, std::move(deliver)); }));
}

std::optional<QString> KeychainHelper::load(const QString& account) {
    return read(account).value;
}

bool KeychainHelper::save(const QString& account, const QString& value) {
    const Answer answer =
        waitFor([&](auto deliver) { startSave(account, value, nullptr, std::move(deliver)); });
    return savedFrom(answer, value.isEmpty()).first;
}

int KeychainHelper::writesStarted() {
    return s_writesStarted;
}

#include "KeychainHelper.moc"
