// The SSH back-ends by method number: 3 SFTP, 11 SSH shell with scp transfers, 12 SSH shell with
// base64 transfers.
#pragma once

void RegisterSshBackends();
