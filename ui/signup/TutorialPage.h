#pragma once

#include <QWizardPage>

class QLabel;

// One of the pages that greet a new user after signing up. A "%u" in its
// title becomes the user's first name when the page is entered.
class TutorialPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit TutorialPage(QWidget *parent = nullptr);

    void setImage(const QString &resourcePath);
    void initializePage() override;

private:
    QLabel *imageLabel_ = nullptr;
};
