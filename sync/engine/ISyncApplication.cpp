/*
 * Keeps the registered application in an atomic pointer: the store publishes it with release and
 * the load reads it with acquire, so a reader sees it fully built; null before registration.
 */
#include "sync/engine/ISyncApplication.h"

#include <atomic>

namespace {
std::atomic<ISyncApplication *> theApplication{nullptr};
} // namespace

ISyncApplication *ISyncApplication::instance()
{
    return theApplication.load(std::memory_order_acquire);
}

void ISyncApplication::setInstance(ISyncApplication *application)
{
    theApplication.store(application, std::memory_order_release);
}
