/*
 * Combo boxes that show a readable entry for a number kept in a record's field. The data link
 * calls DataChange, which hands the field's value to SetID, and the status, types and weekday
 * boxes turn it into text. For a pick, InitPopup remembers the identity, the derived CloseUp
 * translates the chosen text into FID, and the base CloseUp writes FID if it changed. The status
 * and types boxes draw on caches shared by all their instances, so each one filters the cache
 * again before it drops down. The icon box follows a path of its own, with the image index as the
 * value. Throughout, the data source must be set before the data field.
 */
#include "framework/controls/fwvaluecombos.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwstatustypes.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiimagelist.h"
#include "platform/ui/uimenus.h"

#include <array>

namespace kvr {

namespace {

// DataField returns a reference, so a box without a data link needs an empty string that outlives
// the call.
const std::u16string& NoDataField() {
  static const std::u16string None;
  return None;
}

// The position gives the stored number: Monday is 1 and Sunday is 7.
constexpr std::array<std::u16string_view, 7> DOWComboDayNames = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                                                                  u"Friday", u"Saturday", u"Sunday"};

}  // namespace

// ---- TfwBaseDBCombo ----

TfwBaseDBCombo::TfwBaseDBCombo(TComponent* aOwner) : TfwBaseComboBox(aOwner) {
  // The shown text of an identity the list lacks ("… not found") stays when the box is left.
  OnExit = [this](TObject*) {
    // With FID 42 missing from the list the box has text but no item index, and this line keeps
    // that text. With FID at -1, or without records, the next line wipes text that matches no
    // item; FID itself is not touched in either case.
    if (ItemIndex() < 0 && !Text().empty() && HasRecords() && FID > 0) return;
    if (ItemIndex() < 0 && !Text().empty()) SetText(u"");
  };
}

TfwBaseDBCombo::~TfwBaseDBCombo() {
  // The link exists only once SetDataSource has been called, and its handlers capture this, so
  // they must be gone before the object is.
  if (FDataLink) {
    FDataLink->OnDataChange = nullptr;
    FDataLink->OnUpdateData = nullptr;
  }
}

TDataSource* TfwBaseDBCombo::DataSource() const { return FDataLink ? FDataLink->DataSource() : nullptr; }

void TfwBaseDBCombo::SetDataSource(TDataSource* Value) {
  // The link is made on the first call, with its handlers in place before the source is set, so
  // the first notification already reaches DataChange.
  if (!FDataLink) {
    FDataLink = std::make_unique<TFieldDataLink>();
    FDataLink->SetControl(this);
    FDataLink->OnDataChange = [this] { DataChange(); };
    FDataLink->OnUpdateData = [this] { UpdateData(); };
  }
  FDataLink->SetDataSource(Value);
}

const std::u16string& TfwBaseDBCombo::DataField() const { return FDataLink ? FDataLink->FieldName() : NoDataField(); }

void TfwBaseDBCombo::SetDataField(const std::u16string& Value) {
  // Without a link there is nowhere to keep the field name, so the wrong order of calls raises an
  // exception instead of losing the name.
  if (!FDataLink) throw Exception(SfwDataFieldBeforeDataSource);
  FDataLink->SetFieldName(Value);
}

void TfwBaseDBCombo::SetID(int32_t Value) { FID = Value; }

TField* TfwBaseDBCombo::Field() const { return FDataLink ? FDataLink->Field() : nullptr; }

bool TfwBaseDBCombo::HasRecords() const {
  TDataSet* DataSet = FDataLink ? FDataLink->DataSet() : nullptr;
  return DataSet != nullptr && DataSet->Active() && !DataSet->IsEmpty();
}

// Null and numbers below 1 all become -1, the value for "nothing chosen". Otherwise a pending pick
// wins: while DataModified is set, the field's number does not replace FID.
void TfwBaseDBCombo::DataChange() {
  if (DataField().empty()) return;
  TField* F = Field();
  if (F == nullptr || F->IsNull() || F->AsInteger() < 1) SetID(-1);
  else if (!DataModified) SetID(F->AsInteger());
  if (ViewButton != nullptr) ViewButton->SetEnabled(FID > 1);
}

// The reverse of DataChange: an FID of 0 or less is stored as null, never as a number.
void TfwBaseDBCombo::UpdateData() {
  TField* F = Field();
  if (F == nullptr) return;
  if (FID > 0) F->SetAsInteger(FID);
  else F->Clear();
}

