#pragma once

#include <QWizardPage>

class QLabel;

// The page shown while the sign-up request runs. It never completes on its
// own: the wizard leaves it when the answer comes, or the user goes back.
class RegTempPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit RegTempPage(QWidget *parent = nullptr);

    bool isComplete() const override;

private:
    QLabel *loadingLabel_ = nullptr;
};
