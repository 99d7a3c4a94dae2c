// The screen areas of a person's-view picture: the child writes where the window and its named
// parts stood (one "x y width height" line each, the window first); the parent reads them back to
// look into those parts of the picture.
#pragma once

#include "ui/xvfb_session.h"

#include <QFile>
#include <QList>
#include <QRect>
#include <QTextStream>
#include <QWidget>

inline void WritePersonViewAreas(const QString& Name, const QList<QWidget*>& Parts) {
    QFile f(PersonViewFolder() + QLatin1Char('/') + Name + QStringLiteral(".areas"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QTextStream out(&f);
    for (QWidget* w : Parts) {
        const QRect r = w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
        out << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height() << '\n';
    }
}

inline QList<QRect> ReadPersonViewAreas(const QString& Name) {
    QList<QRect> areas;
    QFile f(PersonViewFolder() + QLatin1Char('/') + Name + QStringLiteral(".areas"));
    if (!f.open(QIODevice::ReadOnly)) return areas;
    QTextStream in(&f);
    while (!in.atEnd()) {
        int x = 0, y = 0, w = 0, h = 0;
        in >> x >> y >> w >> h;
        if (w > 0 && h > 0) areas << QRect(x, y, w, h);
    }
    return areas;
}
