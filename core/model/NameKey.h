#pragma once

#include <QString>

// The one rule by which file, folder and room names match: Unicode
// normalisation form KC, then case folding. Two names are equal when their
// keys are, and the model's finders index their items by this key.
QString nameKey(const QString &name);

// True when the two names have the same key.
bool namesEqual(const QString &a, const QString &b);
