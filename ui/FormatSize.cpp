/*
 * Formats a byte count in decimal units. For example, 1500000 becomes 1500 and then 1.5, giving
 * "1.5MB".
 */
#include "ui/FormatSize.h"

#include <array>

QString formatSize(double bytes)
{
    static const std::array<const char *, 6> units = {"B", "KB", "MB", "GB", "TB", "PB"};
    std::size_t unit = 0;
    while (bytes >= 1000 && unit + 1 < units.size()) {
        bytes /= 1000;
        ++unit;
    }
    // Plain bytes are whole, so 999 gives "999B" and never "999.0B".
    const int decimals = unit == 0 ? 0 : 1;
    return QStringLiteral("%1%2").arg(QString::number(bytes, 'f', decimals),
                                      QLatin1String(units[unit]));
}
