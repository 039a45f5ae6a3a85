#pragma once

#include <atomic>

// Switches for the answers of the content routes that tests and the dev
// server's admin port can turn on.
struct ContentFaults
{
    // Revision URLs redirect to a "cova+https" pseudo-URL served by the
    // service itself instead of to the object in S3.
    std::atomic<bool> pseudoDownloads{false};
    // The next part queries hand out a URL that answers 404.
    std::atomic<int> missingParts{0};

    // Consumes one pending count; true when there was one.
    static bool take(std::atomic<int> &count)
    {
        int value = count.load();
        while (value > 0 && !count.compare_exchange_weak(value, value - 1)) {
        }
        return value > 0;
    }
};