// Remembers the identity for the comparison in CloseUp. The edit state is entered now, before
// anything is picked, so that a repeated show of the record cannot replace the pick.
void TfwBaseDBCombo::InitPopup() {
  OldID = FID;
  if (FDataLink) FDataLink->Edit();
}

// A derived box must set FID before calling this, since only the difference from OldID counts as a
// change: opening at 3 and picking the entry of 3 again writes nothing, picking the one of 7
// writes 7.
void TfwBaseDBCombo::CloseUp() {
  DataModified = FID != OldID;
  if (!DataModified) return;
  try {
    TField* F = Field();
    if (F == nullptr) return;
    if (FDataLink->Edit()) {
      F->SetAsInteger(FID);
      FDataLink->UpdateRecord();
      // Cleared only after both calls above, so that a DataChange they set off keeps the picked
      // FID. If the edit state is refused or a call throws, the pick stays pending.
      DataModified = false;
      // The field's change was not shown while it was pending.
      SetID(FID);
    }
  } catch (const std::exception&) {
    // The value stays shown and pending; the user is back in the box to put it right.
    if (CanFocus()) SetFocus();
  }
}

// ---- TfwStatusCombo ----

TfwStatusCombo::TfwStatusCombo(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aLinkTable,
                               const std::u16string& aDataField)
    : TfwBaseDBCombo(aOwner) {
  // The base constructor gave the base look: this combo's look comes on top.
  StatusLook();
  // The list is filled first, so the status cache is already filtered for this table when the data
  // field brings the first value. The data source has to come before the data field, which raises
  // an exception without it.
  SetLinkTable(aLinkTable);
  SetDataSource(aDatasource);
  SetDataField(aDataField);
  SetOnViewButtonClick([this](TObject* Sender) { ViewClick(Sender); });
  ValueChanged(this);
}

void TfwStatusCombo::CreateGUI() {
  TfwBaseDBCombo::CreateGUI();
  StatusLook();
}

// Runs from the constructor and from CreateGUI: the colour is set each time, the menu is made
// once.
void TfwStatusCombo::StatusLook() {
  SetColor(fwStatusComboColor);
  if (Menu != nullptr) return;
  Menu = Make<TfwPopupMenu>(this);
  Menu->AddItem(u"Refresh", [](TObject*) { gStatusList().Refresh(); }, u"Refresh the \"Status Items\" list", 48,
                true);
  SetPopupMenu(this, Menu);
}

// Filters the shared cache for this table, takes the result as the box's items and shows FID again
// against the new list.
void TfwStatusCombo::SetLinkTable(const std::u16string& Value) {
  FLinkTable = Value;
  TfwStatusList& Cache = gStatusList();
  Cache.SetLinkTable(FLinkTable);
  AllItems().Assign(&Cache.FilteredList());
  AllItemsChanged();
  SetID(FID);
}

void TfwStatusCombo::InitPopup() {
  // The base call comes first, so OldID holds the identity from before the list is filled again.
  TfwBaseDBCombo::InitPopup();
  // The cache is shared: another combo may have filtered it for its own table since.
  const int32_t Shown = FID;
  SetLinkTable(FLinkTable);
  FID = Shown;
}

void TfwStatusCombo::CloseUp() {
  // Without a chosen item FID stays as it was, and the base call then finds no change to write.
  if (ItemIndex() >= 0) FID = gStatusList().IDByName(Items().Strings(ItemIndex()));
  TfwBaseDBCombo::CloseUp();
}

// Three outcomes: a known identity shows its full name and colour; an unknown one, say 42, shows
// the "not found" text with 42 in the neutral colour; -1, or a data set without records, shows an
// empty box. FID keeps the given value in each case, even where the box is empty.
void TfwStatusCombo::SetID(int32_t Value) {
  FID = Value;
  if (Value != -1 && HasRecords()) {
    if (const TfwStatusItem* Item = gStatusList().LocateID(Value)) {
      SetText(Item->FullName);
      SetColor(Item->Color);
    } else {
      SetText(FormatValues(SfwStatusNotFound, Value));
      SetColor(fwStatusNeutralColor);
    }
  } else {
    SetText(u"");
    SetColor(fwStatusNeutralColor);
  }
  // Set once more at the end, so that nothing the text or colour change sets off can leave another
  // identity behind.
  FID = Value;
}

