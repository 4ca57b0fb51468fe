#pragma once

#include <QLabel>

// A window's status line: one line of plain text, with the details in its tooltip. It takes the focus
// by Tab so that the keyboard reaches the details too: focused (and on Enter or Space), it shows its
// tooltip, and a screen reader meets it as a status bar named by its text whose description is the
// tooltip. A text too long for the line ends after the last word that fits, with "…"; the tooltip then
// shows the whole text above the details.
class StatusLine : public QLabel
{
    Q_OBJECT
public:
    explicit StatusLine(const QString &text = {}, QWidget *parent = nullptr);

    // What the line shows of its text.
    QString shownText() const;
    // What its tooltip shows: the text when it is cut, and the details.
    QString detailsText() const;

protected:
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showDetails();
};
