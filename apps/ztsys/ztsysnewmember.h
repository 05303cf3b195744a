// New membership: the shared query through which ZTSys's task windows run their prepared inserts and
// updates, the readers of the membership defaults kept as functions of the database, and the form that
// registers a new member in one pass (person, farmer, membership, phone, farm fields, share capital and
// entrance fee) inside one transaction. GUI thread only.
#pragma once

#include "framework/shell/uForms.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TClientDataSet;
class TDateTimePicker;
class TfwComboBox;
class TfwDBLayout;
class TfwSensitiveQuery;
class TLabel;
class TPanel;
class TToolButton;

// The process-wide request-sensitive query of the task windows, made without an owner on the first
// call and kept until the database object disconnects (or FreeCustomFormsSensitiveQ). Callers set its
// SQL, prepare, fill parameters, execute, then close and unprepare; one caller at a time.
TfwSensitiveQuery* CustomFormsSensitiveQ();
void FreeCustomFormsSensitiveQ();

// The membership defaults, each read by selecting the database function from the People row with the
// smallest identity on ExecQ (closed and unprepared after); 0 when the statement fails (the query
// layer has shown why).
double ReadMembershipStartDate();
double ReadDefaultShareCapital();
double ReadDefaultEntranceFee();
double ReadDefaultDues();

// The fixed identities the form writes.
inline constexpr int32_t ZTSysFarmerPersonTypeID = 10088;
inline constexpr int32_t ZTSysMobilePhonesTypeID = 10071;
inline constexpr int32_t ZTSysDefaultTitleID = 1011546;
inline constexpr int32_t ZTSysShareCapitalTypeID = 58567310;
inline constexpr int32_t ZTSysEntranceFeeTypeID = 58567312;
inline constexpr int32_t ZTSysNewTransactionStatusID = 58567318;

// The amounts of a field-sizes text: items separated by commas or blanks, each a number in "." form.
// Raises EConvertError naming the first item that is no number; nothing is answered then.
std::vector<double> ZTSysFieldSizes(std::u16string_view aText);

class TNewMembershipForm : public TfwForm {
 public:
  // Settings name "NewMembershipForm", caption "New Membership Form"; the controls come with the first
  // show.
  explicit TNewMembershipForm(TComponent* AOwner);
  ~TNewMembershipForm() override;
  std::u16string ClassName() const override { return u"TNewMembershipForm"; }

  void CreateGUI() override;

  // "&Post": saves the entered row; every statement of the save runs in one transaction, so that a
  // failure leaves nothing behind and Post stays enabled for a corrected row.
  void tbPostClick();
  // "&New": starts a row with the defaults once a zone is chosen.
  void tbNewClick();
  // "&Show": opens the saved person in the People business object.
  void tbShowClick();
  // "&Cancel" (the toolbar's close button): drops the row; the form stays open.
  void tbCancelClick();
  // Leaving the co-op picker: the zone picker lists the zones of the chosen co-op.
  void luDistrictsExit();

  // The identity of the person saved last; 0 before.
  int32_t NewMemberID = 0;

  TfwComboBox* luDistricts = nullptr;
  TfwComboBox* luZones = nullptr;
  TDateTimePicker* DateEdit = nullptr;
  TPanel* SummaryPanel = nullptr;
  TfwDBLayout* DataLayout = nullptr;
  TLabel* lbCoops = nullptr;
  TLabel* lbZones = nullptr;
  TLabel* lbDate = nullptr;
  TLabel* lbZTIDNum = nullptr;
  TToolButton* tbPost = nullptr;
  TToolButton* tbNew = nullptr;
  TToolButton* tbShow = nullptr;

  TClientDataSet* Dataset() const { return CDS; }

 protected:
  TClientDataSet* CDS = nullptr;

 private:
  // Enables New, disables Post and shows aText as a timed message when not empty.
  void Finish(const std::u16string& aText);
  // The five saving steps; raises on the first failure.
  void SavePerson(int32_t aZoneID);
  void SaveMembership(int32_t aZoneID);
  void SavePhone();
  void SaveFarmFields(int32_t aZoneID, const std::vector<double>& aSizes);
  void SavePayment(int32_t aZoneID, double aAmount, int32_t aTypeID);

  std::u16string SocietiesSQLStr;
  bool LUsLoaded = false;
  std::unique_ptr<TClientDataSet> FCDS;
};

}  // namespace kvr
