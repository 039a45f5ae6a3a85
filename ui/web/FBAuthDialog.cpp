/*
 * Builds the Facebook sign-in dialog. It first asks BrowserStartCheck whether a browser may start
 * here, and if not it shows only the reason and a Close button. Otherwise it writes the bundled
 * loading page, with the connection URL put into it, to the cache directory. It then opens that
 * local copy in a CVWebView and watches its URL changes. When a changed URL is a service page over
 * https that carries an auth_token query item, the dialog emits the token and accepts.
 */
#include "ui/web/FBAuthDialog.h"

#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "ui/web/BrowserStartCheck.h"
#include "ui/web/CVWebView.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QUrlQuery>
#include <QVBoxLayout>

// Outside any namespace, as the resource initialiser requires.
static void initWebResourcesOnce()
{
    Q_INIT_RESOURCE(web);
}

namespace {
const QString TokenItem = QStringLiteral("auth_token");

void initWebResources()
{
    // The static's initialiser runs only on the first call, so the resources are registered once
    // however many dialogs are built.
    static const bool done = (initWebResourcesOnce(), true);
    Q_UNUSED(done);
}
} // namespace

FBAuthDialog::FBAuthDialog(Conf *settings, VPath *paths, QWidget *parent)
    : QDialog(parent)
    , settings_(settings)
    , paths_(paths)
    , webView_(nullptr)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("FBAuthDialog"));
    setWindowTitle(QCoreApplication::translate("FBAuthDialog", "Connect with Facebook"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    const QString obstacle = BrowserStartCheck::obstacle();
    if (!obstacle.isEmpty()) {
        showObstacle(*verticalLayout, obstacle);
        // Leaving here keeps webView_ null and startUrl_ empty, which the accessors report.
        return;
    }
    resize(1000, 700);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    webView_ = new CVWebView(paths_->caBundlePath(), this);
    verticalLayout->addWidget(webView_);
    startUrl_ = prepareStartUrl();
    webView_->navigate(startUrl_);
    connect(webView_, &CVWebView::urlChanged, this, &FBAuthDialog::urlChanged);
}

// In place of a browser that would end the whole program, the window says
// why it cannot sign in; closing it is a cancelled sign-in.
void FBAuthDialog::showObstacle(QVBoxLayout &layout, const QString &text)
{
    auto *message = new QLabel(text, this);
    message->setObjectName(QStringLiteral("obstacleLabel"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setMinimumWidth(420);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout.addWidget(message);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout.addWidget(buttons);
}

QUrl FBAuthDialog::connectionUrl() const
{
    QUrl url;
    // With httpsAuth off the page is fetched over http, yet isServicePage still demands https
    // before a token counts.
    url.setScheme(settings_->httpsAuth() ? QStringLiteral("https") : QStringLiteral("http"));
    // The authority may carry a port, as in host:8443, and it then ends up in the URL.
    url.setAuthority(settings_->masterDomain());
    url.setPath(QStringLiteral("/corvane/api/fb_connect"));
    return url;
}

QUrl FBAuthDialog::prepareStartUrl() const
{
    initWebResources();
    QFile page(QStringLiteral(":/fb-loading.html"));
    QFile copy(VPath::join(paths_->cacheDir(), QStringLiteral("fb-loading.html")));
    // If either file cannot be opened, the view goes straight to the connection page and skips the
    // loading page.
    if (!page.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return connectionUrl();
    QByteArray html = page.readAll();
    // Each occurrence of URL_PLACEHOLDER in the page becomes the percent-encoded connection URL.
    html.replace("URL_PLACEHOLDER", connectionUrl().toEncoded());
    // A short write also falls back to the connection page.
    const bool written = copy.write(html) == html.size();
    copy.close();
    return written ? QUrl::fromLocalFile(copy.fileName()) : connectionUrl();
}

bool FBAuthDialog::isServicePage(const QUrl &url) const
{
    // Parsing the domain as an authority splits off any port: for host:8443, service.port(443) is
    // 8443, so only https pages on port 8443 pass; with no port, both sides default to 443.
    const QUrl service(QStringLiteral("https://") + settings_->masterDomain());
    return url.scheme() == QLatin1String("https") && url.host() == service.host() &&
           url.port(443) == service.port(443);
}

void FBAuthDialog::urlChanged(const QUrl &url)
{
    const QUrlQuery query(url);
    if (!isServicePage(url) || !query.hasQueryItem(TokenItem))
        return;
    // FullyDecoded undoes percent escapes, so the token arrives as plain text.
    emit authed(query.queryItemValue(TokenItem, QUrl::FullyDecoded));
    accept();
}
