/*
 * Shows a centred, looping loading animation under a "Sign-Up in progress" subtitle. The page is a
 * commit page, so the wizard offers no way back once it is reached, and it never reports itself
 * complete.
 */
#include "ui/signup/RegTempPage.h"

#include "ui/UiResources.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMovie>
#include <QSpacerItem>
#include <QVBoxLayout>

RegTempPage::RegTempPage(QWidget *parent)
    : QWizardPage(parent)
{
    initUiResources();
    setObjectName(QStringLiteral("RegTempPageClass"));
    resize(400, 300);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    loadingLabel_ = new QLabel(this);
    loadingLabel_->setObjectName(QStringLiteral("loadingLabel"));
    loadingLabel_->setAlignment(Qt::AlignCenter);
    layout->addWidget(loadingLabel_);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    setCommitPage(true);
    auto *movie = new QMovie(QStringLiteral(":/loading.gif"), QByteArray(), this);
    loadingLabel_->setMovie(movie);
    movie->start();
    setTitle(QCoreApplication::translate("RegTempPageClass", "Sign-Up"));
    setSubTitle(
        QCoreApplication::translate("RegTempPageClass", "<center>Sign-Up in progress.</center>"));
}

bool RegTempPage::isComplete() const
{
    // Always false, so the wizard never enables its button to go past this page; the user cannot
    // leave it by that button.
    return false;
}
