// A stand-in for the rsync program that the "RsyncPath" setting can name: a small script that
// records its arguments, points the built-in definitions' fixed ports at the test servers and
// then runs /usr/bin/rsync with them. An rsync daemon address ("host::module") gets "--port=" the
// daemon fixture's port; the remote-shell option's " -p 22" becomes the sshd fixture's port and
// its known-hosts file the fixture's. Each run leaves one record: its arguments, each ended by a
// zero byte, in a file of its own.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace testservers {

class TRsyncPathWrapper {
public:
    // DaemonPort or SshPort 0: that mapping is left out. KnownHostsFile empty: the remote shell's
    // known-hosts file is left as it is.
    TRsyncPathWrapper(uint16_t DaemonPort, uint16_t SshPort, const QString& KnownHostsFile) {
        QDir(folder_.path()).mkpath(QStringLiteral("records"));
        QString script = QStringLiteral(R"(#!/bin/bash
records='%1'
rec="$records/$(date +%s%N).$$"
printf '%s\0' "$@" > "$rec.part" && mv "$rec.part" "$rec"
daemon_port='%2'
ssh_port='%3'
known='%4'
args=()
daemon=0
for a in "$@"; do
  case "$a" in
    --rsh=*)
      if [[ -n "$ssh_port" && "$a" == *" -p 22" ]]; then a="${a% -p 22} -p $ssh_port"; fi
      if [[ -n "$known" && "$a" =~ ^(.*UserKnownHostsFile=\')[^\']*(\'.*)$ ]]; then
        a="${BASH_REMATCH[1]}$known${BASH_REMATCH[2]}"
      fi
      ;;
    *::*) daemon=1 ;;
  esac
  args+=("$a")
done
if [[ $daemon == 1 && -n "$daemon_port" ]]; then args=("--port=$daemon_port" "${args[@]}"); fi
exec /usr/bin/rsync "${args[@]}"
)")
                                 .arg(folder_.filePath(QStringLiteral("records")),
                                      DaemonPort == 0 ? QString() : QString::number(DaemonPort),
                                      SshPort == 0 ? QString() : QString::number(SshPort), KnownHostsFile);
        QFile f(Path());
        if (!f.open(QIODevice::WriteOnly) || f.write(script.toUtf8()) < 0) ADD_FAILURE() << "cannot write " << Path().toStdString();
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // What "RsyncPath" names.
    QString Path() const { return folder_.filePath(QStringLiteral("rsync")); }

    // The arguments of every run so far, oldest first.
    QList<QStringList> Records() const {
        QDir dir(folder_.filePath(QStringLiteral("records")));
        QStringList names = dir.entryList({QStringLiteral("*")}, QDir::Files, QDir::Name);
        names.removeIf([](const QString& n) { return n.endsWith(QLatin1String(".part")); });
        QList<QStringList> records;
        for (const QString& name : names) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly)) continue;
            QByteArray bytes = f.readAll();
            QStringList args;
            qsizetype from = 0;
            for (qsizetype at = bytes.indexOf('\0'); at >= 0; at = bytes.indexOf('\0', from)) {
                args.append(QString::fromUtf8(bytes.mid(from, at - from)));
                from = at + 1;
            }
            records.append(args);
        }
        return records;
    }

private:
    QTemporaryDir folder_;
};

}  // namespace testservers
