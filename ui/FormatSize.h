#pragma once

#include <QString>

// A byte count for people: the value divided by 1000 until it is below 1000
// or the largest unit is reached, with one decimal and the unit joined
// without a space ("0.0B", "1.5MB").
QString formatSize(double bytes);
