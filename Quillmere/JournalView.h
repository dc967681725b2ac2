#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "platform/Environment.h"

class Notebook;
class QLabel;
class SymbolButton;

// The journal of one notebook. For now a plain page with the notebook's name
// under its own header; the back button calls onBack, which the callers use
// to clear their notebook selection.
class JournalView : public QWidget {
    Q_OBJECT
public:
    JournalView(Notebook* notebook, std::function<void()> onBack, const Environment& environment,
                QWidget* parent = nullptr);

    Notebook* notebook() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void goBack();
    void refresh();

    QPointer<Notebook> m_notebook;
    std::function<void()> m_onBack;
    Environment m_environment;
    SymbolButton* m_backButton = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_name = nullptr;
};
