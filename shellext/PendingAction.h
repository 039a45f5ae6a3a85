#pragma once

#include <QStringList>

// A chosen item that the worker has yet to send.
struct PendingAction
{
    quint64 id = 0;
    QStringList paths;
};
