// Macintosh file information kept beside a file: the Finder information (stream "AFP_AfpInfo")
// and the resource fork (stream "AFP_Resource"), converted into a separate AppleDouble file
// (version 2, big-endian) for a destination that cannot hold streams, and back.
//
// AppleDouble layout: magic 00 05 16 07, version 00 02 00 00, 16 zero bytes, the entry count
// (2 with a resource fork, else 1), 12-byte entries (id, offset, length), the 32 bytes of Finder
// information (entry 9), then the resource fork (entry 2).
//
// Failure contract: nothing raises. WriteAppleDoubleFile answers false and leaves no partial file;
// ReadAppleDoubleFile stops at the first failed step, leaves its code as the thread's last OS
// error (223 for a resource fork over the file system's attribute cap) and notes it in the run log.
#pragma once

#include <QString>

// Writes the AppleDouble file for Path's Macintosh information; false when Path has no valid
// Finder information or the file cannot be written.
bool WriteAppleDoubleFile(const QString& Path, const QString& AppleDoublePath);

// Restores Path's Macintosh streams from the AppleDouble file; Path's times stay as they were.
// A file with more than 20 entries restores nothing.
void ReadAppleDoubleFile(const QString& AppleDoublePath, const QString& Path);
