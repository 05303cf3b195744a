// Data-bound combos of integer fields whose values come from a fixed or cached list: the base binding a
// framework combo to a field (the identity is written when the list closes), the Status and Types
// combos over the shared caches (each value in its own colour), the day-of-week combo (Monday 1 to
// Sunday 7), the icon combo over an image list and the plain data-aware combo in the framework font.
// GUI thread only.
#pragma once

#include "framework/controls/fwcombobox.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/uidbctrls.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TDataSource;
class TField;
class TFieldDataLink;
class TImageList;
class TfwPopupMenu;

// Colours in blue-green-red byte order: the Status combo's own background and the background of an
// identity the cache lacks (or of none); the Types combo's background, used for both.
inline constexpr TColor fwStatusComboColor = 0x00DFDBB5;
inline constexpr TColor fwStatusNeutralColor = 0x00F0CAA6;
inline constexpr TColor fwTypesComboColor = 0x00B6DCC5;

inline constexpr char16_t SfwDataFieldBeforeDataSource[] =
    u"Attempt to set \"Datafield\" before assigning the \"Datasource\" property. uFrameworkCombos LN3122";
inline constexpr char16_t SfwStatusNotFound[] = u"Status ID: %d not found";
inline constexpr char16_t SfwTypesNotFound[] = u"Types ID: %d not found";
inline constexpr char16_t SfwNoStatusChosen[] =
    u"No record chosen for \"StatusID\", (or value may not have been \"posted\" to the database) cannot show "
    u"edit-window.";
inline constexpr char16_t SfwNoTypeChosen[] =
    u"No record chosen for \"%s\", (or value may not have been \"posted\" to the database) cannot show "
    u"edit-window.";

// A framework combo bound to an integer field. DataSource must be set before DataField. The field's
// value below 1 (or no field) shows as identity -1; opening the list puts the data set into edit
// state and closing it writes a changed identity (above 0 as the integer, else the field cleared).
class TfwBaseDBCombo : public TfwBaseComboBox {
 public:
  explicit TfwBaseDBCombo(TComponent* aOwner);
  ~TfwBaseDBCombo() override;
  std::u16string ClassName() const override { return u"TfwBaseDBCombo"; }

  TDataSource* DataSource() const;
  // Makes the one data link at the first call, then binds it to Value (nullptr unbinds).
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const;
  // Raises SfwDataFieldBeforeDataSource (EKVRException) while no data source was ever set.
  virtual void SetDataField(const std::u16string& Value);
  int32_t ID() const { return FID; }
  // Shows Value; each kind shows it its own way (the base only keeps it).
  virtual void SetID(int32_t Value);
  // The combo's one field data link; nullptr before the first data source.
  TFieldDataLink* DataLink() const { return FDataLink.get(); }
  // The bound field; nullptr when none (closed data set, no such field).
  TField* Field() const;

  // Before the list opens: OldID := ID, the data set into edit state.
  virtual void InitPopup();
  // After the list closed: DataModified := ID differs from OldID; a change is written to the field and
  // the record updated, then DataModified cleared. A failing write returns the focus to the combo and
  // leaves DataModified set and the value shown.
  virtual void CloseUp();

  // Set at close-up while a changed identity is not yet written.
  bool DataModified = false;

 protected:
  void DoDropDown() override { InitPopup(); }
  void DoCloseUp() override { CloseUp(); }
  // The data link's steps: the field's value shown (unless a change is pending), respectively written.
  virtual void DataChange();
  virtual void UpdateData();
  // Whether the bound data set is open and holds at least one record.
  bool HasRecords() const;

  int32_t FID = -1;
  int32_t OldID = -1;

 private:
  std::unique_ptr<TFieldDataLink> FDataLink;
};

// A Status field: the list is the cached statuses of LinkTable by full name, each value shown in its
// status's colour; View opens the status record floating; the menu's "Refresh" reloads the cache.
class TfwStatusCombo : public TfwBaseDBCombo {
 public:
  TfwStatusCombo(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aLinkTable,
                 const std::u16string& aDataField);
  std::u16string ClassName() const override { return u"TfwStatusCombo"; }

