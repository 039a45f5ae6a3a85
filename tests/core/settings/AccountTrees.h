#pragma once

#include "tests/support/TestFiles.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <map>

// Whole account trees written and read back, for the tests of the account
// layout and of its tree mover.

using Tree = std::map<QString, QByteArray>;

// A small tree with a nested folder, a hidden file and an empty folder.
inline const Tree SampleTree = {
    {"room/a.txt", "alpha"},
    {"room/sub/b.bin", QByteArray(70000, 'b')},
    {"room/.hidden", "h"},
    {"other/empty/", ""},
};

inline void makeTree(const QString &root, const Tree &tree)
{
    for (const auto &[name, content] : tree) {
        const QString path = root + "/" + name;
        if (name.endsWith('/')) {
            ASSERT_TRUE(QDir().mkpath(path));
            continue;
        }
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        writeFile(path, content);
    }
}

// Every file and empty folder under root, folders with a trailing '/'; the
// folder icon file is ours, not the user's.
inline Tree readTree(const QString &root)
{
    Tree tree;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString name = base.relativeFilePath(it.filePath());
        if (name == ".directory")
            continue;
        if (it.fileInfo().isDir()) {
            if (QDir(it.filePath()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                tree[name + "/"] = "";
        } else {
            tree[name] = readFile(it.filePath());
        }
    }
    return tree;
}
