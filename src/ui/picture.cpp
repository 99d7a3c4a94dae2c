/*
 * Converts between TZLIBBitmap and QImage through BMP bytes in memory, and picks a file's loader
 * by its extension.
 */
#include "ui/picture.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

QImage ImageOfPicture(const TZLIBBitmap& Picture) {
    if (Picture.Empty()) return QImage();
    return QImage::fromData(Picture.BitmapImage(), "BMP");
}

bool PictureOfImage(const QImage& Image, TZLIBBitmap& Picture) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!Image.save(&buffer, "BMP")) return false;
    try {
        Picture.SetBitmapImage(buffer.data());
    } catch (const Exception&) {
        return false;
    }
    return true;
}

QImage LoadPictureFile(const QString& FileName) {
    // suffix() is what follows the last dot, so "a.b.ZBM" also counts as zbm.
    if (QFileInfo(FileName).suffix().compare(QLatin1String(ZbmExtension), Qt::CaseInsensitive) != 0)
        return QImage(FileName);
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    TZLIBBitmap picture;
    try {
        picture.LoadFromStream(file);
    } catch (const Exception&) {
        // The picture class reports bad data by exception; callers get a null image instead.
        return QImage();
    }
    return ImageOfPicture(picture);
}
