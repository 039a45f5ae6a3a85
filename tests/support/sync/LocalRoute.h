#pragma once

#include "tests/support/sync/SyncHarness.h"

#include <string>

// The two ways a new item on disk reaches the engine: the monitor reports it
// while the engine runs, or the rescan at the next start finds it.
enum class LocalRoute
{
    Intake,
    Rescan
};

inline std::string routeSuffix(LocalRoute route)
{
    return route == LocalRoute::Intake ? "ByIntake" : "ByRescan";
}

// A harness whose tests bring a new item in by either road.
class RoutedHarness : public SyncHarness
{
protected:
    void bringNewItem(LocalRoute route, const QString &path)
    {
        if (route == LocalRoute::Intake) {
            reportLocalChanges({{LocalChange::Added, path}});
        } else {
            restartEngine();
            startEngine();
        }
    }
};
