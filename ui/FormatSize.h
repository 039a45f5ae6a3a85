#pragma once

#include <QString>

// A byte count for people: the value divided by 1000 until it is below 1000
// or the largest unit is reached, with one decimal and the unit joined
// without a space ("1.5MB"); a count of bytes is whole ("0B", "136B").
QString formatSize(double bytes);
