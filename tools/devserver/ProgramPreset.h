#pragma once

#include <QString>

// What points a built program at the dev server: the preset settings file
// with the service's host and S3 domain, and the CA that signed the dev
// server's certificates as the program's CA bundle. Both go beside the
// program in its build folder, never into an installed program.
class ProgramPreset
{
public:
    // Writes both files into programDir; false with error set when one fails.
    static bool write(const QString &programDir, const QString &masterDomain,
                      const QString &s3Domain, const QString &caCertificatePath, QString &error);
};
