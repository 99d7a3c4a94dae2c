// The registry configuration written out as INI text, so that a configuration kept in the registry
// can be exported or copied into a settings file like an INI one.
#include "app/sync_main.h"

#include "foundation/ansi_string_list.h"
#include "foundation/registry.h"
#include "foundation/settings_store.h"

namespace {

// The sections of the INI form and the value-name prefixes that hold them in the registry, in the
// order they are written ("RunAsUser" holds three kinds of values).
const struct {
    const char* Section;
    const char* Prefix;
} kSections[] = {{"Profiles", "opt_"},
                 {"BaseFolderItems", "bfs_"},
                 {"FileMasks", "msk_"},
                 {"ExcludeMasks", "xcl_"},
                 {"Reports", "rep_"},
                 {"FolderMasks", "fms_"},
                 {"VSSWriters", "vss_"},
                 {"TargetVolumeLabels", "tvl_"},
                 {"RunAsUser", "rau_"},
                 {"RunAsUser", "rad_"},
                 {"RunAsUser", "rap_"},
                 {"Restrictions", "rst_"},
                 {"MoveDeletedFilesInto", "mvd_"},
                 {"MoveDeletedFilesIntoR", "mvr_"},
                 {"ExecuteBefore", "xbf_"},
                 {"ExecuteAfter", "xaf_"},
                 {"IntermediateRightPath", "irp_"}};

}  // namespace

void TFSyncMain::GetQarnRegistryStrings(TAnsiStrings& Strings) {
    TAnsiRegistry reg;
    reg.SetRootKey(SettingsRootKey.load());
    if (!reg.OpenKeyReadOnly(SettingsRegKey().toLatin1())) return;
    const auto stored = [&reg](const QByteArray& Name) {
        try {
            return reg.ValueExists(Name) ? reg.ReadString(Name) : QByteArray();
        } catch (const std::exception&) {
            return QByteArray();
        }
    };
    Strings.Add("[Main]");
    Strings.Add("CurrentProfileName=" + CurrentProfileName.toLatin1());
    Strings.Add(QByteArray("CurrentState=") + (CommunicationOK ? "Y" : "N"));
    const QByteArray page = stored("CurrentTabSheet");
    Strings.Add("CurrentTabSheet=" + (page.isEmpty() ? QByteArray("0") : page));
    const int autostart = SUO == QStringLiteral("5") ? 1 : (SUO == QStringLiteral("10") ? 2 : 0);
    Strings.Add("StartupOption=" + QByteArray::number(5 * autostart));
    // The overview's state as the window stored it last, when it had rows.
    for (const QByteArray& name : {QByteArray("CurrentMultCollapsedList"), QByteArray("CurrentMultChecks"),
                                  QByteArray("CurrentMultTopIndex")}) {
        const QByteArray value = stored(name);
        if (!value.isEmpty()) Strings.Add(name + '=' + value);
    }
    Strings.Add("LogFolder=" + LogPath.toLatin1());
    Strings.Add("Logging=" + QByteArray::number((LogOptCode & 3) + (LogOptCode & 16) + (LogOptCode & 32)));
    Strings.Add("EmailOptions=" + QByteArray::number(qulonglong(EmailOptions)));
    Strings.Add(QByteArray());

    TAnsiStringList names;
    reg.GetValueNames(names);
    for (const auto& s : kSections) {
        const QByteArray prefix(s.Prefix);
        Strings.Add('[' + QByteArray(s.Section) + ']');
        for (int i = 0; i < names.Count(); ++i) {
            const QByteArray name = names[i];
            if (name.size() > prefix.size() && name.startsWith(prefix)) Strings.Add(name + '=' + stored(name));
        }
        Strings.Add(QByteArray());
    }
}
