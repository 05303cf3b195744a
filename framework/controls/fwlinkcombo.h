// Two read-only displays that turn stored identities into text: the link-table combo, which shows the
// record a pair of columns (a table name and an ID) links to, opens it through View and relinks the
// record to a recently opened one through Pick; and the look-up label, which shows one text looked up
// by SQL for an ID column (a person's FullName by default). Both read through the shared query ExecQ.
// GUI thread only.
#pragma once

#include "platform/ui/editors/uieditors.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

class TButton;
class TDataSource;
class TField;
class TFieldDataLink;
class TfwPopupMenu;
class TfwSaveablePanel;

inline constexpr TColor fwLinkComboColor = 0x00ADD0DC;

class TfwLinkTableCombo : public TTextEdit {
 public:
  // Read-only, 220 wide, in the GUI font; with aAddViewButton the View and Pick buttons.
  TfwLinkTableCombo(TComponent* aOwner, bool aAddViewButton, const std::u16string& aTableFieldName,
                    const std::u16string& aIDFieldName);
  ~TfwLinkTableCombo() override;
  std::u16string ClassName() const override { return u"TfwLinkTableCombo"; }

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);
  // Made on first use around the combo; afterwards a new parent of the combo moves the panel instead,
  // and taking the combo out of the panel (no parent) leaves it standing alone.
  TfwSaveablePanel* HolderPanel();
  void SetParent(TWinControl* AParent) override;

  void AddViewPickButton();
  // Opens the linked record through its table's business object.
  void ViewClick();
  // Pops the pick menu up at the mouse.
  void PickClick();
  // Rebuilds the pick menu: the disabled heading, then the recently opened records, newest first,
  // without the current record itself (same table and ID).
  void BuildPickMenu();
  TfwPopupMenu* PickMenu() const { return pmPickRecent; }

  std::u16string BusinessObjectTableName;
  std::u16string LinkTableSQLStr;
  std::u16string TableFieldName;
  TButton* ViewButton = nullptr;
  TButton* PickButton = nullptr;

 private:
  void DisplayUpdate();
  void Relink(const std::u16string& aLinkTable, int32_t aID);
  TField* Column(const std::u16string& aName) const;
  std::unique_ptr<TFieldDataLink> FDataLink;
  TfwPopupMenu* pmPickRecent = nullptr;
  TfwSaveablePanel* FHolderPanel = nullptr;
};

class TfwROLULabel : public TTextEdit {
 public:
  // aResStr: an SQL text (holding "ELECT"), else a resource name whose SQL is used, else "AuthorLU"
  // for the person's FullName. The SQL holds one "%d" for the ID.
  TfwROLULabel(TComponent* aOwner, const std::u16string& aResStr);
  ~TfwROLULabel() override;
  std::u16string ClassName() const override { return u"TfwROLULabel"; }
  // The person-name label over aDataField, in grey.
  static TfwROLULabel* GetAuthorLookup(TComponent* AOwner, const std::u16string& aDataField, TDataSource* aDatasource);

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);
  int32_t ID() const { return FID; }
  // Looks the text up for Value (a negative one blanks it without a query); nothing for the ID shown,
  // for 0 or while not connected. A closed data set leaves the label as it is.
  void SetID(int32_t Value);

  std::u16string SQLStr;

 private:
  void DataChange();
  std::unique_ptr<TFieldDataLink> FDataLink;
  int32_t FID = 0;
};

}  // namespace kvr
