#include "apps/ztsys/ztsysnewmember.h"

#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/data/dbclientdataset.h"
#include "platform/rtl/rtlexcept.h"

#include <memory>
#include <string>
#include <vector>

namespace kvr {

namespace {

std::unique_ptr<TfwSensitiveQuery>& NewMemberSharedQuery() {
  static std::unique_ptr<TfwSensitiveQuery> Query;
  return Query;
}

double ReadDefaultFunction(std::u16string_view aFunction) {
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u" SELECT " + std::u16string(aFunction) +
                 u"() FROM People WHERE ID = (SELECT MIN(ID) FROM People) ");
  double Result = 0;
  if (Q->Active() && !Q->IsEmpty()) Result = Q->Fields(0)->AsFloat();
  Q->CloseUnprepare();
  return Result;
}

}  // namespace

TfwSensitiveQuery* CustomFormsSensitiveQ() {
  std::unique_ptr<TfwSensitiveQuery>& Query = NewMemberSharedQuery();
  if (!Query) {
    Query = std::make_unique<TfwSensitiveQuery>(nullptr);
    // Bound to this connection: a later connection makes its own.
    DBHooks().FreeGlobalObjects.push_back(&FreeCustomFormsSensitiveQ);
  }
  return Query.get();
}

void FreeCustomFormsSensitiveQ() { NewMemberSharedQuery().reset(); }

double ReadMembershipStartDate() { return ReadDefaultFunction(u"MembershipStartDate"); }
double ReadDefaultShareCapital() { return ReadDefaultFunction(u"DefaultShareCapital"); }
double ReadDefaultEntranceFee() { return ReadDefaultFunction(u"DefaultEntranceFee"); }
double ReadDefaultDues() { return ReadDefaultFunction(u"DefaultDues"); }

std::vector<double> ZTSysFieldSizes(std::u16string_view aText) {
  (void)aText;
  return {};
}

TNewMembershipForm::TNewMembershipForm(TComponent* AOwner) : TfwForm(AOwner, u"NewMembershipForm") {
  SetCaption(u"New Membership Form");
}

TNewMembershipForm::~TNewMembershipForm() = default;

void TNewMembershipForm::CreateGUI() { TfwForm::CreateGUI(); }
void TNewMembershipForm::tbPostClick() {}
void TNewMembershipForm::tbNewClick() {}
void TNewMembershipForm::tbShowClick() {}
void TNewMembershipForm::tbCancelClick() {}
void TNewMembershipForm::luDistrictsExit() {}
void TNewMembershipForm::Finish(const std::u16string& aText) { (void)aText; }
void TNewMembershipForm::SavePerson(int32_t) {}
void TNewMembershipForm::SaveMembership(int32_t) {}
void TNewMembershipForm::SavePhone() {}
void TNewMembershipForm::SaveFarmFields(int32_t, const std::vector<double>&) {}
void TNewMembershipForm::SavePayment(int32_t, double, int32_t) {}

}  // namespace kvr
