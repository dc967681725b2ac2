#pragma once

#include <QTcpSocket>

// A port on 127.0.0.1 that refuses every connection for as long as this
// object lives: a socket holds it bound without listening, so no other
// server (of this test or of a test running beside it) can take it. A port
// that was merely closed again could be reused by anyone at once.
class RefusingPort {
public:
    RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    quint16 port() const { return m_socket.localPort(); } // 0 when it could not be held
    QString baseURL() const;                              // "http://127.0.0.1:<port>"

private:
    QTcpSocket m_socket;
};
