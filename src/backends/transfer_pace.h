// Paces a cloud store's requests for the length of one transfer.
#pragma once

#include "remote/sync_ftp_traverser.h"

// Holds the client's pace for one transfer and lifts it afterwards, so listings and enquiries go
// unpaced. The client has a `BytesPerSecond` member its requests honour (0: unpaced).
template <class TClient>
class TTransferPace {
public:
    explicit TTransferPace(TClient& Client) : client_(Client) {}
    ~TTransferPace() { client_.BytesPerSecond = 0; }
    TTransferPace(const TTransferPace&) = delete;
    TTransferPace& operator=(const TTransferPace&) = delete;
    // The copier's share of the run's bandwidth limit now: the share changes while other copiers
    // start and end, so each request takes it afresh.
    void Refresh(tZQFolderTraverse* Walker) {
        auto* walker = dynamic_cast<tSyncFTPTraverser*>(Walker);
        client_.BytesPerSecond = walker ? walker->TransferBytesPerSecond() : 0;
    }

private:
    TClient& client_;
};
