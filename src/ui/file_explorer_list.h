// TMFileExplorerW: a list of the files (and optionally folders) of one folder, or of the same
// relative folder on both sides of a profile, each row with a check box; in the two-sided mode a
// row's caption starts with the side tag "[L  ] ", "[ R] " or "[LR] ". Folders are read through
// folder walkers, so local, remote and cached sides are listed alike; a local folder is entered
// through the local walker, which leaves the process's current folder alone. A drives mode
// ("DRIVES") lists the mounted volumes with media type, size and free space.
//
// Case: on a listing with a local side names are compared exactly; a listing of remote sides
// only ignores case (PutItems).
//
// Failure contract: a folder that cannot be entered lists nothing for its side; a folder that does
// not exist (without a walker) is not accepted and the list keeps its previous folder; errors
// while refreshing are reported in a message box and never raised.
#pragma once

#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <memory>

class tZQFolderTraverse;

enum TFileAttr : uint32_t { ftReadOnly = 1, ftHidden = 2, ftSystem = 4, ftArchive = 32, ftNormal = 128 };
using TFileType = uint32_t;  // a set of TFileAttr bits
enum TSortDirection { sdAscending, sdDescending };
enum TObjectType : uint32_t { otFile = 1, otDirectory = 2, otDisk = 4 };
using TObjectTypes = uint32_t;
enum TMediaType { dtUnknown, dtNotExists, dtRemovable, dtFixed, dtRemote, dtCDROM, dtRAMDisk };

struct TDiskInfo {
    QString Sign;
    TMediaType MediaType = dtUnknown;
    uint32_t FileFlags = 0;
    uint32_t SectorsPerCluster = 0, BytesPerSector = 0, FreeClusters = 0, TotalClusters = 0;
    uint32_t Serial = 0;
    int64_t Capacity = 0, FreeSpace = 0;
    QString VolumeLabel, SerialNumber, FileSystem;
};

using TFOnAddFile = std::function<bool(const QString& Name, uint32_t Attr)>;

// The media type of a mounted volume: by its file-system type and, for a block device, by the
// kernel's removable flag.
TMediaType MediaTypeOf(const QString& FileSystemType, const QString& Device);
QString GetMediaTypeStr(TMediaType T);
// The caption of a drive row: the volume's label with its mount point, as "Label (/mnt/x)", or the
// mount point alone for a volume without a label.
QString DriveDisplayName(const QString& RootPath, const QString& DisplayName);
// The type name of a local file or folder: the description of its kind by the name's extension
// ("File" for a name of no known kind).
QString LocalTypeName(const QString& Path, bool IsDir);

class TMFileExplorerW : public QTreeWidget {
public:
    explicit TMFileExplorerW(QWidget* Parent = nullptr);
    ~TMFileExplorerW() override;

    QString Directory() const { return FDirectory; }
    void SetDirectory(const QString& Value);
    QString Directory2() const { return FDirectory2; }
    void SetDirectory2(const QString& Value);
    bool Dir1OK = false, Dir2OK = false;

    TFileType FileType = ftReadOnly;
    QString Mask = QStringLiteral("*");
    QString FileName;
    bool ContextMenu = false, ContextAction = false;
    int SortColumn = -1;
    TSortDirection SortDirection = sdAscending;
    bool ShowDirectories = false;
    bool Demangle = false, DemangleLeft = false, DemangleRight = false;
    TFOnAddFile OnAddFile;
    // Names only, no columns (the list style of the file dialog).
    void SetListStyle(bool Value);
    bool ListStyle() const { return listStyle_; }

    tZQFolderTraverse* Traverser1() const { return FTrav1; }
    tZQFolderTraverse* Traverser2() const { return FTrav2; }
    void SetTraverser1(tZQFolderTraverse* T);
    void SetTraverser2(tZQFolderTraverse* T);

    void UpdateFileList();
    void OneLevelUp();
    QString GetItems() const;
    void PutItems(const QString& S);
    int CountChecks() const;
    int SelectedCount() const;
    TObjectTypes SelectedTypes();
    // As a click on a column header: the sort column again reverses the direction.
    void ColumnClick(int Column);
    void SortRows();
    bool DrivesMode() const { return FDirectory.compare(QLatin1String("DRIVES"), Qt::CaseInsensitive) == 0; }
    // The stage of the refresh running or last run (shown in error messages).
    QString LCP;
    // The rows' captions in row order.
    QStringList Captions() const;
    int64_t ListedBytes = 0;

protected:
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void ReadSide(const QString& Folder, QChar Side);
    void ReadDrives();
    bool NamesIgnoreCase() const;
    tZQFolderTraverse* SideWalker(QChar Side);
    int Compare(QTreeWidgetItem* A, QTreeWidgetItem* B) const;

    QString FDirectory, FDirectory2;
    tZQFolderTraverse* FTrav1 = nullptr;
    tZQFolderTraverse* FTrav2 = nullptr;
    std::unique_ptr<tZQFolderTraverse> own1_, own2_;
    bool loading_ = false;
    bool listStyle_ = false;
    QStringList FSelectedFiles;
};
