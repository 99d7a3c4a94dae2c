// Downloaded profile XML without its commands, on any text: what is left holds no element named
// after a command before or after a run anywhere below a profile.
#include "fuzz_support.h"

#include "app/app_profile.h"
#include "app/qarn_scheduler.h"
#include "foundation/xml_document.h"
#include "profile/profile_field_table.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = FuzzBytes(data, size);
    QStringList names;
    const QByteArray out = StripProfileCommandsFromXML(input, names);
    if (out.isEmpty()) return 0;
    IXMLDomDocument doc;
    doc.loadXML(out);
    tProfile table(nullptr, QString());
    TFieldTableScope scope(table);
    const int before = table.FieldInfos->IndexOf(QStringLiteral("ExecuteBefore"));
    const int after = table.FieldInfos->IndexOf(QStringLiteral("ExecuteAfter"));
    // No element below any Profile element carries a command's name.
    QList<QPair<IXMLDomNode*, bool>> pending{{doc.RootNode(), false}};
    while (!pending.isEmpty()) {
        const auto [n, inProfile] = pending.takeLast();
        if (!n->HasChild()) continue;
        for (IXMLDomNode* c : *n->childNodes()) {
            if (inProfile) {
                const int row = table.FieldInfos->IndexOf(QString::fromUtf8(c->nodeName()));
                FUZZ_CHECK(row < 0 || (row != before && row != after), c->nodeName());
            }
            pending.append({c, inProfile || c->IsSame("Profile", 0)});
        }
    }
    return 0;
}
