/*
 * Writes the two files that point a built program at the dev server. The CA certificate is copied
 * under the bundle name through QSaveFile, so a failed write leaves the old bundle in place. Then
 * the preset ini is written from scratch. The first failure stops the work, with error holding the
 * path and the reason.
 */
#include "tools/devserver/ProgramPreset.h"

#include "core/base/VPath.h"
#include "core/settings/Conf.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>

namespace {
bool writeFile(const QString &path, const QByteArray &content, QString &error)
{
    QSaveFile file(path);
    // A short write counts as failure, and commit replaces the target only when all went well.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
        !file.commit()) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
} // namespace

bool ProgramPreset::write(const QString &programDir, const QString &masterDomain,
                          const QString &s3Domain, const QString &caCertificatePath, QString &error)
{
    if (!QDir().mkpath(programDir)) {
        error = QStringLiteral("%1: cannot make the folder").arg(programDir);
        return false;
    }
    // The CA file must be readable, or no bundle and no preset are written.
    QFile ca(caCertificatePath);
    if (!ca.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(caCertificatePath, ca.errorString());
        return false;
    }
    if (!writeFile(QDir(programDir).filePath(Constants::CaBundleFileName), ca.readAll(), error)) {
        return false;
    }
    const QString presetPath = QDir(programDir).filePath(Constants::PreconfFileName);
    // Removing the old preset keeps stale keys from surviving the QSettings merge.
    QFile::remove(presetPath);
    QSettings preset(presetPath, QSettings::IniFormat);
    preset.setValue(ConfKey::MasterDomain, masterDomain);
    preset.setValue(ConfKey::S3Domain, s3Domain);
    // The demo account exists already: the first start offers the sign-in.
    preset.setValue(ConfKey::ShowLogin, true);
    preset.sync();
    // Status is read after sync, when the file has been written.
    if (preset.status() != QSettings::NoError) {
        error = QStringLiteral("%1: cannot write the preset file").arg(presetPath);
        return false;
    }
    return true;
}