void TfwStatusCombo::ValueChanged(TObject*) {
  if (ViewButton != nullptr) ViewButton->SetEnabled(FID > 1);
}

void TfwStatusCombo::ViewClick(TObject*) {
  if (FID <= 0) {
    ShowMessage(SfwNoStatusChosen);
    return;
  }
  if (TfwBusinessObject* BO = BusObjByName(u"Status"))
    if (auto* Q = dynamic_cast<TfwLinkTableQ*>(BO->Dataset())) Q->SetLinkTable(FLinkTable);
  FrameworkServices().OpenRecordFloating(u"Status", FID);
}

// ---- TfwTypesCombo ----

TfwTypesCombo::TfwTypesCombo(TComponent* aOwner, TDataSource* aDataSource, const std::u16string& aLinkTable,
                             const std::u16string& aDataField, const std::u16string& aSharedIDField)
    : TfwBaseDBCombo(aOwner) {
  TypesLook();
  FLinkTable = aLinkTable;
  // A blank shared field name means the box uses the types of its own data field; a given one lets
  // several fields draw on the same set of types.
  FLinkField = Trim(aSharedIDField).empty() ? aDataField : aSharedIDField;
  SetOnViewButtonClick([this](TObject* Sender) { ViewClick(Sender); });
  SetName(aLinkTable + aDataField + u"TypeCombo");
  SetHint(FormatValues(u"Pick from list of possible %s", aDataField));
  SetShowHint(SystemSettings().ApplicationShowHint);
  // Needs FLinkTable and FLinkField from above, and comes before the data source and field so that
  // the first value shown finds its list ready.
  FillItems();
  SetDataSource(aDataSource);
  SetDataField(aDataField);
  ValueChanged(this);
}

void TfwTypesCombo::CreateGUI() {
  TfwBaseDBCombo::CreateGUI();
  TypesLook();
}

void TfwTypesCombo::TypesLook() {
  SetColor(fwTypesComboColor);
  // CreateGUI can bring the box here again; the menu from the first run is kept.
  if (Menu != nullptr) return;
  Menu = Make<TfwPopupMenu>(this);
  Menu->AddItem(u"Refresh", [](TObject*) { gTypesList().Refresh(); }, u"Refresh the list", 48, true);
  SetPopupMenu(this, Menu);
}

// Table and field are set on the shared cache each time, since another types box may have left its
// own there. FID is put aside while the items are exchanged and then shown again.
void TfwTypesCombo::FillItems() {
  TfwTypesList& Cache = gTypesList();
  Cache.LinkTable = FLinkTable;
  Cache.LinkField = FLinkField;
  Cache.FillFilteredList();
  const int32_t Shown = FID;
  AllItems().Assign(&Cache.FilteredList());
  AllItemsChanged();
  SetID(Shown);
}

void TfwTypesCombo::InitPopup() {
  // Takes OldID before FillItems goes through SetID, so that refilling the list cannot count as a
  // pick.
  TfwBaseDBCombo::InitPopup();
  FillItems();
}

void TfwTypesCombo::CloseUp() {
  // FID has to hold the picked type before the base call compares it with OldID; with no item
  // chosen it keeps its value.
  if (ItemIndex() >= 0) FID = gTypesList().IDByName(Items().Strings(ItemIndex()));
  TfwBaseDBCombo::CloseUp();
}

void TfwTypesCombo::SetID(int32_t Value) {
  FID = Value;
  DebugTrace(u"1. %s %s. SetTypeID ID: %d, -before set- Text: %s", FLinkField, FLinkTable, Value, Text());
  // The cache is searched only when there is something to show, so a null Item below means an
  // identity the list lacks, not an empty box.
  const TfwTypesItem* Item = Value != -1 && HasRecords() ? gTypesList().LocateID(Value) : nullptr;
  if (Value == -1 || !HasRecords()) {
    SetColor(fwTypesComboColor);
    SetText(u"");
  } else if (Item == nullptr) {
    SetColor(fwTypesComboColor);
    SetText(FormatValues(SfwTypesNotFound, Value));
  } else {
    DebugTrace(u"2. %s %s. SetTypeID ID: %d, Type-Name: %s, Text: %s", FLinkField, FLinkTable, Value, Item->FullName,
               Text());
    SetColor(Item->Color);
    SetText(Item->FullName);
    DebugTrace(u"3. %s %s. SetTypeID ID: %d, Type-Name: %s, Text: %s", FLinkField, FLinkTable, Value, Item->FullName,
               Text());
  }
  FID = Value;
}

