#include "ui/ImageButton.h"

#include <QPainter>

ImageButton::ImageButton(QWidget *parent)
    : QPushButton(parent)
{
    // The base class's own signals, relayed to the repaint slots below.
    connect(this, &QAbstractButton::pressed, this, &ImageButton::pressed);
    connect(this, &QAbstractButton::released, this, &ImageButton::released);
}

QSize ImageButton::sizeHint() const
{
    const QList<QSize> sizes = icon().availableSizes(QIcon::Normal, QIcon::Off);
    // Without a normal image the button has nothing to be sized after.
    return sizes.isEmpty() ? QSize(0, 0) : sizes.first();
}

void ImageButton::pressed()
{
    update();
}

void ImageButton::released()
{
    update();
}

void ImageButton::enterEvent(QEnterEvent *)
{
    update();
}

void ImageButton::leaveEvent(QEvent *)
{
    update();
}

QIcon::Mode ImageButton::currentMode() const
{
    if (isDown())
        return QIcon::Active;
    if (underMouse() || hasFocus())
        return QIcon::Selected;
    return QIcon::Normal;
}

void ImageButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    icon().paint(&painter, QRect(QPoint(0, 0), sizeHint()), Qt::AlignCenter, currentMode(),
                 QIcon::Off);
}

bool ImageButton::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}
