// Shared pieces of the fuzz targets: a failed property aborts with a message (libFuzzer then
// keeps the input, the replay driver names it), and a private scratch folder for targets that
// need files.
#pragma once

#include "foundation/basics.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void FuzzFailure(const char* what, const QByteArray& detail = {}) {
    std::fprintf(stderr, "property failed: %s\n", what);
    if (!detail.isEmpty()) std::fprintf(stderr, "%s\n", detail.toPercentEncoding(" /:=*?[]!-.,\"").constData());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond, detail)                                      \
    do {                                                              \
        if (!(cond)) FuzzFailure(#cond, (detail));                    \
    } while (false)

inline QByteArray FuzzBytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A folder of this process's own, created on first use under $TMPDIR (else /tmp).
QString FuzzScratchFolder();
