/*
 * Turns the state of the on-device model service into what the model section displays: icon,
 * color, texts, row controls and sizes. The functions keep no state besides the fixed catalogue,
 * so a view can call them in any order on each redraw. The catalogue also supplies the display
 * names and decides which folders on disk count as other models. Ids are compared exactly,
 * including case.
 */
#include "ai/LocalModelPresentation.h"

#include <algorithm>
#include <cmath>

namespace LocalModelPresentation {

using State = LocalMLXService::ModelState;

const QList<LocalModelInfo>& availableModels() {
    static const QList<LocalModelInfo> models{
        {QStringLiteral("mlx-community/gemma-4-e2b-it-4bit"), QStringLiteral("Gemma 4 E2B"),
         QStringLiteral("~1.5GB"), QStringLiteral("Google 最新，多模态，推荐")},
        {QStringLiteral("mlx-community/gemma-4-e4b-it-4bit"), QStringLiteral("Gemma 4 E4B"),
         QStringLiteral("~3GB"), QStringLiteral("Google 最新，性能更强")},
        {QStringLiteral("mlx-community/Qwen2.5-1.5B-Instruct-4bit"),
         QStringLiteral("Qwen 2.5 1.5B"), QStringLiteral("~1GB"), QStringLiteral("千问，中文优秀")},
        {QStringLiteral("mlx-community/Llama-3.2-1B-Instruct-4bit"), QStringLiteral("Llama 3.2 1B"),
         QStringLiteral("~700MB"), QStringLiteral("Meta 开源，体积最小")},
    };
    return models;
}

// An id with no "/" comes back whole: lastIndexOf gives -1, so mid starts at 0.
QString modelDisplayName(const QString& id) {
    for (const LocalModelInfo& model : availableModels()) {
        if (model.id == id)
            return model.name;
    }
    return id.mid(id.lastIndexOf(QLatin1Char('/')) + 1);
}

QString stateIcon(const State& state) {
    switch (state.kind) {
    case State::notDownloaded:
    case State::ready:
        return QStringLiteral("circle.dashed");
    case State::downloading:
    case State::loading:
        return QStringLiteral("arrow.down.circle");
    case State::loaded:
        return QStringLiteral("checkmark.circle.fill");
    case State::error:
        return QStringLiteral("exclamationmark.triangle");
    }
    // Reached only if kind holds a value outside the enum. With no default label above, compilers
    // can warn when a new kind is left out.
    return QStringLiteral("circle.dashed");
}

StateColor stateColor(const State& state) {
    switch (state.kind) {
    case State::notDownloaded:
    case State::ready:
        return StateColor::secondary;
    case State::downloading:
    case State::loading:
        return StateColor::accent;
    case State::loaded:
        return StateColor::green;
    case State::error:
        return StateColor::red;
    }
    return StateColor::secondary;
}

QString stateText(const State& state) {
    switch (state.kind) {
    case State::notDownloaded:
        return QStringLiteral("未下载");
    case State::downloading:
        return QStringLiteral("下载中...");
    case State::ready:
        return QStringLiteral("已下载");
    case State::loading:
        return QStringLiteral("加载中...");
    case State::loaded:
        return QStringLiteral("已加载");
    case State::error:
        return QStringLiteral("错误");
    }
    return {};
}

std::optional<int> progressPercent(const State& state) {
    if (state.kind != State::downloading)
        return std::nullopt;
    // Truncation of the double product, as shown: 0.29 gives 28.
    return int(state.progress * 100.0);
}

// Relies on progressPercent for the state check, so text and number can't disagree about when a
// download is shown.
QString progressText(const State& state) {
    const std::optional<int> percent = progressPercent(state);
    if (!percent)
        return {};
    return QStringLiteral("下载中 ") + QString::number(*percent) + QLatin1Char('%');
}

std::optional<QString> errorText(const State& state) {
    if (state.kind != State::error)
        return std::nullopt;
    return state.errorText;
}

bool showsStatusCard(const QString& currentModelID) {
    return !currentModelID.isEmpty();
}

// The order of the checks matters: state describes the chosen model alone, so other rows are
// settled first and offer a download even if their files are on disk.
RowControl rowControl(const QString& rowID, const QString& currentModelID, const State& state) {
    if (rowID != currentModelID)
        return RowControl::download;
    if (state.kind == State::loaded)
        return RowControl::loadedMark;
    if (state.kind == State::downloading)
        return RowControl::spinner;
    // Covers notDownloaded, ready, loading and error. After an error this lets the user try the
    // same model again.
    return RowControl::load;
}

// The empty check keeps a row with an empty id from matching when no model is chosen.
bool rowOffersDelete(const QString& rowID, const QString& currentModelID, bool onDisk) {
    return onDisk || (!currentModelID.isEmpty() && rowID == currentModelID);
}

// Units are powers of 1024, and negative sizes count as 0. GB and MB round to nearest, while KB
// rounds up so that a single byte shows as 1KB, not 0KB.
QString sizeOnDiskText(qint64 bytes) {
    constexpr double kilo = 1024, mega = kilo * 1024, giga = mega * 1024;
    const double size = double(std::max<qint64>(bytes, 0));
    if (size >= giga) {
        // One decimal, none when it is zero.
        const double tenths = std::round(size / giga * 10) / 10;
        // Format 'g' drops trailing zeros: 2.04 GB becomes 2.0 and prints as "2GB", while 1.42
        // prints as "1.4GB".
        return QString::number(tenths, 'g', 4) + QStringLiteral("GB");
    }
    if (size >= mega)
        return QString::number(qint64(std::round(size / mega))) + QStringLiteral("MB");
    return QString::number(qint64(std::ceil(size / kilo))) + QStringLiteral("KB");
}

QStringList otherModelsOnDisk(const QStringList& modelsOnDisk) {
    QStringList others;
    for (const QString& id : modelsOnDisk) {
        const bool listed = std::any_of(availableModels().begin(), availableModels().end(),
                                        [&](const LocalModelInfo& m) { return m.id == id; });
        // Repeated ids are kept once, so a model never gets two rows.
        if (!listed && !others.contains(id))
            others << id;
    }
    others.sort();
    return others;
}

} // namespace LocalModelPresentation
