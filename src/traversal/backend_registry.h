// The back-ends by method number: each protocol registers the factory of its back-end once, and
// the remote walker makes the back-end of its side's number here. A number nobody registered
// gets method 0's back-end, as the settings treat every unknown number as FTP.
//
// Thread safety: registering and making may happen on any thread.
#pragma once

#include "traversal/ftp_backend.h"

#include <functional>
#include <memory>

class tSyncProfileBase;

using TBackendFactory = std::function<std::unique_ptr<TdmSyncFTP_Base>(int32_t Method, tSyncProfileBase* Profile)>;

// Replaces the factory of Method; an empty factory removes it.
void RegisterBackend(int32_t Method, TBackendFactory Factory);
bool BackendRegistered(int32_t Method);
// The back-end of Method (of method 0 for a number nobody registered); nullptr when neither is
// registered.
std::unique_ptr<TdmSyncFTP_Base> MakeBackend(int32_t Method, tSyncProfileBase* Profile);
