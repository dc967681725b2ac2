#include "RefusingPort.h"

#include <QHostAddress>

RefusingPort::RefusingPort() {
    // Not shared: nobody else may bind the port while it is held.
    m_socket.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress);
}

QString RefusingPort::baseURL() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}
