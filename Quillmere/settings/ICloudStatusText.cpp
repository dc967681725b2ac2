#include "settings/ICloudStatusText.h"

#include "platform/CKContainer.h"

namespace {
// The system's colours in light appearance.
const QColor kSecondary(0x8A, 0x8A, 0x8E);
const QColor kGreen(0x34, 0xC7, 0x59);
const QColor kOrange(0xFF, 0x95, 0x00);
const QColor kYellow(0xFF, 0xCC, 0x00);
} // namespace

ICloudStatusText ICloudStatusText::forStatus(int rawStatus) {
    switch (static_cast<CKAccountStatus>(rawStatus)) {
    case CKAccountStatus::couldNotDetermine:
        return {QStringLiteral("icloud"), kSecondary, QStringLiteral("检查中…")};
    case CKAccountStatus::available:
        return {QStringLiteral("checkmark.icloud.fill"), kGreen, QStringLiteral("已开启 · 同步中")};
    case CKAccountStatus::restricted:
        return {QStringLiteral("xmark.icloud.fill"), kOrange, QStringLiteral("iCloud 受限")};
    case CKAccountStatus::noAccount:
        return {QStringLiteral("xmark.icloud.fill"), kOrange, QStringLiteral("未登录 iCloud")};
    case CKAccountStatus::temporarilyUnavailable:
        return {QStringLiteral("xmark.icloud.fill"), kYellow, QStringLiteral("iCloud 暂时不可用")};
    }
    return {QStringLiteral("icloud"), kSecondary, QStringLiteral("状态未知")};
}
