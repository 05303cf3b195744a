// The society membership update window of ZTSys: the members of one zone in an editable grid, each
// cell change written to the database at once (names, birth date, gender, identity card, phone,
// the year's volume and dues, entrance fee and share capital, new farm fields), each write in a
// transaction of its own. The window also opens the new-member form for the zone, merges a person
// entered twice and prints the zone's membership report. GUI thread only.
#pragma once

#include "apps/ztsys/ztsysrapidentry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TDateTimePicker;
class TField;
class TfwDataviewer;
class TNewMembershipForm;

inline constexpr std::u16string_view ZTSysMembershipUpdateSettings = u"SocietiesMembershipForm";
inline constexpr std::u16string_view ZTSysMembershipUpdateCaption = u"Societies Membership Update Form";
inline constexpr int32_t ZTSysMaleGenderID = 10018;
inline constexpr int32_t ZTSysFemaleGenderID = 10019;
inline constexpr int32_t ZTSysOtherGenderID = 10020;
inline constexpr std::u16string_view ZTSysNoCurrentMembers =
    u"Society has no current members, but may have older \"non-current\" members. Return these older members in "
    u"the search?";
inline constexpr std::u16string_view ZTSysNoOlderMembers = u" ... sorry no older members either! ";
inline constexpr std::u16string_view ZTSysNoEntranceDateForFee =
    u"No \"Entrance Date\" has been set, cannot post \"EntraceFee\". Set EntranceFee to BLANK, and add an Entrance "
    u"Date to continue.";
inline constexpr std::u16string_view ZTSysNoEntranceDateForShares =
    u"No \"Entrance Date\" has been set, cannot post \"ShareCapital\". Set ShareCapital to BLANK, and add an "
    u"Entrance Date to continue";
inline constexpr std::u16string_view ZTSysReplaceFieldsQuestion =
    u"Farmer already has %d fields entered for this Date, replace these with new fields?";
inline constexpr std::u16string_view ZTSysFieldsAdded = u"%d FarmFields records added";
inline constexpr std::u16string_view ZTSysFieldAdded = u"1 FarmFields record added";
// "'<item>' is not a number: no farm field was written."
inline constexpr std::u16string_view ZTSysFieldSizeNotNumber = u"'%s' is not a number: no farm field was written.";
inline constexpr std::u16string_view ZTSysOnlyOneOfName =
    u"Only 1 record found, with the name of the selected member. Cannot remove duplicates";
inline constexpr std::u16string_view ZTSysNoValidIDToMerge =
    u"One of the people selected does not have a valid ID. Cannot remove duplicates.";
inline constexpr std::u16string_view ZTSysKeepRemoveQuestion = u"ID%s record will be kept, %s record will be removed. Continue?";
inline constexpr std::u16string_view ZTSysMergePeopleRunScript = u" SCRIPT BEGIN   CALL MergePeople(%s, %s); END ";

// The parts of a full name: the text before its first blank and the rest after it ("" without one).
void ZTSysSplitFullName(std::u16string_view aName, std::u16string& aFirstName, std::u16string& aLastName);
// The gender identity of a typed letter (any case): F 10019, M 10018, O 10020; 0 for any other text.
int32_t ZTSysGenderID(std::u16string_view aText);

class TfmSocietiesMembershipUpdate : public TZTSysRapidEntryForm {
 public:
  // Builds the summary panel (pickers, date, zone summary) and the buttons "Fetch", "Show Log", "Print
  // Report", "Add Member" and "Remove Duplicate" (all but Fetch disabled); Post is hidden.
  TfmSocietiesMembershipUpdate(TComponent* AOwner, std::u16string_view aIniName = ZTSysMembershipUpdateSettings,
                               const std::u16string& aCaption = std::u16string(ZTSysMembershipUpdateCaption));
  std::u16string ClassName() const override { return u"TfmSocietiesMembershipUpdate"; }

  // The zone's members, the summary for the zone, the former members on request when there are no
  // current ones; hooks the cell handlers and enables the buttons.
  void FetchClick(TObject* Sender) override;
  // Merges the second row of the current row's name into the first after a question showing both.
  void RemoveDuplicateClick(TObject* Sender);
  // The new-member form for the picked co-op and zone (made at the first use, owned here).
  void AddMemberClick(TObject* Sender);
  // The zone's membership report.
  void PrintReportClick(TObject* Sender);

  // The cell handlers: each writes the change of its column for the current row (see the unit's top).
  void FarmerChanged(TField& aField);
  void DateOfBirthChanged(TField& aField);
  void GenderChanged(TField& aField);
  void IDCardNumberChanged(TField& aField);
  void PhoneNumbersChanged(TField& aField);
  void VolumeChanged(TField& aField);
  void EntrFeeChanged(TField& aField);
  void ShareCapitalChanged(TField& aField);
  void NewFieldSizesChanged(TField& aField);

  TNewMembershipForm* NewMembershipForm = nullptr;
  std::u16string AllMembersSQLStr;
  TDateTimePicker* DateEdit = nullptr;
  TLabel* lbDate = nullptr;
  TfwDataviewer* Viewer = nullptr;
  std::u16string ViewerSQLStr;
  TToolButton* tbAddMember = nullptr;
  TToolButton* tbRemoveDuplicate = nullptr;

 protected:
  void DoShow() override;

 private:
  void HookCellHandlers();
  // Runs aWrite for the current row in one transaction; a failure is shown and the change not written.
  void WriteCell(TObject* aSender, const std::function<void()>& aWrite);
  void PaymentChanged(TField& aField, int32_t aTypeID, std::u16string_view aNoDateMessage);
  int32_t RowFarmer() const;
  // The value the field held before the change now being written.
  std::u16string OldText(const TField& aField) const;
  std::u16string PersonSummary(int32_t aID) const;

  std::vector<std::pair<std::u16string, std::u16string>> FOldTexts;
};

}  // namespace kvr
