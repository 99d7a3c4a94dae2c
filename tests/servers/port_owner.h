// Who listens on a port: a test server started on a port found free must not take another
// program's listener for its own. Between the moment a port is found free and the moment the
// started server binds it, a server of a test running in parallel may take it; connecting then
// succeeds, but the answers come from that other server, which may go away at any time.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <cstdint>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace testservers {

// Binds Fd to a port on 127.0.0.1 that the kernel chooses; the port, 0 when that failed.
inline uint16_t BindLoopbackPort(int Fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(address);
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &len) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// A port on 127.0.0.1 that nothing listens on right now.
inline uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const uint16_t port = BindLoopbackPort(fd);
    ::close(fd);
    return port;
}

// A port on 127.0.0.1 that refuses every connection for the whole test process: this process
// binds it and never listens, so a server of a test running in parallel cannot take it meanwhile,
// as it could a port merely found free.
inline uint16_t ClosedPort() {
    static const uint16_t port = BindLoopbackPort(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));  // kept open
    return port;
}

// The inodes of the TCP sockets listening on Port, from the kernel's IPv4 and IPv6 tables.
inline std::vector<quint64> ListeningSocketInodes(uint16_t Port) {
    std::vector<quint64> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) continue;
        file.readLine();  // the column titles
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            if (fields.size() < 10 || fields[3] != "0A") continue;
            const QByteArray& local = fields[1];
            bool ok = false;
            const uint port = local.mid(local.lastIndexOf(':') + 1).toUInt(&ok, 16);
            if (ok && port == Port) inodes.push_back(fields[9].toULongLong());
        }
    }
    return inodes;
}

// Root and every process below it.
inline std::vector<pid_t> ProcessTree(pid_t Root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) parents.emplace_back(pid, pid_t(fields[1].toInt()));
    }
    std::vector<pid_t> tree{Root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents)
            if (std::find(tree.begin(), tree.end(), parent) != tree.end() &&
                std::find(tree.begin(), tree.end(), pid) == tree.end()) {
                tree.push_back(pid);
                grew = true;
            }
    }
    return tree;
}

// Whether the listener on Port belongs to the process tree of Root. A listener whose owner cannot
// be told (another user's process whose descriptors are not readable) counts as Root's, as before
// this check existed; one held by a readable process outside the tree does not.
inline bool ListenerBelongsTo(pid_t Root, uint16_t Port) {
    const std::vector<quint64> inodes = ListeningSocketInodes(Port);
    if (inodes.empty()) return false;
    bool unreadable = false;
    for (const pid_t pid : ProcessTree(Root)) {
        const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
        DIR* fds = ::opendir(folder.constData());
        if (!fds) {
            unreadable = unreadable || errno == EACCES;  // gone meanwhile: not an owner
            continue;
        }
        bool found = false;
        while (const dirent* entry = ::readdir(fds)) {
            char target[64];
            const QByteArray link = folder + '/' + entry->d_name;
            const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
            if (length <= 9 || std::strncmp(target, "socket:[", 8) != 0) continue;
            target[length - 1] = '\0';  // the closing bracket
            const quint64 inode = std::strtoull(target + 8, nullptr, 10);
            if (std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) found = true;
        }
        ::closedir(fds);
        if (found) return true;
    }
    return unreadable;
}

}  // namespace testservers
