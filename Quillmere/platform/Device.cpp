#include "platform/Device.h"

#include <QFile>
#include <QStringList>
#include <QSysInfo>

namespace Device {

namespace {
UserInterfaceIdiom s_idiom = UserInterfaceIdiom::pad;

std::optional<UserInterfaceIdiom> parseIdiom(const QString& text) {
    if (text == QLatin1String("phone"))
        return UserInterfaceIdiom::phone;
    if (text == QLatin1String("pad"))
        return UserInterfaceIdiom::pad;
    return std::nullopt;
}
} // namespace

UserInterfaceIdiom idiom() {
    return s_idiom;
}

void setIdiom(UserInterfaceIdiom idiom) {
    s_idiom = idiom;
}

UserInterfaceIdiom idiomFromArguments(const QStringList& arguments) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--idiom") && i + 1 < arguments.size()) {
            if (const auto idiom = parseIdiom(arguments[i + 1]))
                return *idiom;
        } else if (argument.startsWith(QLatin1String("--idiom="))) {
            if (const auto idiom = parseIdiom(argument.mid(8)))
                return *idiom;
        }
    }
    if (const auto idiom = parseIdiom(qEnvironmentVariable("QUILLMERE_IDIOM")))
        return *idiom;
    return UserInterfaceIdiom::pad;
}

QString modelName() {
    QFile product(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    if (product.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromUtf8(product.readAll()).trimmed();
        if (!name.isEmpty())
            return name;
    }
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
