#pragma once

#include <QPushButton>

// A push button drawn as nothing but its icon, whose image follows the
// button's state: held down shows the active image, hovered or focused the
// selected one, otherwise the normal one.
class ImageButton : public QPushButton
{
    Q_OBJECT

public:
    explicit ImageButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;

public slots:
    void pressed();
    void released();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    QIcon::Mode currentMode() const;
};
