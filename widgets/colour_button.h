#pragma once

#include <QPushButton>

// A push button whose face is a flat fill of exactly its back colour, with a thin bevel around it.
// Style gradients would change the colour, and the colour carries state the user reads.
class ColourButton : public QPushButton
{
    Q_OBJECT
public:
    explicit ColourButton(const QString &text, quint32 backColor, QWidget *parent = nullptr);

    quint32 backColor() const { return m_backColor; }
    void setBackColor(quint32 bgr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    quint32 m_backColor;
};
