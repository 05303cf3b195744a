/*
 * Records which locks a session holds on an object and raises the errors that name it; no lock
 * file is touched here. A lock manager takes or releases the lock first and then calls Lock or
 * Unlock, which find the state member through StateOf. A refusal ends in RaiseLockError, which
 * always throws.
 */
#include "engine/base/kvrlockable.h"

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

// The state member of each lock type; ltNone has none.
bool StateOf(TKVRLockType LockType, TKVRLockState& State) {
  switch (LockType) {
    case ltShared:
      State = lsSharedLocked;
      return true;
    case ltExclusive:
      State = lsExclusiveLocked;
      return true;
    case ltRead:
      State = lsReadLocked;
      return true;
    case ltWrite:
      State = lsWriteLocked;
      return true;
    case ltTransaction:
      State = lsTransactionLocked;
      return true;
    case ltNone:
      break;
  }
  // State is left unset here, so Lock and Unlock use it only after a true result.
  return false;
}

}  // namespace

std::u16string LockAccessWord(TKVRLockType LockType) {
  static const char16_t* const Words[] = {u"none", u"shared", u"exclusive", u"read", u"write", u"transaction"};
  // Words follows the order of the enumerators; a value past ltTransaction falls back to "none".
  return LockType <= ltTransaction ? Words[LockType] : u"none";
}

int32_t TKVRLockableObject::GetLockTimeout(TKVRLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      return 1000;
    case ltRead:
    case ltWrite:
    case ltTransaction:
      return 90000;
    case ltNone:
      break;
  }
  return 0;
}

void TKVRLockableObject::Lock(TKVRLockType LockType) {
  TKVRLockState State;
  if (StateOf(LockType, State)) FLockState.Include(State);
  // Unlock leaves both counters alone, so a read lock that is released and taken again counts as 2
  // grants.
  if (LockType == ltExclusive) ++FExclusiveLockGrants;
  if (LockType == ltRead) ++FReadLockGrants;
}

void TKVRLockableObject::Unlock(TKVRLockType LockType) {
  TKVRLockState State;
  if (StateOf(LockType, State)) FLockState.Exclude(State);
}

void TKVRLockableObject::RaiseLockError(int32_t Code, const char16_t* Pattern, const char16_t* PatternIn,
                                        TKVRLockType LockType) {
  const std::u16string Parent = ParentName();
  const std::u16string ParentKind = ParentTypeName();
  // The longer text needs both parts; with only one of them the short pattern is used.
  if (!Parent.empty() && !ParentKind.empty())
    throw EKVRException(Code, FormatString(PatternIn, TypeName(), Name(), ParentKind, Parent, LockAccessWord(LockType)));
  throw EKVRException(Code, FormatString(Pattern, TypeName(), Name(), LockAccessWord(LockType)));
}

void TKVRLockableObject::LockError(TKVRLockType LockType) {
  RaiseLockError(KVR_ERROR_LOCK, SKVRErrorLock, SKVRErrorLockIn, LockType);
}

void TKVRLockableObject::UnlockError(TKVRLockType LockType) {
  RaiseLockError(KVR_ERROR_UNLOCK, SKVRErrorUnlock, SKVRErrorUnlockIn, LockType);
}

}  // namespace kvr
