// A concrete profile and small string helpers for the options-string tests.
#pragma once

#include "test_profile.h"
#include "profile/options_string.h"
#include "profile/sync_profile_base.h"

#include <QByteArray>
#include <vector>

// The 1-based character at pos.
inline char At(const QByteArray& s, int pos) { return s.at(pos - 1); }
// len characters from the 1-based pos.
inline QByteArray Span(const QByteArray& s, int pos, int len) { return s.mid(pos - 1, len); }
// s with the characters from the 1-based pos replaced by text.
inline QByteArray Put(QByteArray s, int pos, const QByteArray& text) {
    s.replace(pos - 1, text.size(), text);
    return s;
}
// The 1-based positions where a and b differ (a and b of equal length).
inline std::vector<int> DifferingPositions(const QByteArray& a, const QByteArray& b) {
    std::vector<int> result;
    for (qsizetype i = 0; i < qMin(a.size(), b.size()); ++i)
        if (a[i] != b[i]) result.push_back(int(i + 1));
    return result;
}

// The string of a new profile.
inline QByteArray NewProfileString() {
    TTestProfile p;
    return p.OptionsString(true);
}
