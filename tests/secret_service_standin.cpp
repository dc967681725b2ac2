// A Secret Service that never answers, for the tests: owns
// org.freedesktop.secrets on the session bus it is given and holds every call
// made to it. Prints "ready" once it owns the name and "call <interface>.<member>"
// for each call it holds. A line "answer <error name> <message>" on standard
// input answers every held call, and each later one at once, with that error.
#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QSocketNotifier>

#include <unistd.h>

namespace {

void printLine(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

class SilentSecretService : public QDBusVirtualObject {
public:
    explicit SilentSecretService(QDBusConnection connection) : m_connection(connection) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        printLine(QStringLiteral("call %1.%2").arg(message.interface(), message.member()));
        if (m_errorName.isEmpty())
            m_held.append(message);
        else
            m_connection.send(message.createErrorReply(m_errorName, m_errorMessage));
        return true;
    }

    void answerWith(const QString& name, const QString& message) {
        m_errorName = name;
        m_errorMessage = message;
        for (const QDBusMessage& held : std::exchange(m_held, {}))
            m_connection.send(held.createErrorReply(name, message));
    }

private:
    QDBusConnection m_connection;
    QList<QDBusMessage> m_held;
    QString m_errorName;
    QString m_errorMessage;
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }
    SilentSecretService service(bus);
    if (!bus.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
        std::fprintf(stderr, "cannot own org.freedesktop.secrets\n");
        return 1;
    }
    printLine(QStringLiteral("ready"));

    QFile input;
    input.open(STDIN_FILENO, QIODevice::ReadOnly);
    QSocketNotifier readable(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, [&] {
        const QString line = QString::fromUtf8(input.readLine()).trimmed();
        if (line.isEmpty()) {
            QCoreApplication::quit(); // standard input closed: the test is over
            return;
        }
        if (line.startsWith(QLatin1String("answer "))) {
            const QString rest = line.mid(7);
            const qsizetype space = rest.indexOf(QLatin1Char(' '));
            service.answerWith(rest.left(space), rest.mid(space + 1));
        }
    });
    return application.exec();
}
