/*
 * Builds the temporary names of an upload and reads them back. A name is the target's name, a
 * marker and the process identity with '|' turned into '-'; parsing restores the '|' so that the
 * identity can be checked for life. Both directions must agree on markers, separator and field
 * count.
 */
#include "remote/upload_working_names.h"

#include "platform/process_identity.h"

namespace uploadnames {

namespace {

const QString kPart = QStringLiteral(".qvpart-");
const QString kOld = QStringLiteral(".qvold-");
constexpr qsizetype kMaxNameBytes = 255;

QString withTail(const QString& Target, const QString& Marker) {
    // Without a '/', lastIndexOf gives -1, so cut is 0 and the folder stays empty.
    const qsizetype cut = Target.lastIndexOf(u'/') + 1;
    const QString folder = Target.left(cut);
    QString name = Target.mid(cut);
    const QString tail = Marker + QString::fromLatin1(OwnProcessIdentity()).replace(u'|', u'-');
    while (!name.isEmpty() && (name + tail).toUtf8().size() > kMaxNameBytes) name.chop(1);
    // A surrogate pair is never split.
    if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
    return folder + name + tail;
}

}  // namespace

QString PartName(const QString& Target) { return withTail(Target, kPart); }
QString OldName(const QString& Target) { return withTail(Target, kOld); }

TKind KindOf(const QString& Name, QByteArray* Maker) {
    for (const auto& [marker, kind] : {std::pair{&kPart, TKind::Part}, std::pair{&kOld, TKind::Old}}) {
        const qsizetype at = Name.lastIndexOf(*marker);
        if (at < 0) continue;
        // In "x.qvpart-a-b-1-2.qvold-c-d-3-4" the first marker leaves eight fields and is passed
        // over; the second leaves four, so the kind is Old.
        const QStringList fields = Name.mid(at + marker->size()).split(u'-');
        // host and boot tags in hex, the process id and its start time in decimal
        if (fields.size() != 4) continue;
        bool numbers = true;
        for (int i = 0; i < 4 && numbers; ++i) {
            bool ok = false;
            fields[i].toULongLong(&ok, i < 2 ? 16 : 10);
            numbers = ok && !fields[i].isEmpty();
        }
        if (!numbers) continue;
        if (Maker) *Maker = fields.join(u'|').toLatin1();
        return kind;
    }
    return TKind::None;
}

bool Abandoned(const QString& Name) {
    QByteArray maker;
    // A name of kind None stops here, before the still empty maker is looked up.
    return KindOf(Name, &maker) != TKind::None && !ProcessIdentityAlive(maker);
}

}  // namespace uploadnames
