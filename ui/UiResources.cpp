/*
 * Registers the user-interface library's compiled-in images once. It builds the icons that windows
 * share from those images, and the web addresses they show from the settings' default domain.
 */
#include "ui/UiResources.h"

#include "core/settings/Conf.h"

#include <QtGlobal>

// Outside any namespace, as the resource initialiser requires.
static void initUiResourcesOnce()
{
    // This registration runs once per process and has to happen before any ":/" path can be
    // loaded.
    Q_INIT_RESOURCE(ui);
}

void initUiResources()
{
    // Initialising a function-local static runs once, even with concurrent first calls, so
    // repeated calls cost nothing.
    static const bool done = (initUiResourcesOnce(), true);
    Q_UNUSED(done);
}

QIcon programWindowIcon()
{
    // The images are registered first, because an unregistered ":/" path would give an empty icon.
    initUiResources();
    QIcon icon(QStringLiteral(":/app.ico"));
    icon.addFile(QStringLiteral(":/tray-online.png"));
    return icon;
}

QIcon facebookButtonIcon()
{
    initUiResources();
    QIcon icon;
    // The modes match the ones ImageButton paints: Active while held down and Selected while
    // hovered or focused.
    icon.addFile(QStringLiteral(":/wizard/fb-connect.png"), QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(QStringLiteral(":/wizard/fb-pressed.png"), QSize(), QIcon::Active, QIcon::Off);
    icon.addFile(QStringLiteral(":/wizard/fb-hover.png"), QSize(), QIcon::Selected, QIcon::Off);
    return icon;
}

namespace Deployment {

QString supportEmail()
{
    // Joins the fixed mailbox name to the configured domain.
    return QStringLiteral("support@") + Conf::DefaultMasterDomain;
}

QString webSiteRoot()
{
    return QStringLiteral("https://") + Conf::DefaultMasterDomain;
}

} // namespace Deployment
