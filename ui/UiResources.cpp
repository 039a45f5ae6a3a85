#include "ui/UiResources.h"

#include "core/Conf.h"

#include <mutex>

// Q_INIT_RESOURCE must be used outside of any namespace.
static void registerUiResources()
{
    Q_INIT_RESOURCE(ui);
}

void initUiResources()
{
    static std::once_flag once;
    std::call_once(once, registerUiResources);
}

QIcon programWindowIcon()
{
    initUiResources();
    QIcon icon(QStringLiteral(":/app.ico"));
    icon.addFile(QStringLiteral(":/tray-online.png"));
    return icon;
}

namespace Deployment {

QString supportEmail()
{
    return QStringLiteral("support@") + Conf::DefaultMasterDomain;
}

QString webSiteRoot()
{
    return QStringLiteral("https://") + Conf::DefaultMasterDomain;
}

} // namespace Deployment
