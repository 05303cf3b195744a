// The two merge windows of ZTSys: a society or a person entered twice is ticked twice in a searchable
// list and handed, first and second in list order, to the database's merge procedure, which joins the
// two records. The main window makes both once and shows them again. GUI thread only.
#pragma once

#include "framework/forms/uListForms.h"

#include <string>
#include <string_view>

namespace kvr {

class TfwComboBox;
class TToolButton;

inline constexpr std::u16string_view ZTSysMergeSocietiesSettings = u"MergeDuplicateSocieties";
inline constexpr std::u16string_view ZTSysMergePeopleSettings = u"MergeDuplicatePeopleForm";
inline constexpr std::u16string_view ZTSysMergeSocietiesCaption =
    u"Merge Duplicate Societies - SHIFT+CLICK 2 items on the list";
inline constexpr std::u16string_view ZTSysMergePeopleCaption =
    u"Merge Duplicate People/Farmers - SHIFT+CLICK 2 items on the list";
inline constexpr std::u16string_view ZTSysPickTwoSocieties = u"Please select 2 Societies to merge";
inline constexpr std::u16string_view ZTSysPickTwoPeople = u"Please select 2 People to merge";
inline constexpr std::u16string_view ZTSysMergeSocietiesQuestion =
    u"Merge Data for the selected societies: \"%s\" \n\rAre you sure?";
inline constexpr std::u16string_view ZTSysMergePeopleQuestion =
    u"Merge Data for the selected People: \"%s\" \n\rAre you sure?";
inline constexpr std::u16string_view ZTSysMergeSocietiesScript = u" SCRIPT BEGIN CALL MergeSocieties(%s, %s); END ";
inline constexpr std::u16string_view ZTSysMergePeopleScript = u" SCRIPT BEGIN CALL MergePeople(%s, %s); END ";
inline constexpr std::u16string_view ZTSysPickSocietyFirst = u"Please select a society from the list before continuing";
inline constexpr std::u16string_view ZTSysPeopleOfSocietyResource = u"PeopleWithSocietyLUList";

// What one merge window says and runs.
struct TZTSysMergeTexts {
  std::u16string_view PickTwo;
  std::u16string_view Question;
  std::u16string_view Script;
};

// Merges the two ticked rows of aList: not exactly two ticked says PickTwo; the question (Question
// with the ticked texts) answered No merges nothing; Yes runs Script with the two identities in list
// order as integers through the database object's script runner. "Done" follows only a script that
// ran: a failing one has shown its error there. Answers whether the merge ran.
bool ZTSysMergeTicked(TfwSearchableIDCheckList& aList, const TZTSysMergeTexts& aTexts);

class TMergeDuplicateSocietiesForm : public TfwSearchableCheckListForm {
 public:
  // Several rows tickable; the society list of the Societies business object comes with the first show.
  explicit TMergeDuplicateSocietiesForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TMergeDuplicateSocietiesForm"; }

  void MergeSelectedClick(TObject* Sender);

  TToolButton* tbMergeSelected = nullptr;

 protected:
  // Lists the societies at the first showing.
  void DoShow() override;
};

class TMergeDuplicatePeopleForm : public TfwSearchableCheckListForm {
 public:
  // The list stays empty until a society is fetched.
  explicit TMergeDuplicatePeopleForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TMergeDuplicatePeopleForm"; }

  // Lists the people of the society picked in SocietiesLookup; none picked says ZTSysPickSocietyFirst.
  void FetchClick(TObject* Sender);
  void MergeSelectedClick(TObject* Sender);

  // The SQL of PeopleWithSocietyLUList, holding one "%d" for the society.
  std::u16string TempSQLStr;
  TfwComboBox* SocietiesLookup = nullptr;
  TToolButton* tbMergeSelected = nullptr;
  TToolButton* tbFetch = nullptr;
};

}  // namespace kvr
