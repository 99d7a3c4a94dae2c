// What the preparation's own test suites share: readable QString values in failure messages, a
// temporary tree builder and a local walker that answers every existence question with a fixed
// error.
#pragma once

#include "traversal/local_folder_traverse.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Files and folders below a temporary folder.
class TTestTree {
public:
    QString Path(const QString& relative = QString()) const {
        return relative.isEmpty() ? Dir.path() : Dir.filePath(relative);
    }
    QString Folder(const QString& relative) const {
        QDir().mkpath(Path(relative));
        return Path(relative);
    }
    QString File(const QString& relative, const QByteArray& content = "x") const {
        QDir().mkpath(QFileInfo(Path(relative)).path());
        QFile f(Path(relative));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(content);
        return Path(relative);
    }

    QTemporaryDir Dir;
};

// A local walker whose folder questions all fail with one error code (an unreachable share as
// root sees it: root reads every local folder).
class TRefusingWalker : public tZQWindowsFolderTraverse {
public:
    explicit TRefusingWalker(int64_t code) : Code(code) {}
    bool DirectoryExists(const QString&, bool) override {
        InOutRes = Code;
        ErrorMsg = QStringLiteral("refused");
        return false;
    }
    int64_t Code;
};
