#pragma once

#include <QString>

// The device the app runs on. The layout follows the idiom alone, chosen once
// at start (see LaunchOptions: --idiom phone|pad or QUILLMERE_IDIOM; a
// desktop is a pad), never the window's size.
enum class UserInterfaceIdiom { phone, pad };

namespace Device {

UserInterfaceIdiom idiom();
void setIdiom(UserInterfaceIdiom idiom);

QString modelName();     // e.g. the machine's product name
QString systemName();    // e.g. "Debian GNU/Linux"
QString systemVersion(); // e.g. "12"

} // namespace Device
