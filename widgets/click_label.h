#pragma once

#include <QLabel>

// A label (text or picture) that reports a left click, and a mouse move while the pointer is over it.
// Given a role that acts, it takes the focus by Tab, shows it with a focus frame, and Enter, Return or
// Space click it; a screen reader meets it as that role, with a press action.
class ClickLabel : public QLabel
{
    Q_OBJECT
public:
    enum class Role
    {
        Plain,    // only shows something, as any label
        Button,   // a picture or text that acts as a push button
        Expander, // a button that folds something open and shut (see setExpanded)
        Link,     // a web link
    };

    explicit ClickLabel(const QString &text = {}, QWidget *parent = nullptr);

    Role role() const { return m_role; }
    void setRole(Role role);

    // For an expander: whether what it folds is open now.
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    // What a mouse click or a press key does.
    void click();

Q_SIGNALS:
    void clicked();
    void mouseMoved();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_pressed = false;
    bool m_expanded = false;
    Role m_role = Role::Plain;
};
