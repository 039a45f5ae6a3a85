#pragma once

#include <QByteArrayView>
#include <QString>

// Makes short strings that share one allocation, many strings to a block,
// for a model read in one go that would otherwise allocate every name and
// id on its own. Each string holds a reference on its block, which is freed
// with the last string that uses it; a string is an ordinary QString in all
// else (copied on write while its block is shared, ended by a null
// character). A block stays as long as one of its strings does, so that the
// memory held is never more than the blocks filled.
class StringBlock
{
public:
    // Characters per block; longer strings get allocations of their own.
    static constexpr qsizetype BlockChars = 8192;
    static constexpr qsizetype MaxShared = 256;

    // As QString::fromLatin1.
    QString fromLatin1(QByteArrayView text);

private:
    QString block_;
    qsizetype used_ = 0;
};
