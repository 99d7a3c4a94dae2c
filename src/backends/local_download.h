// The local file a download writes into: opened through the platform layer, so a symbolic link
// in its place (or, below a side, in a folder part) is never followed.
#pragma once

#include <QFile>
#include <QString>

// Opens Path for reading and writing into File: emptied (made when missing) unless Keep, which
// keeps what it holds (made when missing). False with the reason in Error.
bool OpenLocalDownload(QFile& File, const QString& Path, bool Keep, QString& Error);
