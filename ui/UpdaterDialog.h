#pragma once

#include "core/base/UpdateInfo.h"

#include <QDialog>
#include <QString>

#include <memory>

class QAbstractButton;
namespace Ui {
class UpdaterDialogClass;
}

// Offers the newer release that the updater found: install it now, be
// reminded at a later check, or skip this version for good. The dialog only
// says what the user chose; the application object acts on it.
class UpdaterDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UpdaterDialog(const UpdateInfo &release);
    ~UpdaterDialog() override;

    // The version the dialog offers.
    QString shownVersion() const { return shownVersion_; }

signals:
    // Names the version shown: only that one may be installed.
    void installNow(const QString &version);
    void skipVersion(const QString &version);

private slots:
    void on_buttonBox_clicked(QAbstractButton *button);
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void skipVersionClicked();

private:
    std::unique_ptr<Ui::UpdaterDialogClass> ui_;
    QString shownVersion_;
};