void TfwTypesCombo::ValueChanged(TObject*) {
  if (ViewButton != nullptr) ViewButton->SetEnabled(FID > 1);
}

void TfwTypesCombo::ViewClick(TObject*) {
  if (FID <= 0) {
    ShowMessage(FormatValues(SfwNoTypeChosen, FLinkField));
    return;
  }
  if (TfwBusinessObject* BO = BusObjByName(u"Types")) {
    if (auto* Q = dynamic_cast<TfwLinkTableQ*>(BO->Dataset())) {
      // Types are told apart by table and field together, so both are set before the record is
      // opened.
      Q->SetLinkTable(FLinkTable);
      Q->LinkField = FLinkField;
    }
  }
  FrameworkServices().OpenRecordFloating(u"Types", FID);
}

// ---- TfwDOWCombo ----

TfwDOWCombo::TfwDOWCombo(TComponent* aOwner) : TfwBaseDBCombo(aOwner) {
  AllItems().Clear();
  // The blank entry is what DayName answers for a number outside 1 to 7, so "no day" can be shown
  // and picked like any other entry.
  AllItems().Add(u" ");
  for (std::u16string_view Day : DOWComboDayNames) AllItems().Add(std::u16string(Day));
  AllItemsChanged();
}

// An exact match that respects case: "Wednesday" is found at index 2 and gives 3, while the blank
// entry and unknown texts give -1.
int32_t TfwDOWCombo::DayNumber(std::u16string_view aDayName) {
  for (size_t I = 0; I < DOWComboDayNames.size(); ++I)
    if (DOWComboDayNames[I] == aDayName) return static_cast<int32_t>(I) + 1;
  return -1;
}

// The reverse of DayNumber: 3 reads index 2, "Wednesday". The range test comes before the
// subtraction, so 0 and -1 never reach the array.
std::u16string TfwDOWCombo::DayName(int32_t aDayNumber) {
  if (aDayNumber < 1 || aDayNumber > 7) return u" ";
  return std::u16string(DOWComboDayNames[static_cast<size_t>(aDayNumber - 1)]);
}

void TfwDOWCombo::SetID(int32_t Value) {
  FID = Value;
  SetText(DayName(Value));
}

void TfwDOWCombo::CloseUp() {
  // A read-only box keeps its FID here, so the base call sees no difference from OldID and writes
  // nothing.
  if (ItemIndex() >= 0 && !FReadOnly) SetID(DayNumber(Items().Strings(ItemIndex())));
  TfwBaseDBCombo::CloseUp();
}

void TfwDOWCombo::SetDataField(const std::u16string& Value) {
  // The base call comes first: it raises an exception when no data source was set, so the link
  // used below is sure to exist.
  TfwBaseDBCombo::SetDataField(Value);
  TDataSet* DataSet = DataLink()->DataSet();
  TField* F = DataSet != nullptr ? DataSet->FindField(Value) : nullptr;
  if (F == nullptr || !F->ReadOnly()) return;
  // A field that cannot be written shows its day in bold and in the read-only colour, and the box
  // is taken out of the tab order and disabled.
  FReadOnly = true;
  TFontStyles Bold = Font().Style();
  Bold.Include(fsBold);
  Font().SetStyle(Bold);
  Font().SetColor(SystemSettingsObject().ReadOnlyColor);
  SetTabStop(false);
  SetEnabled(false);
}

// ---- TfwDBIconsCombo ----

