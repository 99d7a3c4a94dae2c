/*
 * The scope object swaps a per-thread pointer and restores the former one, so nested scopes unwind
 * correctly.
 */
#include "profile/profile_ini_save.h"

namespace {

thread_local TZQCustomINIFile* tTarget = nullptr;

}  // namespace

TProfileKeysToIni::TProfileKeysToIni(TZQCustomINIFile& Target) : FPrevious(tTarget) { tTarget = &Target; }

TProfileKeysToIni::~TProfileKeysToIni() { tTarget = FPrevious; }

TZQCustomINIFile* ProfileKeysTarget() { return tTarget; }
