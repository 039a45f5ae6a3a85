#pragma once

#include "shellext/Corvext.h"
#include "shellext/MenuItem.h"

#include <QList>
#include <QStringList>

// The context-menu object that the host creates for one right-click: it
// learns the selection, asks the worker for the items and hands the chosen
// one back to the worker.
class CCVMenu
{
public:
    int Initialize(const char *folder, const char *const *paths, unsigned count);
    int QueryContextMenu(void *menu, CorvextInsertItem insert, unsigned position, unsigned firstId,
                         unsigned lastId, unsigned flags);
    int InvokeCommand(const char *verb, unsigned offset);
    int GetCommandString(unsigned offset, unsigned type, char *name, unsigned size) const;

private:
    QStringList paths_;
    QList<MenuItem> items_;
};
