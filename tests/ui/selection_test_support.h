// What the folder-tree and selection-dialog tests share: folders built in a test folder, a
// question host that records what it was asked and lets the progress dialog count as shown, and a
// scripted walker that lists folders from a table instead of a server.
#pragma once

#include "foundation/question_host.h"
#include "platform/registry_store.h"
#include "traversal/folder_traverse.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <ostream>

// Readable test failures.
inline void PrintTo(const QString& S, std::ostream* Os) { *Os << '"' << S.toStdString() << '"'; }

// Acts on a modal dialog once its modal loop runs: events processed while the dialog is being
// filled must not answer it before it is shown.
inline void AnswerWhenShown(QWidget& Dialog, std::function<void()> Act) {
    auto* timer = new QTimer(&Dialog);
    QObject::connect(timer, &QTimer::timeout, &Dialog, [timer, &Dialog, Act] {
        if (QApplication::activeModalWidget() != &Dialog) return;
        timer->stop();
        timer->deleteLater();
        Act();
    });
    timer->start(5);
}

// Makes each path below Root: a trailing "/" makes a folder, anything else a file.
inline void MakeItems(const QString& Root, std::initializer_list<const char*> Paths) {
    for (const char* p : Paths) {
        const QString rel = QString::fromUtf8(p);
        if (rel.endsWith(u'/')) {
            QDir().mkpath(Root + u'/' + rel);
        } else {
            QDir().mkpath(QFileInfo(Root + u'/' + rel).absolutePath());
            QFile f(Root + u'/' + rel);
            if (f.open(QIODevice::WriteOnly)) f.write("x");
        }
    }
}

// A path in the "\" form of the checked-folder list.
inline QString Entry(const QString& PosixPath) {
    QString s = PosixPath;
    return s.replace(u'/', u'\\');
}

class TRecordingHost : public TWindowlessQuestionHost {
public:
    QStringList Boxes;
    int MessageBox(const QString& Text, const QString& Caption, uint32_t Style, int DefaultAnswer) override {
        Boxes << Text;
        return TWindowlessQuestionHost::MessageBox(Text, Caption, Style, DefaultAnswer);
    }
    // The progress dialog counts as shown, so its Cancel button can be pressed.
    bool ShowProgress(TFProgress&, bool Visible) override { return Visible; }
};

// The recording host, and the settings store in a test folder (window positions land there).
class TScopedHost {
public:
    TScopedHost() : previousRoot_(RegistryRootFolder()) {
        SetQuestionHost(&Host);
        SetRegistryRootFolder(registry_.path());
    }
    ~TScopedHost() {
        SetRegistryRootFolder(previousRoot_);
        SetQuestionHost(nullptr);
    }
    TRecordingHost Host;

private:
    QString previousRoot_;
    QTemporaryDir registry_;
};

// Lists folders and files from a table: folder path (as the walker is asked, without the trailing
// "/*") -> entries, a trailing "/" marking a folder. Records every listing asked for.
class TScriptedWalker : public tZQFolderTraverse {
public:
    QMap<QString, QStringList> Folders;
    QStringList Listed;
    // Called before each item is handed out; may press Cancel.
    std::function<void(const QString& Folder, const QString& Name)> OnItem;

    int32_t ChDir(const QString& Path) override {
        QString p = Path;
        while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
        return Folders.contains(p) ? 0 : 3;
    }
    bool DirectoryExists(const QString& Path, bool) override { return ChDir(Path) == 0; }
    bool FileExists(const QString&, bool, int32_t) override { return false; }
    int64_t FileSize(const QString&, int32_t) override { return -1; }
    int32_t FindFirst(const QString& Path, uint32_t, PDirType& F, bool, bool, bool, uint32_t, uint32_t) override {
        Listed << Path;
        QString folder = Path;
        if (folder.endsWith(QLatin1String("/*"))) folder.chop(2);
        if (folder.isEmpty()) folder = QStringLiteral("/");
        current_ = Folders.value(folder);
        folder_ = folder;
        pos_ = 0;
        if (!Folders.contains(folder)) return 3;
        return Deliver(F);
    }
    int32_t FindNext(PDirType& F) override { return Deliver(F); }
    void FindClose(PDirType& F) override {
        delete F;
        F = nullptr;
    }
    bool HandleFindClose(intptr_t) override { return true; }
    bool CanResume() override { return false; }
    bool CanRename() override { return false; }
    tRenameResult RenameFolder(const QString&, const QString&) override { return rrOtherError; }
    tRenameResult RenameFile(const QString&, const QString&) override { return rrOtherError; }
    bool DeleteFile(const QString&, bool& Really) override {
        Really = false;
        return false;
    }

private:
    int32_t Deliver(PDirType& F) {
        if (pos_ >= current_.size()) return 18;
        QString name = current_[pos_++];
        const bool dir = name.endsWith(u'/');
        if (dir) name.chop(1);
        if (OnItem) OnItem(folder_, name);
        if (!F) F = new DirType();
        F->Name = name;
        F->Attr = dir ? 0x10 : 0x20;
        F->Size = dir ? 0 : 1;
        return 0;
    }
    QStringList current_;
    QString folder_;
    int pos_ = 0;
};
