// Whether this user can write into a local destination folder, asked before a run starts so that
// the preview can say so instead of the copy failing file by file.
//
// Failure contract: nothing raises; a folder that can be written (or a path that is no local
// folder: a URL, an empty text) gives an empty text.
#pragma once

#include <QString>

// "Cannot write to <folder>: <the system's reason>" when this user may not create files in Folder.
// A folder that does not exist yet is made by the run: then the nearest existing folder above it
// is the one asked about.
QString FolderWriteProblem(const QString& Folder);

// "The left folder <folder> does not exist (<the system's reason>)." style text for a local folder
// that is not there or is no folder, with Side naming it ("left", "right"); empty when it is a
// folder, when it is no local path, or when it holds a path variable the run fills in.
QString MissingFolderProblem(const QString& Folder, const QString& Side);
