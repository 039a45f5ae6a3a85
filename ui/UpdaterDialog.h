#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class AutoUpdater;
class Conf;
class QAbstractButton;
namespace Ui {
class UpdaterDialogClass;
}

// Offers the newer release that the updater found: install it now, be
// reminded at a later check, or skip this version for good.
class UpdaterDialog : public QDialog
{
    Q_OBJECT

public:
    UpdaterDialog(AutoUpdater *updater, Conf *conf);
    ~UpdaterDialog() override;

private slots:
    void on_buttonBox_clicked(QAbstractButton *button);
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void skipVersionClicked();

private:
    std::unique_ptr<Ui::UpdaterDialogClass> ui_;
    AutoUpdater *updater_;
    Conf *conf_;
    QString shownVersion_;
};
