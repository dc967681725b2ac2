#pragma once

#include <functional>
#include <memory>

#include <QColor>
#include <QPointer>
#include <QWidget>

#include "ai/AISettingsSnapshot.h"
#include "platform/Environment.h"
#include "theme/AppTheme.h"
#include "theme/FontSizeLevel.h"

class CapsuleButton;
class EntranceMotion;
class EntryCardCommentInput;
class EntryCardContentView;
class EntryCardReflectPanel;
class EntryExportActions;
class EntryReflection;
class JournalEntry;
class PressFeedback;
class QLabel;
class QMenu;
class QTimer;

// The card of one entry in the journal timeline: the time it was written
// and an actions menu (编辑, 详情, AI 分析, 导出 MD, 导出 PDF, 发送到 Claude,
// 删除), the text as Markdown, photos, the saved AI reflection, comments and
// tags, the AI and 补记 buttons, the inline comment input and the inline
// reflection panel. Fonts follow the text size; colours follow the theme.
// The middle of the card is EntryCardContentView; the menu's export and
// hand-off are EntryExportActions.
//
// The card changes only the entry's comments and reflection (saving each
// change once); editing and deleting are the caller's onEdit and onDelete.
class EntryCardView : public QWidget {
    Q_OBJECT
public:
    EntryCardView(JournalEntry* entry, const QColor& accentColor, std::function<void()> onEdit,
                  std::function<void()> onDelete, int entryIndex, const Environment& environment,
                  QWidget* parent = nullptr);
    ~EntryCardView() override;

    JournalEntry* entry() const;
    int entryIndex() const { return m_entryIndex; }
    QColor accentColor() const { return m_accentColor; }
    // Restyles the card in place; what it holds (typed text, a reflection
    // under way) stays.
    void setAccentColor(const QColor& color);

    // Frame and header.
    bool hasAppeared() const;
    int entranceDelayMs() const;
    bool isPressed() const;
    bool isShowingDetail() const { return m_showDetail; }
    bool isShowingDeleteAlert() const { return m_showDeleteAlert; }
    void showDetail();
    // The menu's 删除: the confirmation, whose 删除 runs onDelete.
    void requestDelete();

    // Comments.
    bool isCommenting() const { return m_isCommenting; }
    QString commentText() const;
    void toggleCommentInput();
    void addComment();
    void deleteComment(int index);

    // AI reflection.
    bool isReflecting() const;
    QString reflectContent() const;
    bool isReflectLoading() const;
    quint64 reflectRequestId() const;
    bool isEditingReflect() const;
    void toggleReflect();
    void stopReflect();
    void cancelReflect();
    void copyReflectContent();
    void beginReflectEdit();
    void saveReflectEdit();
    void cancelReflectEdit();
    void requestDeleteReflect();
    void deleteReflect();

    // The menu's 导出 MD, 导出 PDF and 发送到 Claude.
    EntryExportActions* exportActions() const { return m_exportActions; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void buildHeader();
    void buildContent();
    void buildActionBar();
    void applyStyle();
    void refreshHeaderTimes();
    void refreshActionBar();
    void refreshReflectPanel();
    // Pieces arrive faster than frames: the panel shows them once a frame.
    void scheduleReflectPanelRefresh();
    EntryCardCommentInput* commentInput();
    EntryCardReflectPanel* reflectPanel();

    void updateMotion();

    AppTheme theme() const;
    FontSizeLevel fontSize() const;
    void runReflect(const AISettingsSnapshot& settings, const QString& text);
    void disappear();

    // Inputs.
    QPointer<JournalEntry> m_entry;
    QColor m_accentColor;
    std::function<void()> m_onEdit;
    std::function<void()> m_onDelete;
    int m_entryIndex;
    Environment m_environment;

    // View state.
    bool m_showDetail = false;
    bool m_showDeleteAlert = false;
    bool m_isCommenting = false;
    // Shared with the running request's callbacks, which may outlive the card.
    std::shared_ptr<EntryReflection> m_reflection;

    EntranceMotion* m_entrance = nullptr;
    PressFeedback* m_press = nullptr;
    EntryExportActions* m_exportActions = nullptr;
    QPoint m_tapOrigin;
    QPointer<QWidget> m_tapTarget;

    // Header.
    QLabel* m_timeLabel = nullptr;
    QLabel* m_relativeLabel = nullptr;
    QTimer* m_relativeTimer = nullptr;
    CapsuleButton* m_menuButton = nullptr;
    QMenu* m_menu = nullptr;
    EntryCardContentView* m_content = nullptr;
    // Action bar, comment input, reflection panel.
    QWidget* m_actionBar = nullptr;
    CapsuleButton* m_aiButton = nullptr;
    CapsuleButton* m_commentButton = nullptr;
    EntryCardCommentInput* m_commentInput = nullptr;
    EntryCardReflectPanel* m_reflectPanel = nullptr;
    QTimer* m_reflectFrameTimer = nullptr;
};
