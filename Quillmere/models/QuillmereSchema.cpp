/*
 * Ties the three model descriptions, the store path and the cloud container name together into the
 * arguments that open the journal's store.
 */
#include "models/QuillmereSchema.h"

#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "models/PhotoAsset.h"

namespace QuillmereSchema {

Schema schema() {
    return Schema{{&Notebook::entityDescription(), &JournalEntry::entityDescription(),
                   &PhotoAsset::entityDescription()},
                  QStringLiteral("1.0.0")};
}

ModelConfiguration configuration(const QString& storePath) {
    ModelConfiguration configuration;
    configuration.url = storePath;
    configuration.allowsSave = true;
    // The literals are joined at compile time, so QUILLMERE_BUNDLE_ID must expand to a quoted
    // string; "a.b" would give "iCloud.a.b".
    configuration.cloudKitContainerIdentifier = QStringLiteral("iCloud." QUILLMERE_BUNDLE_ID);
    return configuration;
}

std::unique_ptr<ModelContainer> openContainer(const QString& storePath, QString* errorDescription) {
    return ModelContainer::open(schema(), configuration(storePath), errorDescription);
}

} // namespace QuillmereSchema
