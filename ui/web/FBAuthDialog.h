#pragma once

#include <QDialog>
#include <QUrl>

class CVWebView;
class Conf;
class QVBoxLayout;
class VPath;

// Facebook sign-in: the web service's connection page in the web view. The
// web service runs the Facebook log-in inside the page and ends on a page of
// its own that carries the session token; the dialog hands the token over
// and closes.
class FBAuthDialog : public QDialog
{
    Q_OBJECT

public:
    FBAuthDialog(Conf *settings, VPath *paths, QWidget *parent = nullptr);

    // The web service's connection page.
    QUrl connectionUrl() const;
    // The page the view opened first (empty when the browser cannot start): the local loading page,
    // or the connection page when that could not be written.
    QUrl startUrl() const { return startUrl_; }
    // Null when the browser cannot start in this process: the window then
    // says why instead.
    CVWebView *webView() const { return webView_; }

signals:
    void authed(const QString &token);

public slots:
    void urlChanged(const QUrl &url);

private:
    void showObstacle(QVBoxLayout &layout, const QString &text);
    QUrl prepareStartUrl() const;
    // Only a page of the web service itself, over https, may hand over a
    // token: the host and the port must be the web service's.
    bool isServicePage(const QUrl &url) const;

    Conf *settings_;
    VPath *paths_;
    CVWebView *webView_;
    QUrl startUrl_;
};
