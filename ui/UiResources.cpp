#include "ui/UiResources.h"

#include <QtGlobal>

// Outside any namespace, as the resource initialiser requires.
static void initUiResourcesOnce()
{
    Q_INIT_RESOURCE(ui);
}

void initUiResources()
{
    static const bool done = (initUiResourcesOnce(), true);
    Q_UNUSED(done);
}
