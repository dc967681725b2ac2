#include "store/ModelContainer.h"

#include "store/ModelContext.h"
#include "store/StoreBackend.h"

ModelContainer::ModelContainer(Schema schema, ModelConfiguration configuration)
    : m_schema(std::move(schema)), m_configuration(std::move(configuration)),
      m_backend(std::make_unique<StoreBackend>()) {}

ModelContainer::~ModelContainer() {
    delete m_mainContext; // before the backend it writes through
}

std::unique_ptr<ModelContainer> ModelContainer::open(const Schema& schema,
                                                     const ModelConfiguration& configuration,
                                                     QString* errorDescription) {
    std::unique_ptr<ModelContainer> container(new ModelContainer(schema, configuration));
    const auto failed = [&](const QString& error) {
        if (errorDescription)
            *errorDescription = error;
        return nullptr;
    };
    if (!container->m_backend->open(configuration.url, schema.entities, schema.version,
                                    configuration.cloudKitContainerIdentifier))
        return failed(container->m_backend->lastError());
    container->m_mainContext = new ModelContext(container->m_backend.get(), schema.entities);
    container->m_mainContext->setParent(container.get());
    // Everything is read at once, so a damaged file is an open error rather
    // than a journal that silently shows less.
    if (!container->m_mainContext->load())
        return failed(container->m_mainContext->lastError());
    // Only a store that loaded whole is written to.
    if (!container->m_backend->finishOpening())
        return failed(container->m_backend->lastError());
    // Ids and times made for rows that lacked them are kept from now on.
    if (container->m_mainContext->hasChanges() && !container->m_mainContext->save())
        return failed(QStringLiteral("无法保存补全的默认值: ") +
                      container->m_mainContext->lastError());
    return container;
}
