#include "ui/web/CVWebView.h"

#include "ui/web/QuietWebPage.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

CVWebView::CVWebView(const QString &caBundlePath, QWidget *parent)
    : QWidget(parent)
    , profile_(new QWebEngineProfile(this))
    , browser_(new QWebEngineView(this))
    , page_(nullptr)
    , timer_(new QTimer(this))
{
    profile_->setHttpCacheType(QWebEngineProfile::NoCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    page_ = new QuietWebPage(profile_, caBundlePath, profile_);
    // The loading page is a local file of ours that moves on to the web.
    page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    browser_->setPage(page_);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);

    connect(timer_, &QTimer::timeout, this, &CVWebView::checkUrlChange);
    timer_->start(1000);
}

// The view and its page go before the profile, which the browser engine
// requires.
CVWebView::~CVWebView()
{
    delete browser_;
    delete page_;
}

void CVWebView::navigate(const QUrl &url)
{
    page_->load(url);
}

void CVWebView::checkUrlChange()
{
    const QUrl location = page_->url();
    if (location != url_) {
        url_ = location;
        emit urlChanged(url_);
    }
}
