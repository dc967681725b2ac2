#pragma once

#include <memory>

#include <QString>

#include "store/ModelContainer.h"

// The journal's store: Notebook, JournalEntry and PhotoAsset at version 1.0.0.
namespace QuillmereSchema {

Schema schema();
ModelConfiguration configuration(const QString& storePath);
// Opens the store file at `storePath`; none (and the reason) when it cannot be opened.
std::unique_ptr<ModelContainer> openContainer(const QString& storePath, QString* errorDescription);

} // namespace QuillmereSchema
