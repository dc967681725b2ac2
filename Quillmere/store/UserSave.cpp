#include "store/UserSave.h"

#include "store/ModelContext.h"

namespace UserSave {

std::optional<QString> save(ModelContext* context) {
    if (!context) // a view shown without a store has nothing to write
        return std::nullopt;
    if (context->save())
        return std::nullopt;
    QString reason = context->lastError();
    context->rollback();
    if (reason.isEmpty())
        reason = QStringLiteral("未知错误");
    return reason;
}

QString failureText(const QString& reason) {
    return QStringLiteral("保存失败：") + reason;
}

} // namespace UserSave
