#pragma once

#include <QAtomicInt>

// The engine's countdowns, in ticks of one second, and the back-off
// multiplier of its retry delays. A countdown is due at 0 or below.
struct SyncTimers
{
    static constexpr int PassTicks = 3600;
    static constexpr int RescanTicks = 14400;
    static constexpr int FullListingTicks = 14400;
    static constexpr int RoomCheckTicks = 120;
    static constexpr int DailyTicks = 86400;
    static constexpr int RetryTicks = 60;
    static constexpr int MaxBackoff = 60;

    QAtomicInt syncIn{PassTicks};
    QAtomicInt rescanIn{RescanTicks};
    QAtomicInt fullListingIn{FullListingTicks};
    QAtomicInt roomCheckIn{RoomCheckTicks};
    QAtomicInt servicesIn{0};
    QAtomicInt roomsListingIn{0};
    int backoff = 1;
    // Multiplier of the wait after a pass whose transfers failed for a
    // reason that may pass (a reset connection, a full disk): the items are
    // tried again after 1, 2, 4 ... minutes, at most the hour of a pass.
    int transferBackoff = 1;

    void tick();
    static bool due(const QAtomicInt &countdown) { return countdown.loadAcquire() <= 0; }
    // 1, 2, 4 ... 32, then 60 for good.
    void raiseBackoff();
    void resetBackoff() { backoff = 1; }
    int retryDelay() const { return backoff * RetryTicks; }
    void raiseTransferBackoff();
    void resetTransferBackoff() { transferBackoff = 1; }
    int transferRetryDelay() const { return transferBackoff * RetryTicks; }
    int roomCheckDelay() const { return backoff * RoomCheckTicks; }
};
