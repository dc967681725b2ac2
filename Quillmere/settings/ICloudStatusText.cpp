/*
 * Turns a raw account status into the symbol, colour and text of one row, with no state kept
 * between calls.
 */
#include "settings/ICloudStatusText.h"

#include "platform/CKContainer.h"
#include "platform/style/SystemColors.h"

ICloudStatusText ICloudStatusText::forStatus(int rawStatus) {
    // The switch has no default, so a compiler can warn when an enumerator is left out. A number
    // that matches no case falls through to the "unknown" row at the end.
    switch (static_cast<CKAccountStatus>(rawStatus)) {
    case CKAccountStatus::couldNotDetermine:
        return {QStringLiteral("icloud"), SystemColors::secondaryLabel(false),
                QStringLiteral("检查中…")};
    case CKAccountStatus::available:
        return {QStringLiteral("checkmark.icloud.fill"), SystemColors::green(false),
                QStringLiteral("已开启 · 同步中")};
    case CKAccountStatus::restricted:
        return {QStringLiteral("xmark.icloud.fill"), SystemColors::orange(false),
                QStringLiteral("iCloud 受限")};
    case CKAccountStatus::noAccount:
        // Shares symbol and colour with the restricted case; only the text tells them apart.
        return {QStringLiteral("xmark.icloud.fill"), SystemColors::orange(false),
                QStringLiteral("未登录 iCloud")};
    case CKAccountStatus::temporarilyUnavailable:
        return {QStringLiteral("xmark.icloud.fill"), SystemColors::yellow(false),
                QStringLiteral("iCloud 暂时不可用")};
    }
    return {QStringLiteral("icloud"), SystemColors::secondaryLabel(false),
            QStringLiteral("状态未知")};
}
