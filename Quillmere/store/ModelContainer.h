#pragma once

#include <memory>

#include <QList>
#include <QObject>
#include <QString>

#include "store/EntityDescription.h"

class ModelContext;
class StoreBackend;

struct Schema {
    QList<const EntityDescription*> entities; // in order: referenced entities first
    QString version;
};

struct ModelConfiguration {
    QString url; // path of the store file
    bool allowsSave = true;
    // Recorded in the store; there is no cloud mirroring on this platform.
    QString cloudKitContainerIdentifier;
};

// Opens the store file for a schema and owns its main context.
class ModelContainer : public QObject {
    Q_OBJECT
public:
    // Opens (or creates) the store. On failure returns none and puts the
    // reason into `errorDescription`.
    static std::unique_ptr<ModelContainer>
    open(const Schema& schema, const ModelConfiguration& configuration, QString* errorDescription);
    ~ModelContainer() override;

    ModelContext* mainContext() const { return m_mainContext; }
    const ModelConfiguration& configuration() const { return m_configuration; }

private:
    ModelContainer(Schema schema, ModelConfiguration configuration);

    Schema m_schema;
    ModelConfiguration m_configuration;
    std::unique_ptr<StoreBackend> m_backend;
    ModelContext* m_mainContext = nullptr; // child of this container
};
