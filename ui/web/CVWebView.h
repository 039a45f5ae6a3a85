#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

class QTimer;
class QWebEngineProfile;
class QWebEngineView;
class QuietWebPage;

// Shows web pages inside the program's own windows: open a URL, learn when
// the shown URL changes (looked at once a second), and stay open when a
// page tries to close its window. Nothing of a visit is kept: the browser
// profile is off the record and has no cache.
class CVWebView : public QWidget
{
    Q_OBJECT

public:
    // caBundlePath: the bundle the HTTP client trusts; a server whose chain
    // verifies against it is accepted even though the browser does not know
    // its authority.
    CVWebView(const QString &caBundlePath, QWidget *parent = nullptr);
    ~CVWebView() override;

    void navigate(const QUrl &url);
    QUrl url() const { return url_; }
    QWebEngineView *browser() const { return browser_; }

signals:
    void urlChanged(const QUrl &newUrl);

private slots:
    void checkUrlChange();

private:
    QUrl url_;
    QWebEngineProfile *profile_;
    QWebEngineView *browser_;
    QuietWebPage *page_;
    QTimer *timer_;
};
