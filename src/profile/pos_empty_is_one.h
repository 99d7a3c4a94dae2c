// Substring positions where an empty substring counts as found at position 1 (the plain position
// routines answer 0 for it). The options-string writer looks for NUL characters with the 8-bit
// routine; the credential routines of the profile storage use the other one.
//
// Positions count from 1; 0 means not found. Nothing here fails.
#pragma once

#include <QByteArray>
#include <QString>

// The result of the calling thread's last PosEmptyIsOneA or PosEmptyIsOne.
extern thread_local int LastPosEmptyIsOne;

int PosEmptyIsOneA(const QByteArray& Substr, const QByteArray& S);
int PosEmptyIsOne(const QString& Substr, const QString& S);
