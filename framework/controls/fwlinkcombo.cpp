/*
 * Turns the ID in the current row of a data set into readable text, for two edit controls that
 * listen through a field data link. Each change of row, field name or data source reads the bound
 * column again, puts the ID into an SQL template, runs it on the shared query and shows the first
 * column of the result. The combo takes its template from the table named in a second column,
 * while the label has one fixed template. Only the combo writes back: its pick menu offers
 * recently opened records and stores the chosen table and ID in the row.
 */
#include "framework/controls/fwlinkcombo.h"

#include "engine/base/kvrstring.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"

namespace kvr {

namespace {


}  // namespace

// ---- TfwLinkTableCombo ----

TfwLinkTableCombo::TfwLinkTableCombo(TComponent* aOwner, bool aAddViewButton, const std::u16string& aTableFieldName,
                                     const std::u16string& aIDFieldName)
    : TTextEdit(aOwner), TableFieldName(aTableFieldName), FDataLink(std::make_unique<TFieldDataLink>()) {
  // An owner that is a window control also becomes the parent; other owners leave the combo
  // unparented. Parent and width must be set before the buttons are added, because the holder
  // panel copies both.
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) TTextEdit::SetParent(Parent);
  UseGUIFont(Font());
  SetWidth(220);
  SetReadOnly(true);
  if (aAddViewButton) AddViewPickButton();
  FDataLink->SetControl(this);
  FDataLink->OnDataChange = [this] { DisplayUpdate(); };
  FDataLink->SetFieldName(aIDFieldName);
  Style().SetColor(fwLinkComboColor);
}

TfwLinkTableCombo::~TfwLinkTableCombo() {
  // The handlers capture this, and the link is destroyed only after this body has run. Clearing
  // them first keeps a late notification from reaching a combo that is already being torn down.
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
}

TDataSource* TfwLinkTableCombo::DataSource() const { return FDataLink->DataSource(); }

void TfwLinkTableCombo::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  FDataLink->OnDataChange = [this] { DisplayUpdate(); };
  // Refreshes directly, so the text matches the new source without waiting for its next change.
  DisplayUpdate();
}

const std::u16string& TfwLinkTableCombo::DataField() const { return FDataLink->FieldName(); }

void TfwLinkTableCombo::SetDataField(const std::u16string& Value) {
  FDataLink->SetFieldName(Value);
  DisplayUpdate();
}

TfwSaveablePanel* TfwLinkTableCombo::HolderPanel() {
  if (FHolderPanel == nullptr) {
    FHolderPanel = Make<TfwSaveablePanel>(Owner());
    // The panel takes over the combo's place, so bounds and parent are read before the combo moves
    // inside and fills it.
    FHolderPanel->SetBounds(Left(), Top(), Width(), Height() + 2);
    FHolderPanel->SetParent(Parent());
    TTextEdit::SetParent(FHolderPanel);
    SetAlign(alClient);
  }
  return FHolderPanel;
}

void TfwLinkTableCombo::SetParent(TWinControl* AParent) {
  // Taken out of its parent (a holder being freed does that) the combo really leaves, and stands alone.
  if (FHolderPanel != nullptr && AParent != nullptr && AParent != FHolderPanel) {
    // With a holder, moving the combo means moving the panel, so that the buttons go along with
    // it.
    FHolderPanel->SetParent(AParent);
    return;
  }
  // Forgetting the panel here lets a later SetParent act on the combo itself instead of on a panel
  // it no longer sits in.
  if (AParent == nullptr && Parent() == FHolderPanel) FHolderPanel = nullptr;
  TTextEdit::SetParent(AParent);
}

void TfwLinkTableCombo::AddViewPickButton() {
  TfwSaveablePanel* Holder = HolderPanel();
  auto MakeButton = [this, Holder](const std::u16string& Caption, TAlign Align) {
    auto* Button = Make<TButton>(this);
    Button->SetParent(Holder);
    Button->SetCaption(Caption);
    // The width follows the GUI font: size 10 gives 40. The alignment then fixes the side and
    // stretches the height.
    Button->SetBounds(0, 0, 4 * SystemSettings().GUIFontSize, Height());
    Button->SetTabStop(false);
    Button->SetShowHint(SystemSettings().ApplicationShowHint);
    Button->SetAlign(Align);
    return Button;
  };
  ViewButton = MakeButton(u"View", alLeft);
  ViewButton->OnClick = [this](TObject*) { ViewClick(); };
  PickButton = MakeButton(u"Pick", alRight);
  PickButton->OnClick = [this](TObject*) { PickClick(); };
}

