#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

// An item of the test session's keyring written or read by another program
// (secret-tool), laid out as QtKeychain lays out the app's items: attributes
// "user" (the account) and "server" (the service), the bytes in base64.
namespace KeyringItem {

bool storeBytes(const QString& service, const QString& account, const QByteArray& bytes);
// The item's bytes, or none when there is no such item.
std::optional<QByteArray> lookupBytes(const QString& service, const QString& account);

} // namespace KeyringItem
