#pragma once

#include <QString>

// The system clipboard.
namespace Pasteboard {

void setString(const QString& text);
QString string();

} // namespace Pasteboard
