/*
 * Maps each error kind to its user text; only httpError inserts its status code, such as 404.
 */
#include "ai/AIError.h"

QString AIError::errorDescription() const {
    switch (m_kind) {
    case httpError:
        return QStringLiteral("请求失败 (HTTP %1)").arg(m_statusCode);
    case invalidURL:
        return QStringLiteral("无效的服务地址");
    case replyTooLong:
        return QStringLiteral("回复超过 100 万字，已停止接收。");
    }
    return {};
}