TfwDBIconsCombo::TfwDBIconsCombo(TComponent* aOwner, TImageList* aImageList) : TImageComboBox(aOwner) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  // Without a list of its own the box shows the framework's images.
  TImageList* Images = aImageList != nullptr ? aImageList : ImageResources().FrameworkImageList;
  SetImages(Images);
  FillImages();
  if (Images != nullptr) {
    SetWidth(Images->Width() + 24);
    TSizeConstraints Limits = Constraints();
    // The minimum keeps a whole image visible: images of 16 by 16 give a width of 40 and a minimum
    // height of 28.
    Limits.MinWidth = Images->Width() + 24;
    Limits.MinHeight = Images->Height() + 12;
    SetConstraints(Limits);
  }
  DebugTrace(u"IconsCombo Added with %d images", Images != nullptr ? Images->Count() : 0);
  SetDropDownCount(15);
  SetHint(u"press spacebar to show image-list");
  SetShowHint(SystemSettings().ApplicationShowHint);
  OnSelect = [this](TObject*) { Changed(); };
  OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState Shift) {
    if (Key != VK_SPACE || !Shift.Empty()) return;
    SetDroppedDown(!DroppedDown());
    // The key is used up here, so the space bar that opens or closes the list is not handled a
    // second time as input.
    Key = 0;
  };
}

TfwDBIconsCombo::~TfwDBIconsCombo() {
  if (FDataLink) {
    FDataLink->OnDataChange = nullptr;
    FDataLink->OnUpdateData = nullptr;
  }
}

// Item index, image index and item value are the same number, and reading and writing the field
// depend on that. The list is built again only when the number of images differs.
void TfwDBIconsCombo::FillImages() {
  const int32_t Count = Images() != nullptr ? Images()->Count() : 0;
  if (ItemCount() == Count) return;
  ClearItems();
  for (int32_t I = 0; I < Count; ++I) AddItem(TImageComboItem{u"", I, Variant::FromInteger(I)});
}

TDataSource* TfwDBIconsCombo::DataSource() const { return FDataLink ? FDataLink->DataSource() : nullptr; }

void TfwDBIconsCombo::SetDataSource(TDataSource* Value) {
  if (!FDataLink) {
    FDataLink = std::make_unique<TFieldDataLink>();
    FDataLink->SetControl(this);
    FDataLink->OnDataChange = [this] { DataChange(); };
    FDataLink->OnUpdateData = [this] { UpdateData(); };
  }
  FDataLink->SetDataSource(Value);
}

const std::u16string& TfwDBIconsCombo::DataField() const { return FDataLink ? FDataLink->FieldName() : NoDataField(); }

void TfwDBIconsCombo::SetDataField(const std::u16string& Value) {
  if (!FDataLink) throw Exception(SfwDataFieldBeforeDataSource);
  FDataLink->SetFieldName(Value);
}

// Claims the space bar for the box, since OnKeyDown uses it to open and close the list.
bool TfwDBIconsCombo::WantsKey(uint16_t Key) const { return Key == VK_SPACE || TImageComboBox::WantsKey(Key); }

void TfwDBIconsCombo::DataChange() {
  TField* F = FDataLink->Field();
  // The flag tells Changed that this index comes from the record and not from the user; otherwise
  // showing a record would start editing it.
  FShowing = true;
  SetItemIndex(F != nullptr && !F->AsString().empty() ? F->AsInteger() : -1);
  FShowing = false;
}

void TfwDBIconsCombo::UpdateData() {
  TField* F = FDataLink->Field();
  if (F == nullptr) return;
  // As a pick: the first image (or none) leaves the field empty.
  if (ItemIndex() >= 1) F->SetAsInteger(ItemIndex());
  else F->Clear();
}

// Writes the user's pick at once. With 2 stored and 5 picked, entering the edit state may show 2
// again, but Picked still holds 5, which goes into the field.
void TfwDBIconsCombo::Changed() {
  if (FShowing || !FDataLink) return;
  TDataSet* DataSet = FDataLink->DataSet();
  if (DataSet == nullptr || !DataSet->Active()) return;
  // Going into edit state shows the field again: the pick is taken first.
  const int32_t Picked = ItemIndex();
  if (DataSet->State() != dsEdit && DataSet->State() != dsInsert) DataSet->Edit();
  TField* F = FDataLink->Field();
  if (F == nullptr) return;
  FDataLink->Modified();
  // The first image stands for none.
  if (Picked >= 1) F->SetAsInteger(Picked);
  else F->Clear();
  // Storing the value shows the field again, and a field cleared for image 0 would show as -1. The
  // pick is put back, under the flag so that it does not come in here as a new one.
  FShowing = true;
  SetItemIndex(Picked);
  FShowing = false;
}

// ---- TfwSimpleDBCombo ----

TfwSimpleDBCombo::TfwSimpleDBCombo(TComponent* aOwner) : TDBComboBox(aOwner) { UseGUIFont(Font()); }

}  // namespace kvr
