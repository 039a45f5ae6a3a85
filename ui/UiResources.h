#pragma once

#include <QIcon>
#include <QString>

// The windows' images live in a static library, whose resource table the
// linker would drop unless something asks for it: every window calls this
// before it loads an image.
void initUiResources();

// The icon of every window of the program: the application icon with the
// tray's online image added.
QIcon programWindowIcon();

// Values of the deployment that the windows show or link to.
namespace Deployment {
QString supportEmail();
// The web site's root address, without a trailing slash.
QString webSiteRoot();
} // namespace Deployment
