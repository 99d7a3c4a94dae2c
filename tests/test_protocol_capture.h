// This thread's protocol log captured into a file for one test, read back with Text().
#pragma once

#include "foundation/protocol_log.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

class TProtocolCapture {
public:
    TProtocolCapture() {
        path_ = dir_.filePath(QStringLiteral("protocol.log"));
        ThreadLog.Assign(path_);
        ThreadLog.Rewrite();
        ThreadLogOpen = true;
    }
    ~TProtocolCapture() { Stop(); }
    QString Text() {
        Stop();
        QFile f(path_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    void Stop() {
        if (!ThreadLogOpen) return;
        ThreadLog.Close();
        ThreadLogOpen = false;
        IOResult();
    }
    QTemporaryDir dir_;
    QString path_;
};
