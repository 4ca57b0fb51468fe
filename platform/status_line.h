#pragma once

#include <QLabel>

// A window's status line: one line of text, with the details in its tooltip. It takes the focus by Tab
// so that the keyboard reaches the details too: focused (and on Enter or Space), it shows its tooltip,
// and a screen reader meets it as a status bar whose description is the tooltip.
class StatusLine : public QLabel
{
    Q_OBJECT
public:
    explicit StatusLine(const QString &text = {}, QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showDetails();
};
