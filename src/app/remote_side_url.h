// A profile side as a person types it on the command line (ADD, CHANGE): a local path, or a URL
// in the usual form scheme://user:password@host:port/folder whose scheme chooses the protocol.
//
//   ftp://      FTP                       ftps://  FTP over implicit TLS   ftpes://  explicit TLS
//   sftp://     SFTP                      s3://    Amazon S3 and compatible stores
//   http://, https://, webdav://, webdavs://   WebDAV
//   web://, webs://                      the read-only web-site source (over http, https)
//   az://       Azure blob storage        rsync:// an rsync daemon       gdocs:// Google Docs
//
// S3 names its bucket as the first label of the host (s3://key:secret@bucket.host/folder) or as
// the first folder (s3://key:secret@host/bucket/folder); a host that is an address, "localhost",
// a name without a dot or one beginning with "s3." or "s3-" takes the folder form. A store on the
// local machine is spoken to over http, any other over https.
//
// The credentials are stored behind the program's marker (so they may hold '@', ':' and '/') and
// the method and port go into the side's settings through the same scheme rules the protocol
// dialog and the branding apply (AdjustSettingsToURLScheme).
//
// Failure contract: TakeTypedSide returns false with Why set (and changes nothing) for a scheme it
// does not know or an S3 URL without a bucket.
#pragma once

#include "profile/profile_types.h"

#include <QString>

// Path gets the side path to store; Settings the method, port and security mode of a URL. A path
// without "://" is taken as it is and leaves Settings alone.
bool TakeTypedSide(const QString& Typed, QString& Path, TFTPSettings& Settings, QString& Why);
