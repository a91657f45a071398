#pragma once

#include <QString>

namespace calvoro::sip {

// The characters whole[pos, pos + length) as a text that shares whole's buffer
// instead of copying it: no allocation, and the slice holds a reference on the
// buffer as a copy of whole would, so it stays valid after whole goes. Changing a
// slice copies it first while anything else shares the buffer (Qt's copy-on-write;
// Qt itself leaves texts that begin inside their buffer after a removal at the
// front). As with QString::fromRawData, no '\0' follows the characters: read them
// with their size (every QString operation does), never through utf16() as a C
// string. A whole that owns no buffer (a literal, a fromRawData text) is copied.
//
// A slice keeps the whole buffer alive, so callers slice only texts of a bounded
// size (one received message).
inline QString sharedSlice(const QString& whole, qsizetype pos, qsizetype length) {
    const QString::DataPointer& d = whole.data_ptr();
    if (length <= 0 || !d.isMutable()) return QString(whole.constData() + pos, length < 0 ? 0 : length);
    QArrayData* header = const_cast<QString::DataPointer&>(d).d_ptr();
    header->ref();
    return QString(QString::DataPointer(static_cast<QTypedArrayData<char16_t>*>(header),
                                        const_cast<char16_t*>(d.data()) + pos, length));
}

} // namespace calvoro::sip
