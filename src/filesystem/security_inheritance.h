// Changes to a loaded security object before it is written: replacing explicit entries by what the
// parent folder passes down anyway, translating SIDs to the accounts of the same names on the
// destination, and making a destination folder temporarily writable while remembering how to
// restore it.
//
// Failure contract: nothing raises. TryToInherit falls back to an explicit, protected DACL;
// TranslateSIDs leaves a SID it cannot translate as it is (logged); MakeItemAccessibleTemporarily
// answers false and puts the folder on the failed list.
#pragma once

#include "filesystem/file_security.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

// True when the child's DACL can inherit from the parent's: the entries the parent passes down are
// removed from it (and at most MaxDeny deny entries added for what the parent would grant beyond
// it) and the DACL is marked unprotected. Otherwise the DACL is made explicit and protected.
bool TryToInherit(ZQFileSecurityObject& child, const ZQFileSecurityObject& parent, bool isContainer, int MaxDeny);
bool MergeParentACL(uint8_t*& childDacl, const void* parentDacl, bool isContainer, bool& DACLOwned, int MaxDeny,
                    bool& DoubleCheck);
// AddAce, growing the ACL into a new block (which the object then owns) when it has no room. An
// ACL cannot grow past 65535 bytes: then false, and the ACL and its block stay as they were.
bool AddAceGrowing(uint8_t*& acl, uint8_t revision, uint32_t index, bool& owned, uint32_t size, const void* entry);
// An allow entry for Everyone (by SID, or by an account name "EVERYONE" or "JEDER").
bool IsEveryoneAllowAce(const void* ace);

// Replaces owner, group and DACL SIDs by those of the same account names on TargetPath's computer
// (or in TargetDomain). Always true.
bool TranslateSIDs(ZQFileSecurityObject& object, const QString& TargetPath, const QString& TargetDomain);
void TranslateSID(uint8_t*& sid, bool& owned, const QString& sourceComputer, const QString& TargetDomain,
                  const QString& targetComputer);
void TranslateACLSIDs(void* acl, const QString& sourceComputer, const QString& TargetDomain,
                      const QString& targetComputer);

// The folders made accessible, each with the security it had before (restored at the end of a
// run with WriteToItem(path, the object's Parts)).
using TFolderChModList = std::vector<std::pair<QString, std::unique_ptr<ZQFileSecurityObject>>>;

// Makes folder writable for the Administrators group (root): owner root and a full-access entry
// added to its DACL; a missing folder under a reachable parent is created. Callers of one run hold
// its lock around this. False for a root folder, a folder on the failed list, or when nothing
// worked (the folder then joins the failed list, created when needed).
bool MakeItemAccessibleTemporarily(const QString& folder, TFolderChModList& adjusted,
                                   std::unique_ptr<QStringList>& failed, bool TryParent);
