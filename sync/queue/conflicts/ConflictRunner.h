#pragma once

class SyncQueue;

// Runs the groups of conflict rules in their order, folders before files,
// until one of them asks for a new collection of the change lists.
class ConflictRunner
{
public:
    explicit ConflictRunner(SyncQueue &queue);

    // Sets repeat when the lists must be gathered again.
    void run(bool &repeat);

private:
    SyncQueue &queue_;
};
