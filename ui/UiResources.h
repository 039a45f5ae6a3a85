#pragma once

#include <QIcon>
#include <QString>

// Registers the images compiled into the user-interface library; windows
// call it before they load one (a static library's resources are not
// registered by themselves).
void initUiResources();

// The icon of every window of the program: the application icon with the
// tray's online image added.
QIcon programWindowIcon();

// The Facebook sign-in button's images: at rest, held down, hovered.
QIcon facebookButtonIcon();

// Values of the deployment that the windows show or link to.
namespace Deployment {
QString supportEmail();
// The web site's root address, without a trailing slash.
QString webSiteRoot();
} // namespace Deployment
