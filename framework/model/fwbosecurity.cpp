/*
 * Compares the logged-on user's level with a business object's own levels to allow or refuse
 * inserting, deleting and editing, and hands those levels once to the data set's constraint
 * collection. The gates only read and can be asked at any time. The hand-over is made after a
 * record has been loaded, and it may first raise the open level to the object's own level.
 */
#include "framework/model/fwbosecurity.h"

#include "framework/data/fwconstraints.h"
#include "framework/data/fwlivequery.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

namespace kvr {

// Both levels must be reached: with SecurityLevel 3 and SecurityLevelInsert 5, a user at 4 is
// refused and one at 5 passes.
bool UserMayInsert(const TfwBusinessObject& aBO) {
  const int32_t User = TfwBusinessObject::UserSecurityLevel();
  return User >= aBO.SecurityLevel() && User >= aBO.SecurityLevelInsert;
}

bool UserMayDelete(const TfwBusinessObject& aBO) {
  return TfwBusinessObject::UserSecurityLevel() >= aBO.SecurityLevel();
}

bool UserMayStartEditing(const TfwBusinessObject& aBO) {
  return TfwBusinessObject::UserSecurityLevel() > aBO.SecurityLevelEdit;
}

void TfwBusinessObject::SetupSecurityLevels() {
  if (SecurityLevelsSetupDone) return;
  // Marked done and traced also when a step raises: the hand-over is never tried twice.
  struct TDone {
    TfwBusinessObject& BO;
    ~TDone() {
      BO.SecurityLevelsSetupDone = true;
      if (BO.SecurityLevelOpen > 0 || BO.SecurityLevelEdit > 0 || BO.SecurityLevelInsert > 0 ||
          BO.SecurityLevelDelete > 0 || BO.FSecurityLevel > 0)
        DebugTrace(u"SecurityLevels Set for BusinessObject \"%s\", Del: %d, Open %d, Ins: %d, Edt: %d, BusObj: %d.",
                   BO.FTableName, BO.SecurityLevelDelete, BO.SecurityLevelOpen, BO.SecurityLevelInsert,
                   BO.SecurityLevelEdit, BO.FSecurityLevel);
    }
  } Done{*this};
  TfwLiveQuery* Q = Dataset();
  if (Q == nullptr) return;
  TfwConstraintCollection& Rules = Q->Constraints();
  if (SecurityLevelOpen > 0 || FSecurityLevel > 0) {
    // Opening never asks for less than the object itself: FSecurityLevel 4 with an open level of 2
    // hands over 4, while FSecurityLevel 0 leaves the 2 as it is.
    if (SecurityLevelOpen < FSecurityLevel) SecurityLevelOpen = FSecurityLevel;
    Rules.AddSecurityLevelOpen(SecurityLevelOpen);
  }
  if (SecurityLevelEdit > 0) Rules.AddSecurityLevelEdit(SecurityLevelEdit);
  if (SecurityLevelInsert > 0) {
    // An insert level of 2 under an edit level of 5 only brings the message: no insert rule is
    // added, but the edit rule above stays and the delete rule below still follows.
    if (SecurityLevelInsert < SecurityLevelEdit) {
      Application().Beep();
      ShowMessage(
          FormatValues(u"BusinessObject properties for \"SecurityLevelInsert\" and \"SecurityLevelEdit\" are not "
                       u"set correctly\rInsert is set to: %d and Edit is set to %d, Edit should never be higher "
                       u"than Insert.\rPlease ask your administrator to correct this.",
                       SecurityLevelInsert, SecurityLevelEdit));
    } else {
      Rules.AddSecurityLevelInsert(SecurityLevelInsert);
    }
  }
  if (SecurityLevelDelete > 0) Rules.AddSecurityLevelDelete(SecurityLevelDelete);
}

}  // namespace kvr
