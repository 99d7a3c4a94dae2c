#include "foundation/localization.h"

#include "foundation/ansi_strings.h"
#include "foundation/checkpoint_log.h"
#include "foundation/long_path.h"
#include "foundation/localization_lines.h"
#include "foundation/message_helpers.h"
#include "foundation/password_scrambling.h"
#include "foundation/string_utils.h"
#include "platform/code_pages.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

std::atomic<bool> ShowLocalizationErrors{true};

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
constexpr int kLinesNeeded = 11;

// The key list (identifier, ASCII upper-cased, to its index) and the text list. Loads happen on
// the GUI thread while any thread may read, so every access holds the lock; the lock is never
// held while a report is shown.
struct TextTables {
    QHash<QString, int> keys;
    QStringList texts;
};
std::shared_mutex gTablesLock;
std::unique_ptr<TextTables> gTables;

std::mutex gStateLock;
QString gFileName;
std::atomic<bool> gUtf8Mode{false};
std::atomic<TLocalizationMessageHook> gMessageHook{&ShowLocalizationReport};

struct LocalizationUnitStart {
    LocalizationUnitStart() { InitializeLocalization(); }
} const gLocalizationUnitStart;

QString keyOf(const QString& key) { return UpperCaseStr(key); }

void showReport(TLocalizationReport kind, const QString& caption, const QString& text) {
    if (TLocalizationMessageHook hook = gMessageHook.load()) {
        hook(kind, caption, text);
        return;
    }
    Checkpoint(caption.isEmpty() ? text : caption + QStringLiteral(": ") + text);
}

// Where the lines come from: the file, read and decoded line by line, or the extra lines.
class LineSource {
public:
    virtual ~LineSource() = default;
    virtual std::optional<QString> Next() = 0;
};

class FileLines : public LineSource {
public:
    FileLines(QFile& file, bool scrambled) : file_(file), scrambled_(scrambled) {}

    // A line ends at CR, LF or CR LF, as text files are read; a read error ends the file.
    std::optional<QString> Next() override {
        if (file_.atEnd() || file_.error() != QFileDevice::NoError) return std::nullopt;
        QByteArray raw;
        char c;
        while (file_.getChar(&c)) {
            if (c == '\n') break;
            if (c == '\r') {
                char next;
                if (file_.peek(&next, 1) == 1 && next == '\n') file_.getChar(&next);
                break;
            }
            raw.append(c);
        }
        return decode(raw);
    }

private:
    QString decode(QByteArray raw) const {
        if (scrambled_) raw = UnscrambleWithLength(raw);
        // A byte order mark also goes when the mode is already on, so that the first line of a
        // second UTF-8 file is not spoilt by it.
        if (raw.startsWith(kUtf8Bom)) {
            raw.remove(0, kUtf8Bom.size());
            gUtf8Mode = true;
        } else if (!gUtf8Mode && raw == "UTF8='YES';") {
            gUtf8Mode = true;
        }
        return gUtf8Mode ? QString::fromUtf8(raw) : FromAnsi(raw);
    }

    QFile& file_;
    bool scrambled_;
};

class ListLines : public LineSource {
public:
    explicit ListLines(const QStringList& lines) : lines_(lines) {}
    std::optional<QString> Next() override {
        if (next_ >= lines_.size()) return std::nullopt;
        return lines_[next_++];
    }

private:
    const QStringList& lines_;
    qsizetype next_ = 0;
};

// The rest of a continuation line: everything after its first quote (all of it without one).
QString continuationRest(const QString& line) {
    const qsizetype quote = line.indexOf(u'\'');
    return quote < 0 ? line : line.mid(quote + 1);
}

bool addText(const QString& key, const QString& text) {
    try {
        std::unique_lock guard(gTablesLock);
        if (!gTables) return false;
        const QString k = keyOf(key);
        // The first definition wins.
        if (gTables->keys.contains(k)) return false;
        gTables->texts.append(text);
        gTables->keys.insert(k, int(gTables->texts.size() - 1));
        return true;
    } catch (const std::exception& e) {
        ReportLocalizationLineError(QString::fromUtf8(e.what()) + QStringLiteral(": ") + key);
        return false;
    }
}

// A line with "=" after its first character; true when it defined a new text.
bool applyTextLine(const QString& line, LineSource& source) {
    const qsizetype eq = line.indexOf(u'=');
    const QString key = TrimControls(line.left(eq));
    if (!PassesLocalizationPathTest(key)) return false;
    QString text = TrimControls(line.mid(eq + 1));
    while (!text.isEmpty() && text.endsWith(u'+')) {
        const std::optional<QString> next = source.Next();
        if (!next) break;
        text.chop(1);
        text += continuationRest(*next);
    }
    const QString crlf = QStringLiteral("\r\n");
    ReplaceAllText(text, QStringLiteral("'^M^J"), crlf);
    ReplaceAllText(text, QStringLiteral("^M^J"), crlf);
    if (text.endsWith(u';')) text.chop(1);
    return addText(key, RemoveLocalizationQuotes(text));
}