TField* TfwLinkTableCombo::Column(const std::u16string& aName) const {
  TDataSet* DataSet = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  // Callers take null as "no value", so a missing source, a closed data set and an unknown column
  // all end in an empty display.
  if (DataSet == nullptr || !DataSet->Active()) return nullptr;
  return DataSet->FindField(aName);
}

void TfwLinkTableCombo::DisplayUpdate() {
  // Stays empty unless a table name, an ID column and a connection are all present.
  std::u16string Shown;
  TField* TableColumn = Column(TableFieldName);
  TField* IDColumn = Column(DataField());
  const std::u16string T = TableColumn != nullptr ? TableColumn->AsString() : std::u16string();
  if (!T.empty() && IDColumn != nullptr && FrameworkServices().DBConnected()) {
    LinkTableSQLStr = BusObjList().DisplayScript(T);
    if (!LinkTableSQLStr.empty()) {
      const int32_t L = IDColumn->AsInteger();
      if (L > 1) {
        TfwQuery* Q = ExecQ();
        Q->RefreshData(FormatValues(LinkTableSQLStr, L));
        // Table "People" with ID 42 and a first column "Ann" shows "People: Ann". When no row is
        // found the text is "People: ", which is not empty, so View stays enabled.
        Shown = T + u": " + (Q->Active() && !Q->Eof() ? Q->Fields(0)->AsString() : std::u16string());
        // The query is shared, so it is released as soon as the text has been copied out.
        Q->CloseUnprepare();
      }
    } else {
      // A table without a display script still shows its raw reference, such as "People (ID:42)".
      Shown = T + u" (ID:" + IDColumn->AsString() + u")";
    }
  }
  SetText(Shown);
  if (ViewButton != nullptr) ViewButton->SetEnabled(!Shown.empty());
}

void TfwLinkTableCombo::ViewClick() {
  TField* TableColumn = Column(TableFieldName);
  TField* IDColumn = Column(DataField());
  const std::u16string T = TableColumn != nullptr ? TableColumn->AsString() : std::u16string();
  const int32_t L = IDColumn != nullptr ? IDColumn->AsInteger() : 0;
  bool Opened = false;
  if (TfwBusinessObject* BO = BusObjByName(T, false)) {
    try {
      // Setting the ID is what opens the record. An exception here ends in the same message as a
      // table without a business object.
      BO->SetID(L);
      Opened = true;
    } catch (const std::exception&) {
      Opened = false;
    }
  }
  if (!Opened)
    ShowTimedMessage(FormatValues(u"Unable to find BusinessObject for table %s or ID %d. \ryou may not have the "
                                  u"security-rights needed to see this record.",
                                  T, L));
}

void TfwLinkTableCombo::PickClick() {
  if (pmPickRecent == nullptr) {
    pmPickRecent = Make<TfwPopupMenu>(this);
    pmPickRecent->SetImages(ImageResources().FrameworkImageList);
    // The menu is made once but refilled on each popup, so it follows the recent list.
    pmPickRecent->OnPopup = [this](TObject*) { BuildPickMenu(); };
  }
  // Under the Pick button, where the click was.
  TControl* At = PickButton != nullptr ? static_cast<TControl*>(PickButton) : this;
  const TPoint Where = At->ClientToScreen(TPoint{0, At->Height()});
  pmPickRecent->Popup(Where.X, Where.Y);
}

void TfwLinkTableCombo::BuildPickMenu() {
  if (pmPickRecent == nullptr) {
    pmPickRecent = Make<TfwPopupMenu>(this);
    pmPickRecent->OnPopup = [this](TObject*) { BuildPickMenu(); };
  }
  TMenuItem& Items = pmPickRecent->Items();
  // Empties the menu from the end, detaching each item before freeing it; the heading goes too and
  // is made anew below.
  while (Items.Count() > 0) {
    TMenuItem* Item = Items.Items(Items.Count() - 1);
    Items.Remove(Item);
    Item->Free();
  }
  auto* Heading = Make<TLinkTableMenuItem>(pmPickRecent);
  Heading->SetCaption(u"Relink This Record to");
  Heading->SetEnabled(false);
  Items.Add(Heading);
  // The record itself is its table's row of its own ID; a record of another table with that ID is a
  // fine target.
  TDataSet* DataSet = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  auto* Live = dynamic_cast<TfwLiveQuery*>(DataSet);
  TField* OwnID = Column(u"ID");
  const int32_t CurrentID = OwnID != nullptr ? OwnID->AsInteger() : 0;
  const std::u16string CurrentTable = Live != nullptr ? Live->TableName() : std::u16string();
  TfwActionList& Recent = BusObjList().RecentlyOpenedRecordsList();
  for (int32_t I = Recent.ActionCount() - 1; I >= 0; --I) {
    // Table names are compared without regard to case. On People 7, the entry "PEOPLE" 7 is left
    // out while Images 7 stays.
    if (Recent.GetID(I) == CurrentID && SameTextNoLocale(Recent.GetLinkTable(I), CurrentTable)) continue;
    auto* Item = Make<TLinkTableMenuItem>(pmPickRecent);
    Item->ID = Recent.GetID(I);
    Item->LinkTable = Recent.GetLinkTable(I);
    Item->SetCaption(Recent.GetCaption(I));
    Item->SetImageIndex(Recent.GetImageIndex(I));
    // The item carries its own copy of table and ID, so a click does not depend on the list's
    // later order.
    Item->OnClick = [this, Item](TObject*) { Relink(Item->LinkTable, Item->ID); };
    Items.Add(Item);
  }
}

