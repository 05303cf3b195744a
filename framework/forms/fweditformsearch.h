// The search box on the toolbar of a business object's edit window: a searchable identity combo whose
// drop-down lists the object's records through its list script; choosing a row opens that record in
// the window. It never writes into a record. GUI thread only.
#pragma once

#include "framework/controls/fwdblookup.h"

#include <cstdint>
#include <string>

namespace kvr {

class TfwToolbar;

inline constexpr char16_t SfwEditFormSearchHint[] =
    u"Search Panel: type here to find any record.\rIf database is large search may be slow";
inline constexpr int32_t fwEditFormSearchDropDownWidth = 300;
// The text colour while the box does not have the focus.
inline constexpr TColor fwEditFormSearchIdleColor = 0x00808080;

class TfwEditFormSearchPanel : public TfwDBSearchableIDCombo {
 public:
  // Owned by aToolbar (a TfwToolbar, made with Make) and placed in its control list, bound to the
  // business object of aTableName.
  TfwEditFormSearchPanel(TComponent* aToolbar, const std::u16string& aTableName);
  std::u16string ClassName() const override { return u"TfwEditFormSearchPanel"; }

  const std::u16string& TableName() const { return FTableName; }
  // Binds the panel to aTableName's business object: its display and list scripts, and the master data
  // source of its data set (usually none). An empty name or a table without business object leaves
  // both statements empty.
  void SetTableName(const std::u16string& Value);
  // Shows the display text of record Value: for every value, also the one shown; empty when the display
  // statement gives no row. The edit window calls it with its record on each LoadItems.
  void SetID(int32_t Value) override;

  void EnterEdit(TObject* Sender);
  void ExitEdit(TObject* Sender);

  // Width of the drop-down list: 300 at creation, then the width the user last left it at.
  int32_t DropDownWidth = fwEditFormSearchDropDownWidth;

 protected:
  // The panel never writes into a record.
  void UpdateData() override;
  // A chosen row other than the one shown moves the business object there; the drop-down's width is kept.
  void DoCloseUp(bool Accept) override;
  // The drop-down opens DropDownWidth wide.
  void DoInitPopup() override;
  // Leaving runs OnExit (the base's record update has nothing to write here).
  void DoExit() override;

 private:
  std::u16string FTableName;
};

}  // namespace kvr
