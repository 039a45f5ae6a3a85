#include "ui/UpdaterDialog.h"

#include "core/base/VPath.h"
#include "ui/UiResources.h"
#include "ui_UpdaterDialog.h"

#include <QPushButton>
#include <QTextDocumentFragment>

namespace {
// The feed's notes are outside input: shown as their plain text, so no
// markup of theirs can load, link to or run anything.
QString notesAsPlainText(const QString &notes)
{
    return Qt::mightBeRichText(notes) ? QTextDocumentFragment::fromHtml(notes).toPlainText()
                                      : notes;
}
} // namespace

UpdaterDialog::UpdaterDialog(const UpdateInfo &release)
    : ui_(std::make_unique<Ui::UpdaterDialogClass>())
{
    initUiResources();
    ui_->setupUi(this);
    shownVersion_ = release.version;
    // The version comes from the feed: plain text, so no markup of its own renders.
    ui_->infoLabel->setTextFormat(Qt::PlainText);
    ui_->infoLabel->setText(
        tr("Corvane %1 is available - you have %2. Would you like to download it now?")
            .arg(release.version, Constants::Version));
    ui_->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Install update"));
    ui_->buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("Remind me later"));
    QPushButton *skip =
        ui_->buttonBox->addButton(tr("Skip this version"), QDialogButtonBox::ActionRole);
    connect(skip, &QPushButton::clicked, this, &UpdaterDialog::skipVersionClicked);
    ui_->releaseNotesView->setOpenLinks(false);
    ui_->releaseNotesView->setPlainText(notesAsPlainText(release.releaseNotes));
}

UpdaterDialog::~UpdaterDialog() = default;

void UpdaterDialog::on_buttonBox_clicked(QAbstractButton *) {}

void UpdaterDialog::on_buttonBox_accepted()
{
    emit installNow(shownVersion_);
    accept();
}

void UpdaterDialog::on_buttonBox_rejected()
{
    reject();
}

void UpdaterDialog::skipVersionClicked()
{
    // A check that ended while the dialog was open may have found another
    // version since: only the one the user saw is skipped.
    emit skipVersion(shownVersion_);
    reject();
}