void TfwLinkTableCombo::Relink(const std::u16string& aLinkTable, int32_t aID) {
  auto* Live = dynamic_cast<TfwLiveQuery*>(DataSource() != nullptr ? DataSource()->DataSet() : nullptr);
  // Only a live query can be relinked; with another data set the click does nothing.
  if (Live == nullptr) return;
  Live->StartEditing();
  // Table name and ID identify a record only as a pair, so both are written within one edit.
  Live->FieldByName(TableFieldName)->SetAsString(aLinkTable);
  Live->FieldByName(DataField())->SetAsInteger(aID);
  Live->StopEditing();
}

// ---- TfwROLULabel ----

TfwROLULabel::TfwROLULabel(TComponent* aOwner, const std::u16string& aResStr)
    : TTextEdit(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  UseGUIFont(Font());
  // The test is case-sensitive: SQL passed here needs its keyword in capitals, otherwise the text
  // is taken as a resource name.
  if (aResStr.find(u"ELECT") != std::u16string::npos) {
    SQLStr = aResStr;
  } else if (aResStr != u"AuthorLU") {
    const TfwResourceText* Res = FrameworkServices().ResByName(aResStr);
    SQLStr = Res != nullptr ? Res->SQLStr : std::u16string();
  } else {
    // FullName comes first because SetID shows the first column.
    SQLStr = u" SELECT \r   FullName, \r   ID \r FROM People \r WHERE ID = %d";
  }
  FDataLink->SetControl(this);
  FDataLink->OnDataChange = [this] { DataChange(); };
  SetReadOnly(true);
  Style().SetColor(0x00C0C0C0);
  Style().SetBorderStyle(ebsNone);
}

TfwROLULabel::~TfwROLULabel() {
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
}

TfwROLULabel* TfwROLULabel::GetAuthorLookup(TComponent* AOwner, const std::u16string& aDataField,
                                            TDataSource* aDatasource) {
  auto* Label = Make<TfwROLULabel>(AOwner, u"AuthorLU");
  // The field name is set before the source, so attaching the source can look up the person at
  // once. The caller still has to give the label a parent.
  Label->SetDataField(aDataField);
  Label->SetDataSource(aDatasource);
  Label->Style().SetColor(0x00808080);
  return Label;
}

TDataSource* TfwROLULabel::DataSource() const { return FDataLink->DataSource(); }
void TfwROLULabel::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  DataChange();
}
const std::u16string& TfwROLULabel::DataField() const { return FDataLink->FieldName(); }
void TfwROLULabel::SetDataField(const std::u16string& Value) {
  FDataLink->SetFieldName(Value);
  DataChange();
}

void TfwROLULabel::DataChange() {
  // A data set reloading its record closes on the way: the label waits for the row it reopens on.
  TDataSet* DataSet = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  if (DataSet != nullptr && !DataSet->Active()) return;
  TField* F = FDataLink->Field();
  const int32_t Value = F != nullptr && !F->IsNull() ? F->AsInteger() : 0;
  // SetID ignores 0, so a null or zero column is passed as -1; otherwise moving from person 7 to a
  // row without one would keep the old name.
  SetID(Value > 0 && FrameworkServices().DBConnected() ? Value : -1);
}

void TfwROLULabel::SetID(int32_t Value) {
  // Repeating the shown ID costs no query, which also means a name changed in the database appears
  // only after another ID has been shown.
  if (Value == FID || Value == 0 || !FrameworkServices().DBConnected()) return;
  FID = Value;
  // No row has a negative ID: blank without asking the database.
  if (Value < 0) {
    SetText(u"");
    return;
  }
  TfwQuery* Q = ExecQ();
  Q->RefreshData(FormatValues(SQLStr, Value));
  // An ID without a row gives a blank text, yet FID keeps that ID.
  SetText(Q->Active() && !Q->Eof() ? Q->Fields(0)->AsString() : std::u16string());
  Q->CloseUnprepare();
}

}  // namespace kvr
