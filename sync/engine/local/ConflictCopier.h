#pragma once

#include <QString>

class EngineLink;

// Moves the local side of a conflict out of the way as a numbered copy,
// "name.conflict N.ext" beside it, so that the server's side can take the
// name. The copy counts as a new local item from then on.
class ConflictCopier
{
public:
    static constexpr int MaxCopies = 9;
    // The longest name the file system takes, in bytes.
    static constexpr qsizetype MaxNameBytes = 255;

    explicit ConflictCopier(EngineLink &engine)
        : engine_(engine)
    {}

    // False when the item stays where it is (open elsewhere, rename refused,
    // or the name to reuse could not be freed).
    bool rename(const QString &path, int conflictKind);
    // The same for an item that waits under a name of its own: the copy is
    // named, and the user told, after namedAfter, the item's place.
    bool renameAfter(const QString &path, const QString &namedAfter, int conflictKind);

    // The copy name with that number: "report.conflict 1.doc" for
    // "report.doc", "Plans.conflict 1" for "Plans". Only the item's own name
    // is split, never a folder above it, and the copy's name is never longer
    // than MaxNameBytes.
    static QString copyName(const QString &path, int number);
    // The first free copy name; when all are taken, the most recently
    // modified of them, to be freed first.
    QString chooseCopyName(const QString &path) const;
    // The user text for a conflict kind, with its %1 left in.
    static QString conflictText(int conflictKind, bool isFolder);

    enum class FileUse
    {
        Free,
        OpenElsewhere,
        Gone
    };
    // Whether another program holds the file. Reading is enough for a copy,
    // so a read-only file is free; the probe never creates anything.
    static FileUse probeFile(const QString &path);

private:
    bool dropVanishedItem(const QString &path);
    void reportFailedRename(const QString &path, const QString &copy, const QString &namedAfter,
                            bool isFolder, int error);
    bool freeCopyName(const QString &path, const QString &copy, bool isFolder);
    void log(const QString &line) const;

    EngineLink &engine_;
};
