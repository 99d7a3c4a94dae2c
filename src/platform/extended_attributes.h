// The user extended attributes of a file, which stand in for the named data streams of other file
// systems. Only the "user." namespace is touched; names go in and come out with that prefix.
//
// A value is written in one call, so a reader never sees half of it. Each file system caps the
// size of one value (ext4 about one block unless large attributes are enabled, 64 KiB for every
// file system at the kernel's door); a value beyond the cap is refused with 223 (file too large)
// and nothing is written, never a shortened value.
//
// Failure contract: nothing raises; a failing call returns false (or -1) and leaves the Windows
// code in the thread's last OS error: 2 for a missing file or attribute, 50 when the file system
// keeps no user attributes, 223 for a value over the cap, 5 for refused access.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace xattrs {

// The "user." attributes of the item itself (a final symbolic link is not followed), in the order
// the file system gives them.
bool List(const QString& path, QStringList& names);
// The size of one value; -1 when it cannot be read.
int64_t Size(const QString& path, const QString& name);
bool Read(const QString& path, const QString& name, QByteArray& value);
// Creates or replaces the value; with CreateOnly an existing attribute is refused with 80.
bool Write(const QString& path, const QString& name, const QByteArray& value, bool createOnly = false);
bool Remove(const QString& path, const QString& name);

}  // namespace xattrs