bool applyComponentLine(QString line, LineSource& source, TLocalizationLoadState& state) {
    while (line.endsWith(u'+')) {
        const std::optional<QString> next = source.Next();
        if (!next) break;
        line.chop(1);
        if (line.endsWith(u'\'')) line.chop(1);
        line += continuationRest(*next);
    }
    return ApplyLocalizationComponentLine(line, state);
}

// The line is not trimmed first: a blank before "=" still makes a text line.
bool processLine(const QString& line, LineSource& source, TLocalizationLoadState& state) {
    if (line.contains(QStringLiteral(":="))) return applyComponentLine(line, source, state);
    if (line.indexOf(u'=') > 0) return applyTextLine(line, source);
    return false;
}

int processAll(LineSource& source, TLocalizationLoadState& state) {
    int applied = 0;
    while (const std::optional<QString> line = source.Next())
        if (processLine(*line, source, state)) ++applied;
    return applied;
}

}  // namespace

bool PassesLocalizationPathTest(const QString& s) {
    for (QChar ch : s) {
        const char16_t c = ch.unicode();
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

QString RemoveLocalizationQuotes(const QString& s) {
    if (s.size() <= 1) return s;
    if (s.startsWith(u'\'') && s.endsWith(u'\'')) return s.mid(1, s.size() - 2);
    if (s.startsWith(u'\'') && s.endsWith(QStringLiteral("'^M^J")))
        return s.mid(1, s.size() - 6) + QStringLiteral("^M^J");
    return s;
}

QString TrimControls(const QString& s) {
    qsizetype first = 0, last = s.size();
    while (first < last && s[first].unicode() <= ' ') ++first;
    while (last > first && s[last - 1].unicode() <= ' ') --last;
    return s.mid(first, last - first);
}

void ReportLocalizationLineError(const QString& text) {
    if (ShowLocalizationErrors) showReport(TLocalizationReport::LineError, QStringLiteral("Localization Error"), text);
}

void SetLocalizationMessageHook(TLocalizationMessageHook hook) { gMessageHook = hook; }

QString GetLocalizedText(const QString& key, const QString& def) {
    std::shared_lock guard(gTablesLock);
    if (!gTables) return def;
    const auto it = gTables->keys.constFind(keyOf(TrimControls(key)));
    if (it == gTables->keys.constEnd() || it.value() < 0 || it.value() >= gTables->texts.size()) return def;
    return gTables->texts[it.value()];
}

bool LoadLocalizationFile(const QString& fileName, const QStringList* extraLines, bool allowPictures) {
    TLocalizationLoadState state;
    state.AllowPictures = allowPictures;
    int applied = 0;
    try {
        {
            std::lock_guard guard(gStateLock);
            gFileName = fileName;
        }
        if (!fileName.isEmpty()) {
            // The file is opened by its full name, so a relative name that names a folder still
            // finds the file after the folder change.
            const QString fullName = QFileInfo(fileName).absoluteFilePath();
            state.FileFolder = ExtractFilePathEx(fullName);
            SetCurrentDirW(state.FileFolder);
            QFile file(fullName);
            if (!file.open(QIODevice::ReadOnly)) return false;
            FileLines lines(file, fileName.contains(QStringLiteral(".locr")));
            applied += processAll(lines, state);
        }
        if (extraLines) {
            ListLines lines(*extraLines);
            applied += processAll(lines, state);
        }
        if (applied >= kLinesNeeded && !state.PictureError) return true;
        if (ShowLocalizationErrors)
            showReport(TLocalizationReport::LoadFailed, QString(),
                       QStringLiteral("Localization failed, GoodLines=") + QString::number(applied) +
                           QStringLiteral(", BitmapError=") + (state.PictureError ? u'1' : u'0'));
        return false;
    } catch (const Exception& e) {
        if (ShowLocalizationErrors) showReport(TLocalizationReport::LoadException, QString(), e.Message());
    } catch (const std::exception& e) {
        if (ShowLocalizationErrors) showReport(TLocalizationReport::LoadException, QString(), QString::fromUtf8(e.what()));
    }
    return false;
}

QString LocalizationFileName() {
    std::lock_guard guard(gStateLock);
    return gFileName;
}

bool LocalizationUtf8Mode() { return gUtf8Mode; }

void InitializeLocalization() {
    std::unique_lock guard(gTablesLock);
    if (!gTables) gTables = std::make_unique<TextTables>();
}

void FinalizeLocalization() {
    std::unique_lock guard(gTablesLock);
    gTables.reset();
}
