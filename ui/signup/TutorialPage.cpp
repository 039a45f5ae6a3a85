/*
 * Shows one tutorial image in a centred, expanding label under the wizard's header. Each page is
 * marked final, so Finish is offered on every one of them. Entering a page fills the user's first
 * name into its title.
 */
#include "ui/signup/TutorialPage.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QVariant>
#include <QWizard>

TutorialPage::TutorialPage(QWidget *parent)
    : QWizardPage(parent)
{
    setObjectName(QStringLiteral("TutorialPageClass"));
    resize(500, 300);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);
    imageLabel_ = new QLabel(this);
    imageLabel_->setObjectName(QStringLiteral("imageLabel"));
    imageLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    imageLabel_->setAlignment(Qt::AlignCenter);
    imageLabel_->setWordWrap(true);
    layout->addWidget(imageLabel_);
    setFinalPage(true);
}

void TutorialPage::setImage(const QString &resourcePath)
{
    imageLabel_->setPixmap(QPixmap(resourcePath));
}

void TutorialPage::initializePage()
{
    const QString firstName = field(QStringLiteral("firstName")).toString();
    // The title is replaced in place, so once filled it holds no "%u", and later visits keep the
    // name given first. An empty first name simply removes the marker.
    if (title().contains(QStringLiteral("%u")))
        setTitle(QString(title()).replace(QStringLiteral("%u"), firstName));
    if (subTitle().isEmpty())
        setSubTitle(QStringLiteral(" "));
}
