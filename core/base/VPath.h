#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Where the program keeps its files, and the '/'-separated path helpers the
// whole program uses. Every location is computed afresh on each call.
class VPath
{
public:
    virtual ~VPath() = default;

    QString dataLocation() const;
    QString confDir() const;
    QString cacheDir() const;
    QString dumpsDir() const;
    QString confFilePath() const;
    QString preconfFilePath() const;
    QString caBundlePath() const;
    QString appDirPath() const;
    QString documentsLocation() const;

    // Creates the data, Conf, Cache and Dumps folders (0700) and returns the
    // ones that could not be created, so the caller can log them once its
    // log is open.
    QStringList createDirs() const;

    // Creates the folder and its missing parents (each 0700); true when the
    // folder exists afterwards.
    static bool mkpath(const QString &path);

    // a + b with one '/' between them unless a already ends in one.
    static QString join(const QString &a, const QString &b);
    // The text before the last separator; the whole path when there is none.
    static QString dirName(const QString &path);
    // The text after the last separator; the whole path when there is none.
    static QString fileName(const QString &path);
    // A path below a root: relative, without empty, "." or ".." steps.
    static bool isBelowRoot(const QString &relative);
};

namespace Constants {
inline const QString RootFolderName = QStringLiteral("Corvane");
inline const QString LegacyRootFolderName = QStringLiteral("my Corvane");
inline const QString ParkingFolderName = QStringLiteral("Drive");
inline const QString ConfFolderName = QStringLiteral("Conf");
inline const QString CacheFolderName = QStringLiteral("Cache");
inline const QString DumpsFolderName = QStringLiteral("Dumps");
inline const QString ConfFileName = QStringLiteral("Conf.ini");
inline const QString PreconfFileName = QStringLiteral("preconf.ini");
inline const QString CaBundleFileName = QStringLiteral("curl-ca-bundle.crt");
inline const QString LogFileName = QStringLiteral("corvane.txt");
// The build's project version, and the client name the web service sees.
extern const QString Version;
extern const QString UserAgent;
} // namespace Constants
