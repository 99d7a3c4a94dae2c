// ".zbm" pictures as images for the windows, and pictures loaded by file extension: "zbm" (ZLIB
// Compressed Bitmap) through TZLIBBitmap, anything else through Qt's image readers.
//
// Failure contract: an unreadable picture gives a null image.
#pragma once

#include "foundation/zbm_picture.h"

#include <QImage>
#include <QString>

QImage ImageOfPicture(const TZLIBBitmap& Picture);
// The picture of Image as a bitmap file image; false when Image cannot be written as one.
bool PictureOfImage(const QImage& Image, TZLIBBitmap& Picture);
QImage LoadPictureFile(const QString& FileName);
