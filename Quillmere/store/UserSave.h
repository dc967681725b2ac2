#pragma once

#include <optional>

#include <QString>

class ModelContext;

// Saving a change the user asked for: it reaches the disk whole, or the
// context drops it and the caller tells the user why. A failed change never
// stays pending, to be written later by some other save.
namespace UserSave {

// Saves the context. On failure rolls every pending change back and returns
// the store's reason (never empty); nothing when saved.
std::optional<QString> save(ModelContext* context);
// The short message the user sees: "保存失败：" + the reason.
QString failureText(const QString& reason);

} // namespace UserSave