  const std::u16string& LinkTable() const { return FLinkTable; }
  // Points the shared cache at Value and takes its filtered list as the items.
  void SetLinkTable(const std::u16string& Value);
  // Text and background: the item's full name and colour; "Status ID: %d not found" on
  // fwStatusNeutralColor when the cache lacks it; empty on fwStatusNeutralColor for -1 or when the
  // bound data set has no records.
  void SetID(int32_t Value) override;
  void InitPopup() override;
  // The chosen item's identity becomes ID before the base close-up.
  void CloseUp() override;
  // The View button is enabled exactly while ID is above 1.
  void ValueChanged(TObject* Sender);
  // Refused with SfwNoStatusChosen for ID 0 or less; else the "Status" business object opens ID.
  void ViewClick(TObject* Sender);

  TfwPopupMenu* Menu = nullptr;

 protected:
  void CreateGUI() override;
  void TextEdited() override { ValueChanged(this); }

 private:
  void StatusLook();
  std::u16string FLinkTable;
};

// A Types field: the list is the cached types of LinkTable and LinkField, each value in its type's
// colour; named aLinkTable + aDataField + "TypeCombo", hint "Pick from list of possible <aDataField>".
class TfwTypesCombo : public TfwBaseDBCombo {
 public:
  // LinkField is aSharedIDField when it is not blank, else aDataField.
  TfwTypesCombo(TComponent* aOwner, TDataSource* aDataSource, const std::u16string& aLinkTable,
                const std::u16string& aDataField, const std::u16string& aSharedIDField = {});
  std::u16string ClassName() const override { return u"TfwTypesCombo"; }

  const std::u16string& LinkTable() const { return FLinkTable; }
  void SetLinkTable(const std::u16string& Value) { FLinkTable = Value; }
  const std::u16string& LinkField() const { return FLinkField; }
  void SetLinkField(const std::u16string& Value) { FLinkField = Value; }
  // Refills the items from the shared cache filtered to LinkTable and LinkField.
  void FillItems();
  // Text and background: the item's full name and colour; "Types ID: %d not found" on
  // fwTypesComboColor when the cache lacks it; empty on fwTypesComboColor for -1 or no records.
  void SetID(int32_t Value) override;
  void InitPopup() override;
  void CloseUp() override;
  void ValueChanged(TObject* Sender);
  // Refused with SfwNoTypeChosen (the link field) for ID 0 or less; else the "Types" business object
  // opens ID under this combo's link table and field.
  void ViewClick(TObject* Sender);

  TfwPopupMenu* Menu = nullptr;

 protected:
  void CreateGUI() override;
  void TextEdited() override { ValueChanged(this); }

 private:
  void TypesLook();
  std::u16string FLinkTable;
  std::u16string FLinkField;
};

// A day-of-week number: items a single blank, then "Monday" … "Sunday". The blank writes -1; a field
// holding 0 or NULL shows the blank. A read-only field gives the read-only look (bold, ReadOnlyColor,
// disabled, no tab stop).
class TfwDOWCombo : public TfwBaseDBCombo {
 public:
  explicit TfwDOWCombo(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwDOWCombo"; }

  // "Monday" 1 … "Sunday" 7, any other text -1.
  static int32_t DayNumber(std::u16string_view aDayName);
  // 1 … 7 the names, any other number a single blank.
  static std::u16string DayName(int32_t aDayNumber);

  void SetID(int32_t Value) override;
  void CloseUp() override;
  void SetDataField(const std::u16string& Value) override;
  bool ReadOnly() const { return FReadOnly; }

 private:
  bool FReadOnly = false;
};

// An image index over an image list (the framework images when none is given): one item per image,
// no captions. The first image clears the field; Space opens or closes the list.
class TfwDBIconsCombo : public TImageComboBox {
 public:
  TfwDBIconsCombo(TComponent* aOwner, TImageList* aImageList = nullptr);
  ~TfwDBIconsCombo() override;
  std::u16string ClassName() const override { return u"TfwDBIconsCombo"; }

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);
  TFieldDataLink* DataLink() const { return FDataLink.get(); }
  bool WantsKey(uint16_t Key) const override;

 private:
  void DataChange();
  void UpdateData();
  void Changed();
  void FillImages();
  std::unique_ptr<TFieldDataLink> FDataLink;
  bool FShowing = false;
};

// The platform's data-aware combo in the framework font.
class TfwSimpleDBCombo : public TDBComboBox {
 public:
  explicit TfwSimpleDBCombo(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwSimpleDBCombo"; }
};

}  // namespace kvr
