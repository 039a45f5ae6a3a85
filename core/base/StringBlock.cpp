#include "core/base/StringBlock.h"

QString StringBlock::fromLatin1(QByteArrayView text)
{
    const qsizetype size = text.size();
    if (size == 0 || size > MaxShared)
        return QString::fromLatin1(text);
    // The block's last character is left alone: the block's own string ends
    // there.
    if (block_.isNull() || used_ + size + 1 > BlockChars - 1) {
        block_ = QString(BlockChars, Qt::Uninitialized);
        used_ = 0;
    }
    // A copy of the block's pointer takes a reference on the block, and its
    // start and length become the new string's.
    QString::DataPointer piece = block_.data_ptr();
    piece.ptr += used_;
    piece.size = size;
    char16_t *const out = piece.ptr;
    for (qsizetype i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    out[size] = u'\0';
    used_ += size + 1;
    return QString(std::move(piece));
}
