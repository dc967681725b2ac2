#pragma once

#include <memory>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private D-Bus session bus of the test's own, with no service that could
// start on demand, and on it, once started, a Secret Service that holds every
// call made to it until the test answers them (tests/secret_service_standin).
// Processes pointed at address() meet only this bus.
class SecretServiceStandIn {
public:
    // Starts the bus; `program` is the stand-in's path.
    explicit SecretServiceStandIn(const QString& program);
    ~SecretServiceStandIn();
    SecretServiceStandIn(const SecretServiceStandIn&) = delete;
    SecretServiceStandIn& operator=(const SecretServiceStandIn&) = delete;

    // The bus's address; empty when it could not start.
    QString address() const { return m_address; }

    // Starts the stand-in; true once it owns org.freedesktop.secrets.
    bool start();
    // Waits until a call has come and is held (true), or gives up.
    bool waitForCall(int timeoutMs = 30000);
    // The calls that came so far, as "<interface>.<member>".
    QStringList calls();
    // Answers every held call, and each later one, with this D-Bus error.
    void answerWithError(const QString& name, const QString& message);

private:
    void readStandInOutput();

    QString m_program;
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_service;
    QString m_address;
    QByteArray m_pending;
    QStringList m_calls;
};
