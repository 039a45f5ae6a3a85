/*
 * Looks a header up by its lower-cased name, which is how headers are stored.
 */
#include "net/http/HttpAnswer.h"

QString HttpAnswer::header(const QString &name) const
{
    return headers_.value(name.toLower());
}
