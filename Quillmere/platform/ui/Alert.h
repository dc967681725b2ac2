#pragma once

#include <functional>

#include <QList>
#include <QString>

#include "platform/ui/WindowLayer.h"

class QPushButton;
class QScrollArea;
class WrappingLabel;

// A titled alert with a message and buttons: a card in the middle of the
// window it is shown over, on a dimmed backdrop, never wider than the window
// less a margin. The title wraps and the message below it too; a text taller
// than the window scrolls. Every button closes it before running its action.
// Esc chooses the cancel button. In an alert with a destructive action the
// cancel button is the default and holds the focus; the destructive button is
// reached with Tab and pressed with Space or a click, never with Return or
// Enter. Ctrl+C copies the title and message.
class Alert : public WindowLayer {
    Q_OBJECT
public:
    struct Action {
        enum class Role { normal, cancel, destructive };
        QString title;
        Role role = Role::normal;
        std::function<void()> handler;
    };

    static Alert* present(QWidget* presenter, const QString& title, const QString& message,
                          const QList<Action>& actions);
    // A short notice with one "好的" button, e.g. "保存失败：" + a reason.
    static Alert* presentNotice(QWidget* presenter, const QString& text);
    // Before any window exists: the notice as a small window of its own;
    // returns once it is answered.
    static void runNotice(const QString& text);

    QString title() const;
    QString message() const;
    QList<QPushButton*> buttons() const { return m_buttons; }
    QPushButton* defaultButton() const { return m_defaultButton; }
    // Where the card sits, in the alert's coordinates.
    QRect panelGeometry() const;

public slots:
    void reject() override;

protected:
    void fitToWindow() override;
    QWidget* initialFocus() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Alert(QWidget* window, const QString& title, const QString& message,
          const QList<Action>& actions);
    QWidget* makeTexts(const QString& title, const QString& message);
    QWidget* makeButtons(const QList<Action>& actions);
    QPushButton* makeButton(const Action& action, QWidget* parent);
    int panelWidth() const;
    int panelHeight(int width, int available) const;

    QWidget* m_panel;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_texts = nullptr;
    WrappingLabel* m_title = nullptr;
    WrappingLabel* m_message = nullptr;
    QWidget* m_buttonArea = nullptr;
    QList<QPushButton*> m_buttons;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_defaultButton = nullptr;
};
