/*
 * Holds the process-wide interface idiom, pad until set, and describes the machine from the DMI
 * product name or Qt's system information.
 */
#include "platform/Device.h"

#include <QFile>
#include <QSysInfo>

namespace Device {

namespace {
UserInterfaceIdiom s_idiom = UserInterfaceIdiom::pad;
} // namespace

UserInterfaceIdiom idiom() {
    return s_idiom;
}

void setIdiom(UserInterfaceIdiom idiom) {
    s_idiom = idiom;
}

QString modelName() {
    QFile product(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    if (product.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromUtf8(product.readAll()).trimmed();
        if (!name.isEmpty())
            return name;
    }
    // Without a readable, non-blank DMI name the result takes the form "<system>
    // (<architecture>)".
    return QSysInfo::prettyProductName() + QStringLiteral(" (") +
           QSysInfo::currentCpuArchitecture() + QLatin1Char(')');
}

QString systemName() {
    return QSysInfo::productType();
}

QString systemVersion() {
    return QSysInfo::productVersion();
}

} // namespace Device
