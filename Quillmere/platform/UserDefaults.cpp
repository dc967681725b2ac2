/*
 * Keeps string settings in one QSettings object that the whole process shares through standard(),
 * built on the first call.
 */
#include "platform/UserDefaults.h"

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults;
    return defaults;
}

UserDefaults::UserDefaults()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillmere"),
                 QStringLiteral("Quillmere")) {}

// An absent key and a value with no string form both give nullopt, while a stored empty string
// comes back as an empty string.
std::optional<QString> UserDefaults::string(const QString& key) const {
    const QVariant value = m_settings.value(key);
    if (!value.isValid() || !value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

void UserDefaults::set(const QString& value, const QString& key) {
    m_settings.setValue(key, value);
}

void UserDefaults::removeObject(const QString& key) {
    m_settings.remove(key);
}

bool UserDefaults::contains(const QString& key) const {
    return m_settings.contains(key);
}

void UserDefaults::synchronize() {
    m_settings.sync();
}
