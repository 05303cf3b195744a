// The membership update dashboard of ZTSys: a page on which an office user goes through the people of
// one society in a grid while three grids follow the person selected (co-operative transactions,
// membership details, farm fields), each with a New button that starts a record linked to that person,
// the society and the date picked at the top; two buttons print the society's membership report and a
// report of the people listed. GUI thread only.
#pragma once

#include "framework/controls/fwdatagrid.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TButton;
class TCheckBox;
class TDataSet;
class TDateTimePicker;
class TfwBaseLayout;
class TfwComboBox;
class TLabel;
class TToolButton;

inline constexpr std::u16string_view ZTSysPickSocietyToActivate = u"Please pick a Society from the list on the left and try again";
inline constexpr std::u16string_view ZTSysMembershipDashboardReport = u"SocietyMembershipUpdateDashboard";
inline constexpr std::u16string_view ZTSysSingleZoneMembershipReport = u"Single Zone Membership Report";
inline constexpr std::u16string_view ZTSysMembershipLayoutSettings = u"MembershipUpdatePanel";

// The people of society aSocietyID with their farmer status ("CoopMem", "Active", "Inactive"), gender
// name, phones and certificate, people without a Farmers row included, ordered by FullName; the
// filters narrow it to co-operative members and to current farmers.
std::u16string ZTSysMembershipPeopleSQL(int32_t aSocietyID, bool aCoopMembersOnly, bool aCurrentOnly);

// A data grid whose toolbar has a "New" button (image 105) raising OnInsert, its "View", "Options" and
// "Print/Export" controls hidden when present. Its rows follow an identity: the kept SQL runs with it.
class TfwMembershipFormGrid : public TfwDataGrid {
 public:
  explicit TfwMembershipFormGrid(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwMembershipFormGrid"; }

  // Keeps aSQL (one "%d") without running it.
  void SetStoredSQLStr(const std::u16string& aSQL) { KeepSQLStr(aSQL); }
  // Runs the kept SQL for aID (-1 when there is no person, which gives no rows).
  void ShowFor(int32_t aID);

  TNotifyEvent OnInsert;
  TToolButton* tbNew = nullptr;
};

class TMembershipUpdatePanel : public TPanel {
 public:
  // The owner is also the parent.
  explicit TMembershipUpdatePanel(TComponent* AOwner);
  ~TMembershipUpdatePanel() override;
  std::u16string ClassName() const override { return u"TMembershipUpdatePanel"; }

  // Lists the chosen society's people with the two filters and lets the child grids follow them; no
  // society says ZTSysPickSocietyToActivate. The people columns' widths are set at the first run only.
  void ActivateClick(TObject* Sender);
  // The child grids show the rows of the people grid's current person.
  void PersonChanged();
  // The "New" of a child grid: the business object of its table starts a record; when it did, the
  // record gets the current person, the chosen society and the picked date (DateRenewed for
  // MembershipDetails, DateDone otherwise).
  void NewLinkedRecord(TObject* Sender);
  // The society's membership report (identity -1 when none is chosen).
  void PrintSingleClick(TObject* Sender);
  // The report of the listed people, over their identities joined by ","; the people grid is back on
  // the row that was current, following it as before.
  void PrintClick(TObject* Sender);
  // The identities of the listed people, joined by "," in grid order.
  std::u16string ListedIDs();

  TPanel* HeadingPanel = nullptr;
  TLabel* lbSociety = nullptr;
  TfwComboBox* SocietiesLookup = nullptr;
  TDateTimePicker* DateEdit = nullptr;
  TLabel* lbCurrent = nullptr;
  TCheckBox* cbCurrent = nullptr;
  TLabel* lbCoopMembers = nullptr;
  TCheckBox* cbCoopMembers = nullptr;
  TButton* btnActivate = nullptr;
  TButton* btnPrintSingle = nullptr;
  TButton* btnPrint = nullptr;
  TfwBaseLayout* DataLayout = nullptr;
  TfwMembershipFormGrid* PeopleGrid = nullptr;
  TfwMembershipFormGrid* CoopTransactionsGrid = nullptr;
  TfwMembershipFormGrid* MembershipDetailsGrid = nullptr;
  TfwMembershipFormGrid* FarmFieldsGrid = nullptr;
  bool ColumnWidthsSet = false;

 private:
  void FollowPeople(bool aFollow);
  void SetPeopleColumnWidths();
  int32_t CurrentPersonID() const;
};

}  // namespace kvr
