#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "ai/LocalModelPresentation.h"
#include "theme/AppTheme.h"

class AISettings;
class LocalMLXService;
class ProgressView;
class QLabel;
class QProgressBar;
class QVBoxLayout;

// The on-device models on the AI settings page: the state of the chosen
// model (name, state, download progress, error) and the catalogue, each row
// with the control that fits: 下载, 加载, a spinner or a check mark. The
// chosen model's row and every row whose model has a folder on disk can be
// deleted (context menu, or the trash button shown while the pointer is over
// the row); models on disk that the catalogue does not list get rows of their
// own below it, so that any download can be removed. All work is the
// service's; the section follows its state and only writes the downloaded
// model's id into AISettings::model.
class LocalModelSection : public QWidget {
    Q_OBJECT
public:
    LocalModelSection(AISettings* aiSettings, AppTheme theme, LocalMLXService* mlxService,
                      QWidget* parent = nullptr);

    void download(const QString& id);
    void load();
    void remove(const QString& id);

private:
    struct Row {
        QString id;
        QWidget* widget = nullptr;
        QWidget* downloadButton = nullptr;
        QWidget* loadButton = nullptr;
        QWidget* loadedMark = nullptr;
        ProgressView* spinner = nullptr;
        QWidget* deleteButton = nullptr;
    };

    QWidget* makeStatusCard();
    Row makeRow(const LocalModelInfo& model, bool catalogue);
    QColor colorFor(LocalModelPresentation::StateColor color) const;
    void refresh();
    // Looks again at which models have folders on disk.
    void rescanDisk();
    void offerDelete(const Row& row, bool offered);
    static void keepFocusInRow(const Row& row, LocalModelPresentation::RowControl control);

    AISettings* m_aiSettings;
    AppTheme m_theme;
    QPointer<LocalMLXService> m_service;

    QWidget* m_statusCard = nullptr;
    QLabel* m_stateIcon = nullptr;
    QLabel* m_modelName = nullptr;
    QLabel* m_stateText = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_progressText = nullptr;
    QLabel* m_errorText = nullptr;
    QList<Row> m_rows;

    QLabel* m_otherCaption = nullptr;
    QVBoxLayout* m_otherList = nullptr;
    QList<Row> m_otherRows;
    QStringList m_modelsOnDisk;
    // What the last look at the disk followed, so that progress alone does
    // not send it there again.
    bool m_scanned = false;
    LocalMLXService::ModelState::Kind m_scannedKind = LocalMLXService::ModelState::notDownloaded;
    QString m_scannedCurrent;
};
