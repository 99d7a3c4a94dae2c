/*
 * Turns Qt's zero-based index into a position counted from 1, so that its -1 for a miss becomes 0.
 */
#include "profile/pos_empty_is_one.h"

thread_local int LastPosEmptyIsOne = 0;

int PosEmptyIsOneA(const QByteArray& Substr, const QByteArray& S) {
    LastPosEmptyIsOne = Substr.isEmpty() ? 1 : int(S.indexOf(Substr)) + 1;
    return LastPosEmptyIsOne;
}

int PosEmptyIsOne(const QString& Substr, const QString& S) {
    LastPosEmptyIsOne = Substr.isEmpty() ? 1 : int(S.indexOf(Substr)) + 1;
    return LastPosEmptyIsOne;
}
