#pragma once

#include <QString>

// One context-menu item as the program offered it.
struct MenuItem
{
    quint64 id = 0;
    QString label;
};
