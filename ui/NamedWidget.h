#pragma once

#include <QString>

// Gives a widget of a hand-built form its object name (the name that tests
// and style sheets find it by) and returns it.
template <typename Widget> Widget *named(Widget *widget, const char *objectName)
{
    widget->setObjectName(QString::fromLatin1(objectName));
    return widget;
}
