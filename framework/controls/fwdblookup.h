// Foreign-key editing: the data-aware pop-up combo that shows the display text of the identity a field
// holds and picks another from a type-to-search list, the lookup panel the layouts place for a foreign
// key (View button under the business object's security level, "Set Font Bold" kept in the settings)
// and the lookup whose list follows a master field of the same record. GUI thread only.
//
// Settings text of a lookup: section <TableName of the live query><DataField> (joined directly), key
// "FontBold" (Boolean, default false); only over a live query.
#pragma once

#include "framework/dialogs/fwservices.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kvr {

class TDataSource;
class TFieldDataLink;
class TfwDBLookup;
class TfwPopupMenu;
class TfwSaveablePanel;
class TfwSearchableIDList;

inline constexpr TColor fwTableLookupColor = 0x0092AADE;
inline constexpr TColor fwResourceLookupColor = 0x00A7D6EF;
inline constexpr int32_t fwPopupListHeight = 300;
inline constexpr int32_t fwPopupListWidth = 250;

// The keys of the pop-up search controls: Enter, or a key without Shift, Ctrl or Alt whose code is 46
// or more, opens the list.
bool OpensPopupSearch(uint16_t Key, TShiftState Shift);
// Whether a key opening the list types a character, which then goes on to the list's search (Enter,
// Delete and the function keys do not).
bool PopupSearchKeyTypes(uint16_t Key);

// The key handling the pop-up search controls share: a qualifying key runs Open and, when it types a
// character, hands that character to Search instead of the edit; every other key is the edit's.
class TfwPopupSearchKeys {
 public:
  // Installs the handlers on aEdit's OnKeyDown and OnKeyPress.
  void Attach(TPopupEdit& aEdit, std::function<void()> aOpen, std::function<void(char16_t& Key)> aSearch);

 private:
  bool FForwardNextCharacter = false;
};

class TfwDBSearchableIDCombo : public TPopupEdit {
 public:
  // With aResourceName the list SQL is the resource aResourceName + "List" and the display SQL the
  // resource aResourceName; without one both are empty for the caller to set.
  TfwDBSearchableIDCombo(TComponent* aOwner, const std::u16string& aResourceName);
  ~TfwDBSearchableIDCombo() override;
  std::u16string ClassName() const override { return u"TfwDBSearchableIDCombo"; }

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);
  // The lookup whose value a new choice here clears (not owned; a freed one is forgotten).
  TfwDBLookup* DependentControl() const { return FDependentControl; }
  void SetDependentControl(TfwDBLookup* Value);
  // The identity shown.
  int32_t ID() const { return FID; }
  // Shows the display text of Value (empty for 0 or less, or when the display SQL gives no row);
  // nothing for the identity already shown.
  virtual void SetID(int32_t Value);
  // Opens the list, whatever the edit's read-only state.
  void OpenList();
  void ButtonClick(int32_t Index) override;
  TfwPopupMenu* Menu() const { return FMenu; }

  // The pop-up list, owned by the combo; its SQLStr is the list SQL.
  TfwSearchableIDList* SearchableIDList = nullptr;
  // The display SQL: one "%d" for the identity, the text in the first column.
  std::u16string SQLStr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void DoInitPopup() override;
  void DoCloseUp(bool Accept) override;
  // The list has just shown: loaded on first use, else the full list again; the shown identity selected.
  virtual void Popup();
  virtual void DataChange();
  virtual void UpdateData();
  // Shows the display text of Value (empty for 0 or less, or when the display SQL gives no row) and
  // makes it the identity shown, whatever was shown before.
  void ShowDisplayText(int32_t Value);

 private:
  void DoExit();
  std::unique_ptr<TFieldDataLink> FDataLink;
  TfwDBLookup* FDependentControl = nullptr;
  TfwPopupMenu* FMenu = nullptr;
  TfwPopupSearchKeys FKeys;
  int32_t FID = 0;
  // While the field's value is being shown: the text change is no edit.
  bool FShowingField = false;
};

class TfwDBLookup : public TPanel, public ISaveable {
 public:
  // aResSQLName: the resource of the display SQL (its "List" twin gives the list), or empty.
  TfwDBLookup(TComponent* aOwner, const std::u16string& aResSQLName);
  ~TfwDBLookup() override;
  std::u16string ClassName() const override { return u"TfwDBLookup"; }

  // A lookup over table aLUTableName's Name and ID, named aLUTableName + aChildTableName + "LUCombo".
  static TfwDBLookup* GetDBLookup(TWinControl* aOwner, const std::u16string& aLUTableName,
                                  const std::u16string& aChildTableName, const std::u16string& FKFieldName,
                                  const std::u16string& aDataField, TDataSource* aDatasource);
  // A lookup over resource aResStr, View opening aBOTableName, named aResStr + aDataField + "LUCombo".
  static TfwDBLookup* GetDBLookup(TWinControl* AOwner, const std::u16string& aResStr,
                                  const std::u16string& aBOTableName, const std::u16string& aDataField,
                                  TDataSource* aDatasource);

  const std::u16string& TableName() const { return FTableName; }
  // A table whose business object the user may see gets the View button.
  virtual void SetTableName(const std::u16string& Value);
  int32_t ID() const;
  virtual void SetID(int32_t Value);
  // Made on first use around the lookup; afterwards a new parent of the lookup moves the panel instead.
  TfwSaveablePanel* HolderPanel();
  void SetParent(TWinControl* AParent) override;
  // Makes the View button on first use and gives it Value as its click.
  void SetOnViewButtonClick(TNotifyEvent Value);
  // Opens the chosen record floating, when there is one and the user's level reaches the object's.
  void ViewClick();
  // Bold and normal in turn; the choice is saved.
  void ToggleBold();

  TfwSettingsIni& Ini() override { return *FIni; }
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;
  void LoadSettings() override;
  void SaveSettings() override;

  bool NeedToSave = false;
  TfwDBSearchableIDCombo* SearchableCombo = nullptr;
  TButton* ViewButton = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // The settings section over a live query; false otherwise.
  bool Section(std::u16string& Name) const;
  TfwSaveablePanel* FHolderPanel = nullptr;
  std::u16string FTableName;
  std::unique_ptr<TfwSettingsIni> FIni;
};

class TfwDBDependentLookup : public TfwDBLookup {
 public:
  // The display SQL is aTableName's business-object DisplayScript; the list SQL is the resource
  // aListSQLResourceName with one "%d" for the master field's value.
  TfwDBDependentLookup(TComponent* aOwner, const std::u16string& aTableName, const std::u16string& aListSQLResourceName,
                       const std::u16string& aMasterFieldName);
  std::u16string ClassName() const override { return u"TfwDBDependentLookup"; }

  std::u16string DependentSQLStr;
  // The master value the list was last loaded for.
  int32_t MasterID = -1;
  std::u16string MasterFieldName;

 private:
  void DependentPopup();
};

}  // namespace kvr
