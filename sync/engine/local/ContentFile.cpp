/*
 * Writes the known content to the account file, either at once or, after a new file, deferred
 * until flush.
 */
#include "sync/engine/local/ContentFile.h"

void ContentFile::save()
{
    write();
}

void ContentFile::saveAfterNewFile()
{
    // An unstarted timer means nothing has been written yet, so the first save writes now.
    if (lastSave_.isValid() && lastSave_.elapsed() < saveIntervalMs_) {
        savePending_ = true;
        return;
    }
    write();
}

void ContentFile::flush()
{
    if (savePending_)
        write();
}

void ContentFile::write()
{
    savePending_ = false;
    lastSave_.start();
    if (!database_.path().isEmpty())
        database_.write(known_);
}
