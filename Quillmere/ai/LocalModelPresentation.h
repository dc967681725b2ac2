#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "ai/LocalMLXService.h"

// One downloadable on-device model of the catalogue.
struct LocalModelInfo {
    QString id; // hub repository id "owner/name", handed to the service as is
    QString name;
    QString size;
    QString description;
};

// How the local model section shows the on-device model service: the fixed
// catalogue, the status card of the current model and each row's control.
namespace LocalModelPresentation {

enum class StateColor { secondary, accent, green, red };
enum class RowControl { download, loadedMark, spinner, load };

// The four models offered, always in this order.
const QList<LocalModelInfo>& availableModels();

// The catalogue name of `id`, else the part after its last "/".
QString modelDisplayName(const QString& id);

QString stateIcon(const LocalMLXService::ModelState& state);
StateColor stateColor(const LocalMLXService::ModelState& state);
QString stateText(const LocalMLXService::ModelState& state);

// While downloading: the progress as a whole percentage, truncated toward
// zero (0.427 gives 42).
std::optional<int> progressPercent(const LocalMLXService::ModelState& state);
// "下载中 42%" while downloading, else empty.
QString progressText(const LocalMLXService::ModelState& state);
// The error's text while in the error state.
std::optional<QString> errorText(const LocalMLXService::ModelState& state);

// The card shows while a model is chosen.
bool showsStatusCard(const QString& currentModelID);
RowControl rowControl(const QString& rowID, const QString& currentModelID,
                      const LocalMLXService::ModelState& state);
// A row can be deleted when it is the current model's or its model has a
// folder on disk (a finished, a partial or an earlier download).
bool rowOffersDelete(const QString& rowID, const QString& currentModelID, bool onDisk);
// The models with a folder on disk that the catalogue does not list, in
// order of their ids: each gets a row of its own that offers 删除.
QStringList otherModelsOnDisk(const QStringList& modelsOnDisk);
// The size of a folder on disk, written as the catalogue writes sizes:
// "1.4GB", "712MB", "3KB".
QString sizeOnDiskText(qint64 bytes);

} // namespace LocalModelPresentation
