#pragma once

#include <optional>

#include <QSettings>
#include <QString>

// Small typed key-value settings that survive restarts (QSettings, native format).
class UserDefaults {
public:
    static UserDefaults& standard();

    std::optional<QString> string(const QString& key) const;
    void set(const QString& value, const QString& key);
    void removeObject(const QString& key);
    bool contains(const QString& key) const;
    void synchronize();

private:
    UserDefaults();
    mutable QSettings m_settings;
};
