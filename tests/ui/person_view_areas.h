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

// One rectangle beside a picture ("x y width height" in Name + ".rect").
inline void WritePersonViewRect(const QString& Name, const QRect& R) {
    QFile f(PersonViewFolder() + QLatin1Char('/') + Name + QStringLiteral(".rect"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QTextStream(&f) << R.x() << ' ' << R.y() << ' ' << R.width() << ' ' << R.height();
}

// Where a widget stands on the screen.
inline void WritePersonViewRect(const QString& Name, const QWidget* W) {
    WritePersonViewRect(Name, QRect(W->mapToGlobal(QPoint(0, 0)), W->size()));
}

// An empty rectangle when none was written.
inline QRect ReadPersonViewRect(const QString& Name) {
    QFile f(PersonViewFolder() + QLatin1Char('/') + Name + QStringLiteral(".rect"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    int x = 0, y = 0, w = 0, h = 0;
    QTextStream(&f) >> x >> y >> w >> h;
    return QRect(x, y, w, h);
}
