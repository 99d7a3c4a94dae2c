// The transfer of finished ZIP packages to the destination.
#include "copy/package_transfer.h"

TPackageTransferThread::TPackageTransferThread(const QString& _Source, const QString& _Dest,
                                               tZQFolderTraverse* _DestTrav, TdmPackageTransfer* _PTDM,
                                               tCopierRun* _Profile, int32_t _NumSplits,
                                               TPackageProgressView* _Progress, const TFTPSettings& _DestFTPSettings)
    : Source(_Source), Dest(_Dest), NumSplits(_NumSplits), DestTrav(_DestTrav), DestFTPSettings(_DestFTPSettings),
      Profile(_Profile), PTDM(_PTDM), Progress(_Progress) {}
TPackageTransferThread::~TPackageTransferThread() {
    if (FThread.joinable()) FThread.join();
}
TdmPackageTransfer::TdmPackageTransfer() = default;
TdmPackageTransfer::~TdmPackageTransfer() { WaitUntilThreadFinished(); }
void TdmPackageTransfer::WaitUntilThreadFinished() { Thread.reset(); }
int32_t TdmPackageTransfer::CountZIPPackagesStillExist(tZQFolderTraverse* Trav) { return Trav ? DestPackagesList.size() : 0; }
