#include "store/ExternalBlob.h"

#include <QFile>

QByteArray ExternalBlob::read() const {
    if (m_path.isEmpty())
        return {};
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
