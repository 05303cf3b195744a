/*
 * Builds edit forms from the fields of a data set. CreateDefaultLayoutItems gives each field an
 * editor, chosen first by field name and then by data type, and the Substitute methods later swap
 * single editors for lookups, combos or viewers, so they need the default items to exist. The
 * editors made here share one Datasource, which is how they follow the current record. The
 * read-only layout puts such a form and a grid over one query and reruns it when its master record
 * changes. The last class builds the default items before it loads saved settings.
 */
#include "framework/forms/fwfieldlayouts.h"

#include "engine/base/kvrstredit.h"
#include "framework/controls/fwcondformats.h"
#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwdbeditors.h"
#include "framework/controls/fwdbimages.h"
#include "framework/controls/fwdblookup.h"
#include "framework/controls/fwdbsyntaxedit.h"
#include "framework/controls/fwemailfield.h"
#include "framework/controls/fwfilelist.h"
#include "framework/controls/fwidlistviewers.h"
#include "framework/controls/fwhtmleditorseam.h"
#include "framework/controls/fwlinkcombo.h"
#include "framework/controls/fwmemo.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwselectors.h"
#include "framework/controls/fwspreadsheet.h"
#include "framework/controls/fwtokenedit.h"
#include "framework/controls/fwvaluecombos.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwimagestore.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwmemoforms.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uimenus.h"

#include <cmath>
#include <stdexcept>

namespace kvr {

namespace {

// A size of 0 or less means the program's own GUI font size, which is what a call without the
// second argument gets.
void FieldLayoutGUIFont(TControl& Control, int32_t aSize = 0) {
  Control.Font().SetName(SystemSettings().GUIFontName);
  Control.Font().SetSize(aSize > 0 ? aSize : SystemSettings().GUIFontSize);
}

// The style is changed in a local copy, so the font turns bold only when the copy is handed back
// with SetStyle. The other styles already set are kept.
void FieldLayoutBold(TControl& Control) {
  TFontStyles Style = Control.Font().Style();
  Style.Include(fsBold);
  Control.Font().SetStyle(Style);
}

// The look of an editor the user may not change: bold in the read-only text colour, out of the tab
// order, read-only.
template <class TEditor>
void FieldLayoutReadOnly(TEditor& Editor) {
  FieldLayoutBold(Editor);
  Editor.Font().SetColor(fwReadOnlyTextColor);
  Editor.SetTabStop(false);
  Editor.SetReadOnly(true);
}

// The digits a number format shows after its point ("#,##0.00" shows 2); -1 when it names none.
int32_t FormatDecimals(std::u16string_view aFormat) {
  const size_t Point = aFormat.find(u'.');
  if (Point == std::u16string_view::npos) return aFormat.empty() ? -1 : 0;
  int32_t Digits = 0;
  for (size_t I = Point + 1; I < aFormat.size() && (aFormat[I] == u'0' || aFormat[I] == u'#'); ++I) ++Digits;
  return Digits;
}

// The field's name without its last two characters ("FarmerID" gives "Farmer").
std::u16string FieldWithoutIDSuffix(const std::u16string& aFieldName) {
  return aFieldName.size() > 2 ? aFieldName.substr(0, aFieldName.size() - 2) : std::u16string();
}

// Joins message and field name into one text and converts it to UTF-8, because std::runtime_error
// holds narrow characters. Callers rely on it not returning: they go on to use the layout item
// without another test.
[[noreturn]] void RaiseNoItem(std::u16string_view aMessage, const std::u16string& aFieldName) {
  throw std::runtime_error(Utf16ToUtf8(std::u16string(aMessage) + aFieldName));
}

// Without a database nobody is logged on: level 0.
int32_t LayoutUserLevel() { return FrameworkServices().DBConnected() ? DBObject()->SecurityLevel() : 0; }

}  // namespace

// ---- TfwBaseDBLayout ----

TfwBaseDBLayout::TfwBaseDBLayout(TComponent* aOwner, const std::u16string& aIniName) : TfwBaseLayout(aOwner, aIniName) {
  // The data source starts without a data set; whoever creates the layout attaches one before the
  // default items are built. The reset entry's last argument is true only for levels above 40, so
  // level 40 does not qualify, nor does a start without a database, where the level is 0.
  DebugTrace(u"\"%s\" %s: Start of TfwBaseDBLayout.CreateGUI", ClassName(), Name());
  Datasource = Make<TDataSource>(this);
  SetWidth(300);
  LayoutMenu()->AddSpacer();
  miResetConfig = LayoutMenu()->AddItem(
      u"Reset configuration-settings for this Edit Window", [this](TObject*) { ResetConfigClick(); }, u"", 103,
      LayoutUserLevel() > 40);
}

TfwBaseDBLayout::~TfwBaseDBLayout() = default;

// Null until a data set is attached to the source, so the methods here test the result or pass it
// through dynamic_cast, which accepts null.
TDataSet* TfwBaseDBLayout::DataSet() const { return Datasource != nullptr ? Datasource->DataSet() : nullptr; }

// Gives an empty string for a data set that is not a live query, and also when there is none.
// Callers that must tell these apart from a real table repeat the cast themselves.
std::u16string TfwBaseDBLayout::LiveTableName() const {
  auto* Live = dynamic_cast<TfwLiveQuery*>(DataSet());
  return Live != nullptr ? Live->TableName() : std::u16string();
}

// An empty name and an unknown resource both give an empty string, so callers can test the text
// alone to decide on a fallback script.
std::u16string TfwBaseDBLayout::ResourceSQL(const std::u16string& aName) {
  if (aName.empty()) return {};
  TfwResource* Res = ResByName(aName);
  return Res != nullptr ? Res->SQLStr : std::u16string();
}

// The answer depends on when it is asked: before the layout has a parent, new controls are owned
// by the layout itself, afterwards by the parent. Place the layout first if its editors should
// belong to the window around it.
TWinControl* TfwBaseDBLayout::ControlOwner() { return Parent() != nullptr ? Parent() : this; }

bool TfwBaseDBLayout::FindField(std::u16string_view aFieldName) const {
  TDataSet* D = DataSet();
  return D != nullptr && D->FindField(std::u16string(aFieldName)) != nullptr;
}

// A field counts as read-only through its own flag or because the whole query is read-only. The
// second test applies only to TfwQuery data sets; for others the field's flag decides alone.
bool TfwBaseDBLayout::FieldReadOnly(const TField& aField) const {
  if (aField.ReadOnly()) return true;
  auto* Q = dynamic_cast<TfwQuery*>(DataSet());
  return Q != nullptr && Q->ReadOnly();
}

// Only the stored text is emptied, under the section "DataLayout" plus the layout's IniName. The
// controls on screen are not touched, so the default arrangement appears when the layout is next
// loaded. Answering no leaves the stored settings as they are.
void TfwBaseDBLayout::ResetConfigClick() {
  if (!GlobalDialogs()->SimpleCheck(u"Reset Configuration Settings for the layout of this window so that it returns to "
                                    u"the default. \r\nAre you sure?"))
    return;
  FrameworkServices().SysIni().WriteString(u"DataLayout" + IniName, u"LayoutSettings", u"", false);
  ShowMessage(u"Done, Fields should restore to default settings the next time the system is opened");
}

// Runs once per layout, guarded by DefaultLayoutItemsCreated. The flag is set before the data set
// is examined, so the data set has to be attached before the first call.
void TfwBaseDBLayout::CreateDefaultLayoutItems() {
  DebugTrace(u"\"%s\" %s: Start of TfwBaseDBLayout.CreateDefaultLayoutItems, %d controls", ClassName(), Name(),
             AbsoluteItemCount());
  if (DefaultLayoutItemsCreated) return;
  DefaultLayoutItemsCreated = true;
  TDataSet* D = DataSet();
  if (D == nullptr) return;
  {
    // Holds one update scope around the whole loop; its block ends before the closing trace, so
    // the update is finished when the controls are counted.
    TfwLayoutUpdateScope Update(*this);
    for (int32_t P = 0; P < D->FieldCount(); ++P) {
      TField* F = D->Fields(P);
      const std::u16string FieldName = F->FieldName();
      // Names win over types: an integer field called "ID" becomes a label at the top here and
      // never reaches the switch that would give it a spin editor.
      if (AddSpecialControl(FieldName)) continue;
      switch (F->DataType()) {
        case ftAutoInc: AddTopControl(FieldName); break;
        case ftBlob:
        case ftMemo:
        case ftFmtMemo:
        case ftWideMemo: AddGroupedControl(F); break;
        default: {
          TControl* C = CreateDefaultControl(F);
          TLayoutItem* Item = Root()->CreateItem(C, u"Item" + FieldName);
          Item->SetCaption(FieldName);
          Item->SetShowCaption(true);
          // Item and control both carry the field's index in the data set, so either one leads
          // back to the field. Fields handled by name, by AddTopControl or as groups get no such
          // tag in this loop.
          Item->SetTag(P);
          C->SetTag(P);
          Item->SetAlignHorz(ahClient);
        }
      }
    }
  }
  DebugTrace(u"\"%s\" %s: End of TfwBaseDBLayout.CreateDefaultLayoutItems, %d controls", ClassName(), Name(),
             AbsoluteItemCount());
}

// Gives fields with fixed names their own control and returns true once it has placed it; false
// sends the caller on to the choice by data type. Names are compared exactly, including case, so
// "Id" is not taken for "ID".
bool TfwBaseDBLayout::AddSpecialControl(const std::u16string& aFieldName) {
  if (aFieldName == u"AuthorID") {
    auto* Label = Make<TfwROLULabel>(ControlOwner(), u"AuthorLU");
    Label->SetName(aFieldName);
    Label->SetDataField(aFieldName);
    Label->SetDataSource(Datasource);
    Label->SetTabStop(false);
    AddControl(Label, true, false);
    return true;
  }
  if (aFieldName == u"OID" || aFieldName == u"ID" || aFieldName == u"FMID") {
    AddTopControl(aFieldName);
    return true;
  }
  // These two dates are locked whatever the field's own flags say, so the user sees them but
  // cannot edit them.
  if (aFieldName == u"DateCreated" || aFieldName == u"DateEdited") {
    auto* Edit = Make<TfwDBDateEdit>(this, Datasource, aFieldName);
    Edit->SetName(aFieldName);
    Edit->SetWidth(100);
    FieldLayoutReadOnly(*Edit);
    AddControl(Edit, true, false);
    return true;
  }
  if (aFieldName == u"PercentUsed") {
    auto* Bar = Make<TfwDBProgressBar>(ControlOwner());
    Bar->SetParent(ControlOwner());
    Bar->SetName(u"PercentBar" + aFieldName);
    Bar->SetDataSource(Datasource);
    Bar->SetDataField(aFieldName);
    Bar->SetShowHint(SystemSettings().ApplicationShowHint);
    Bar->SetHint(u" Percentage data for: " + aFieldName);
    AddControl(Bar, true, false);
    return true;
  }
  if (aFieldName == u"DayOfWeek") {
    AddDOWCombo(u"DayOfWeek");
    return true;
  }
  return false;
}

// Creates and binds the editor for a field but puts it in no layout item; that is left to the
// caller. A data type without a case of its own ends in the plain text editor.
TControl* TfwBaseDBLayout::CreateDefaultControl(TField* aField) {
  const std::u16string FieldName = aField->FieldName();
  const bool ReadOnly = FieldReadOnly(*aField);
  TfwSystemSettingsObject& S = SystemSettingsObject();
  switch (aField->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint: {
      auto* Edit = Make<TfwDBSpinEdit>(this, Datasource, FieldName);
      Edit->SetName(FieldName);
      if (aField->ReadOnly()) {
        Edit->SetColor(fwReadOnlySilver);
        Edit->SetTabStop(false);
      }
      return Edit;
    }
    case ftBoolean: {
      auto* Box = Make<TfwDBCheckBox>(this, Datasource, FieldName);
      Box->SetName(FieldName);
      Box->SetWidth(30);
      Box->SetCaption(u"");
      if (aField->ReadOnly()) {
        Box->SetColor(fwReadOnlySilver);
        Box->SetTabStop(false);
      }
      return Box;
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      auto* Edit = Make<TfwDBCalculatorEdit>(this);
      Edit->SetName(FieldName);
      Edit->SetDataSource(Datasource);
      Edit->SetDataField(FieldName);
      Edit->Style().SetBorderStyle(ebsSingle);
      // The program's format decides the digits shown; the text stays a number the editor reads back.
      Edit->SetDecimals(FormatDecimals(aField->DataType() == ftFloat ? S.GUINumberFormat : S.GUICurrencyFormat));
      if (ReadOnly) {
        Edit->SetTabStop(false);
        Edit->SetWidth(130);
        FieldLayoutGUIFont(*Edit);
        FieldLayoutReadOnly(*Edit);
      } else {
        Edit->Font().SetName(SystemSettings().GUIFontName);
        Edit->SetWidth(100);
        Edit->Font().SetSize(FontSize());
      }
      // A null field leaves the editor's value unset, so a missing amount is not pushed in as a
      // number.
      if (!aField->IsNull()) Edit->SetValue(aField->AsFloat());
      return Edit;
    }
    case ftDate: {
      auto* Edit = Make<TfwDBDateEdit>(this, Datasource, FieldName);
      Edit->SetName(FieldName);
      Edit->SetWidth(100);
      if (ReadOnly) FieldLayoutReadOnly(*Edit);
      return Edit;
    }
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: {
      auto* Picker = Make<TfwDateTimePicker>(this, Datasource, FieldName);
      Picker->SetName(FieldName);
      Picker->SetWidth(165);
      if (ReadOnly) FieldLayoutReadOnly(*Picker);
      return Picker;
    }
    case ftBlob: {
      // A blob is taken for an image unless its field has exactly this name.
      if (FieldName == u"SpreadSheet") {
        auto* Sheet = Make<TfwDBSpreadSheet>(this);
        Sheet->SetName(FieldName);
        Sheet->SetDataSource(Datasource);
        Sheet->SetDataField(FieldName);
        return Sheet;
      }
      auto* Image = Make<TfwDBImage>(this);
      Image->SetName(FieldName);
      Image->SetDataSource(Datasource);
      Image->SetDataField(FieldName);
      // ImageClick reads this name back to tell the viewer which field of the record to show.
      Image->ImageFieldName = FieldName;
      Image->SetHeight(200);
      Image->SetEmptyText(u"- no image present -");
      Image->OnDblClick = [this](TObject* Sender) { ImageClick(Sender); };
      return Image;
    }
    case ftMemo:
    case ftWideMemo: {
      // The syntax editor is used only when the database reports character set 0; with another set
      // the same field gets the ordinary text editor below. The database is asked only after the
      // field name has matched.
      if (FieldName == u"SQLStr" && DBObject()->CharacterSet() == 0) {
        // Its item places it: aligned to a window's client area it would ask for that window's size.
        auto* Editor = Make<TfwDBSyntaxEdit>(ControlOwner(), stSQL);
        Editor->SetName(FieldName);
        Editor->SetDataSource(Datasource);
        Editor->SetDataField(FieldName);
        Editor->SetShowHint(SystemSettings().ApplicationShowHint);
        Editor->SetHint(u" Edit data for: " + FieldName);
        return Editor;
      }
      auto* Memo = Make<TfwDBCLOBEditor>(this);
      Memo->SetName(FieldName);
      Memo->SetDataSource(Datasource);
      Memo->SetDataField(FieldName);
      Memo->Style().SetBorderStyle(ebsSingle);
      Memo->Font().SetName(SystemSettings().GUIFontName);
      Memo->OnDblClick = [this](TObject* Sender) { MemoClick(Sender); };
      Memo->SetShowHint(SystemSettings().ApplicationShowHint);
      if (ReadOnly) {
        Memo->Style().SetColor(fwReadOnlySilver);
        Memo->SetTabStop(false);
      }
      return Memo;
    }
    default: {
      auto* Edit = Make<TfwDBTextEdit>(this);
      Edit->SetName(FieldName);
      Edit->SetDataSource(Datasource);
      Edit->SetDataField(FieldName);
      Edit->Style().SetBorderStyle(ebsSingle);
      Edit->SetWidth(130);
      FieldLayoutGUIFont(*Edit);
      if (FieldName == u"Name" || FieldName == u"Title") FieldLayoutBold(*Edit);
      if (ReadOnly) {
        FieldLayoutBold(*Edit);
        Edit->Font().SetColor(S.ReadOnlyColor);
        Edit->SetTabStop(false);
      }
      return Edit;
    }
  }
}

void TfwBaseDBLayout::AddGroupedControl(TField* aField) {
  if (aField->FieldName() == u"SpreadSheet") {
    CreateDefaultControl(aField);
    return;
  }
  TfwBaseLayout::AddGroupedControl(CreateDefaultControl(aField), aField->FieldName(), u"");
}

// Shows an identity as a label without a caption, across the full width at the top of the form.
// The label also receives the live table's name, which is empty when the data set is not a live
// query.
void TfwBaseDBLayout::AddTopControl(const std::u16string& aFieldName) {
  auto* Label = Make<TfwIDLabel>(this, LiveTableName());
  Label->SetName(aFieldName);
  Label->SetDataSource(Datasource);
  Label->SetDataField(aFieldName);
  TLayoutItem* Item = Root()->CreateItem(Label, u"Item" + aFieldName);
  Item->SetCaption(aFieldName);
  Item->SetShowCaption(false);
  Item->SetAlignHorz(ahClient);
  Item->SetAlignVert(avTop);
}

// Opens the viewer for the record's image by field, ID and table. A data set that is not a live
// query is looked up in the table "Images", and one without an "ID" field passes 0. Nothing
// happens when no viewer is registered.
void TfwBaseDBLayout::ImageClick(TObject* Sender) {
  auto* Image = dynamic_cast<TfwDBImage*>(Sender);
  TDataSet* D = DataSet();
  if (Image == nullptr || D == nullptr) return;
  const std::u16string Table = dynamic_cast<TfwLiveQuery*>(D) != nullptr ? LiveTableName() : u"Images";
  TField* ID = D->FindField(u"ID");
  if (IfwImageViewer* Viewer = ImageViewer()) Viewer->ShowImage(Image->ImageFieldName, ID != nullptr ? ID->AsInteger() : 0, Table);
}

// Opens the memo window on the same data set the form edits. A record still being inserted is
// turned away with a message, as it has not been posted yet.
void TfwBaseDBLayout::MemoClick(TObject* Sender) {
  auto* Memo = dynamic_cast<TDBMemoEdit*>(Sender);
  TDataSet* D = DataSet();
  if (Memo == nullptr || D == nullptr) return;
  if (D->State() == dsInsert) {
    ShowTimedMessage(u"Please post record before editing memo field");
    return;
  }
  // Pending edits are posted before the memo window opens, because that window gets this very data
  // set and would otherwise start on a half-edited record.
  if (D->State() == dsEdit) D->Post();
  TfwMemoForm::Global()->ShowMemo(D, Memo->DataField(), false);
}

// Locks the field's editor unless the user's level reaches aSecurityLevel. For level 30, a
// requirement of 20 leaves it editable and 40 locks it. A requirement below 1 locks it for
// everybody, which is how the file name, URL and e-mail methods call it with 0. It never unlocks
// an editor.
void TfwBaseDBLayout::ChangeControlReadOnly(std::u16string_view aFieldName, int32_t aSecurityLevel) {
  if (LayoutUserLevel() >= aSecurityLevel && aSecurityLevel >= 1) return;
  TControl* C = FindControlByFieldName(aFieldName);
  // The data-aware editors keep their switch on the binding; the base handles the plain ones.
  if (auto* Bindable = dynamic_cast<TDBBindable*>(C)) Bindable->Binder().SetReadOnly(true);
  else if (auto* Lookup = dynamic_cast<TfwDBLookup*>(C)) Lookup->SearchableCombo->SetReadOnly(true);
  else if (auto* Clob = dynamic_cast<TfwDBCLOBEditor*>(C)) Clob->SetReadOnly(true);
  else if (auto* Picker = dynamic_cast<TfwDateTimePicker*>(C)) Picker->SetReadOnly(true);
  else if (auto* Html = dynamic_cast<IfwHtmlEditor*>(C)) Html->SetReadOnly(true);
  else TfwBaseLayout::ChangeControlReadOnly(aFieldName);
}

// Swaps the scripts of a lookup already in the form, whether it stands alone or inside a saveable
// panel. An empty script means keep the present one, so this method cannot clear a script. A field
// whose editor is not a lookup is left alone.
void TfwBaseDBLayout::ChangeLookupSQLStr(const std::u16string& aFieldName, const std::u16string& aDisplaySQLStr,
                                         const std::u16string& aListSQLStr) {
  TControl* C = FindControlByFieldName(aFieldName);
  auto* Lookup = dynamic_cast<TfwDBLookup*>(C);
  if (Lookup == nullptr)
    if (auto* Panel = dynamic_cast<TfwSaveablePanel*>(C)) Lookup = dynamic_cast<TfwDBLookup*>(Panel->MainControl);
  if (Lookup == nullptr) return;
  if (!aDisplaySQLStr.empty()) Lookup->SearchableCombo->SQLStr = aDisplaySQLStr;
  if (!aListSQLStr.empty()) Lookup->SearchableCombo->SearchableIDList->SetSQLStr(aListSQLStr);
}

// Takes over the new control in either case: it goes into the field's layout item, or it is freed
// when no item accepts it. After a false result the caller's pointer is no longer valid.
bool TfwBaseDBLayout::Replace(TControl* aControl, const std::u16string& aFieldName) {
  if (SubstituteControl(aControl, aFieldName)) return true;
  aControl->Free();
  return false;
}

// Finds the scripts for a lookup and passes them to the overload below. For "FarmerID" with a
// blank table name, the table becomes "Farmer" and the resources tried are "FarmerLU" and
// "FarmerLUList". A resource name given by the caller is used alone, without the fallback to the
// business object.
void TfwBaseDBLayout::SubstituteBusObjCombo(const std::u16string& aFieldName, const std::u16string& aTableName,
                                            const std::u16string& aLUResStr) {
  std::u16string Table = Trim(aTableName).empty() ? FieldWithoutIDSuffix(aFieldName) : aTableName;
  std::u16string DisplaySQL, ListSQL;
  if (!aLUResStr.empty()) {
    DisplaySQL = ResourceSQL(aLUResStr);
    ListSQL = ResourceSQL(aLUResStr + u"List");
  } else {
    const std::u16string N = FieldWithoutIDSuffix(aFieldName) + u"LU";
    DisplaySQL = ResourceSQL(N);
    ListSQL = ResourceSQL(N + u"List");
    // A table without a business object has no scripts to fall back on: the lookup stays empty.
    if (TfwBusinessObject* BO = DisplaySQL.empty() && !Table.empty() ? BusObjByName(Table) : nullptr) {
      DisplaySQL = BO->DisplayScript();
      // A user without the security level for the table still sees the display text of the linked
      // record, but does not get the object's list to choose from.
      if (BusObjList().UserSecurityLevelOK(Table)) ListSQL = BO->ListScript();
    }
  }
  SubstituteBusObjCombo(aFieldName, Table, DisplaySQL, ListSQL);
}

void TfwBaseDBLayout::SubstituteBusObjCombo(const std::u16string& aFieldName, const std::u16string& aTableName,
                                            const std::u16string& aLUSQLStr, const std::u16string& aListSQLStr) {
  // Checked before the lookup is created, so a wrong field name raises without leaving an unused
  // control behind.
  if (FindItemByFieldName(aFieldName) == nullptr) RaiseNoItem(u"Unable to create DB-Lookup editor for: ", aFieldName);
  auto* Lookup = Make<TfwDBLookup>(ControlOwner(), u"");
  Lookup->SearchableCombo->SQLStr = aLUSQLStr;
  Lookup->SearchableCombo->SearchableIDList->SetSQLStr(aListSQLStr);
  Lookup->SetName(aTableName + aFieldName + u"BOLU");
  Lookup->SearchableCombo->SetText(u"");
  Lookup->SearchableCombo->SetDataField(aFieldName);
  Lookup->SearchableCombo->SetName(aTableName + aFieldName + u"Popup");
  Lookup->SearchableCombo->SetDataSource(Datasource);
  Lookup->SetColor(fwLookupColor);
  Lookup->SearchableCombo->Style().SetColor(fwLookupColor);
  Lookup->SetTableName(aTableName);
  Lookup->SetWidth(170);
  Replace(Lookup, aFieldName);
}

// Makes a lookup that depends on the record chosen in a master lookup. Substitute the master field
// first: its default editor is not a TfwDBLookup, and then the two are not connected. A field
// without a layout item is skipped silently.
void TfwBaseDBLayout::SubstituteDependentLookup(const std::u16string& aFieldName, const std::u16string& aTableName,
                                                const std::u16string& aLUResStr, const std::u16string& aMasterFieldName) {
  if (FindItemByFieldName(aFieldName) == nullptr) return;
  auto* Lookup = Make<TfwDBDependentLookup>(ControlOwner(), aTableName, aLUResStr, aMasterFieldName);
  TControl* Master = FindControlByFieldName(aMasterFieldName);
  // A master wrapped in a saveable panel is found as the panel, so the lookup has to be taken out
  // of it before the cast.
  if (auto* Panel = dynamic_cast<TfwSaveablePanel*>(Master)) Master = Panel->MainControl;
  if (auto* MasterLookup = dynamic_cast<TfwDBLookup*>(Master)) MasterLookup->SearchableCombo->SetDependentControl(Lookup);
  Lookup->SearchableCombo->SetDataField(aFieldName);
  Lookup->SearchableCombo->SetDataSource(Datasource);
  Lookup->SetTableName(aTableName);
  Lookup->SetColor(fwDependentLookupColor);
  Lookup->SearchableCombo->Style().SetColor(fwDependentLookupColor);
  Lookup->SetWidth(170);
  Replace(Lookup, aFieldName);
}

// Here the combo receives its master in the constructor instead of being registered with it. The
// master may be null when the field has no lookup yet, so substitute the master field before this
// one.
void TfwBaseDBLayout::SubstituteDependentTextCombo(const std::u16string& aFieldName, const std::u16string& aLUResStr,
                                                   const std::u16string& aMasterLUFieldName, bool aMultiSelect) {
  if (FindItemByFieldName(aFieldName) == nullptr) return;
  TControl* Master = FindControlByFieldName(aMasterLUFieldName);
  if (auto* Panel = dynamic_cast<TfwSaveablePanel*>(Master)) Master = Panel->MainControl;
  auto* Combo = Make<TfwDBDependentTextCombo>(ControlOwner(), aLUResStr, dynamic_cast<TfwDBLookup*>(Master), aMultiSelect);
  Combo->SetDataField(aFieldName);
  Combo->SetDataSource(Datasource);
  Combo->Style().SetColor(fwDependentLookupColor);
  Combo->SetWidth(170);
  Replace(Combo, aFieldName);
}

// The combo needs the name of a table to work on, and only a live query supplies one; with another
// data set the method raises before it looks for the field.
void TfwBaseDBLayout::SubstituteDistinctCombo(const std::u16string& aFieldName, TfwDistinctType aDistinctType) {
  if (dynamic_cast<TfwLiveQuery*>(DataSet()) == nullptr)
    throw std::runtime_error(Utf16ToUtf8(
        FormatValues(u"Unable to create distinct combo, field: \"%s\"  not linked to LiveQuery: ", aFieldName)));
  if (FindItemByFieldName(aFieldName) == nullptr) RaiseNoItem(u"Unable to find control: ", aFieldName);
  Replace(Make<TfwDBDistinctCombo>(ControlOwner(), Datasource, aFieldName, LiveTableName(), aDistinctType), aFieldName);
}

// The display resource's name is built from table and field: "Groups" with "ParentID" gives
// "GroupsParentLU". GetDBLookup also receives field and data source, so no binding follows here.
void TfwBaseDBLayout::SubstituteParentLookup(const std::u16string& aFieldName, const std::u16string& aTableName) {
  if (FindItemByFieldName(aFieldName) == nullptr) return;
  TfwDBLookup* Lookup =
      TfwDBLookup::GetDBLookup(ControlOwner(), aTableName + FieldWithoutIDSuffix(aFieldName) + u"LU", u"", aFieldName, Datasource);
  Lookup->SetWidth(170);
  Replace(Lookup, aFieldName);
}

// Replaces the editor with a label that shows looked-up text, for values the user may see but not
// change. The label takes the resource's name, not its SQL.
void TfwBaseDBLayout::SubstituteLUROLabel(const std::u16string& aFieldName, const std::u16string& aResStr) {
  if (FindItemByFieldName(aFieldName) == nullptr) RaiseNoItem(u"Unable to create LUROLabel field for: ", aFieldName);
  auto* Label = Make<TfwROLULabel>(ControlOwner(), aResStr);
  Label->SetDataField(aFieldName);
  Label->SetDataSource(Datasource);
  Replace(Label, aFieldName);
}

void TfwBaseDBLayout::SubstituteFileNameCombo(const std::u16string& aFieldName) {
  if (FindItemByFieldName(aFieldName) == nullptr) RaiseNoItem(u"Unable to find control: ", aFieldName);
  Replace(Make<TfwDBFileNameEdit>(ControlOwner(), Datasource, aFieldName), aFieldName);
  // This must follow Replace: ChangeControlReadOnly searches by field name and would otherwise
  // lock the editor that is about to be replaced. Level 0 locks it for users of every level.
  if (TField* F = DataSet() != nullptr ? DataSet()->FindField(aFieldName) : nullptr; F != nullptr && F->ReadOnly())
    ChangeControlReadOnly(aFieldName, 0);
}

void TfwBaseDBLayout::SubstituteURLCombo(const std::u16string& aFieldName) {
  if (FindItemByFieldName(aFieldName) == nullptr) RaiseNoItem(u"Unable to find control: ", aFieldName);
  Replace(Make<TfwDBURLCombo>(ControlOwner(), Datasource, aFieldName), aFieldName);
  if (TField* F = DataSet() != nullptr ? DataSet()->FindField(aFieldName) : nullptr; F != nullptr && F->ReadOnly())
    ChangeControlReadOnly(aFieldName, 0);
}

void TfwBaseDBLayout::SubstituteFromEmailCombo(const std::u16string& aFieldName) {
  if (FindItemByFieldName(aFieldName) == nullptr) RaiseNoItem(u"Unable to find control: ", aFieldName);
  Replace(Make<TfwDBFromEmailEdit>(ControlOwner(), Datasource, aFieldName), aFieldName);
  if (TField* F = DataSet() != nullptr ? DataSet()->FindField(aFieldName) : nullptr; F != nullptr && F->ReadOnly())
    ChangeControlReadOnly(aFieldName, 0);
}

void TfwBaseDBLayout::SubstituteFileList(const std::u16string& aFieldName) {
  if (FindItemByFieldName(aFieldName) == nullptr) RaiseNoItem(u"Unable to find control: ", aFieldName);
  auto* List = Make<TfwDBFileList>(ControlOwner());
  const std::u16string Table = LiveTableName();
  // On a live query the name comes from the table, so "Cases" gives "FileListCases"; otherwise the
  // field name takes its place.
  List->SetName(u"FileList" + (dynamic_cast<TfwLiveQuery*>(DataSet()) != nullptr ? Table : aFieldName));
  List->SetHint(FormatValues(u"shows file names stored in \"%s\" datafield", aFieldName));
  List->SetDataSource(Datasource);
  List->SetDataField(aFieldName);
  List->SetHeight(180);
  Replace(List, aFieldName);
}

void TfwBaseDBLayout::SubstituteTokenEdit(const std::u16string& aFieldName, const std::u16string& aLUResStr,
                                          const std::u16string& aMasterLUFieldName, const std::u16string& aFullListSQLStr) {
  if (FindItemByFieldName(aFieldName) == nullptr) return;
  TControl* Master = FindControlByFieldName(aMasterLUFieldName);
  if (auto* Panel = dynamic_cast<TfwSaveablePanel*>(Master)) Master = Panel->MainControl;
  TfwMasterIDSource Source;
  // The source is asked for the master's ID when it is called, so it follows later choices. It
  // holds a plain pointer, so the master lookup must live as long as the token editor uses it.
  // Without a master lookup the source stays empty.
  if (auto* MasterLookup = dynamic_cast<TfwDBLookup*>(Master)) Source = [MasterLookup] { return MasterLookup->ID(); };
  auto* Tokens = Make<TfwTokenEdit>(ControlOwner(), ResourceSQL(aLUResStr), Source);
  Tokens->SetDataField(aFieldName);
  Tokens->SetDataSource(Datasource);
  if (!aFullListSQLStr.empty()) Tokens->SetFullListSQLStr(aFullListSQLStr);
  Tokens->Style().SetColor(fwTokenEditColor);
  Tokens->SetWidth(170);
  Tokens->SetHeight(45);
  Replace(Tokens, aFieldName);
}

void TfwBaseDBLayout::SubstituteHtmlEditor(const std::u16string& aDataFieldName, int32_t aSecurityLevelEdit, bool) {
  // Three failures end in the same exception: the field has no layout item, the factory returns no
  // editor, or the editor cannot be bound to data. In the last case the editor exists already and
  // is freed before the throw.
  IfwHtmlEditor* Editor = FindItemByFieldName(aDataFieldName) != nullptr ? fwMakeHtmlEditor(fwDBHtmlEditorClass, ControlOwner()) : nullptr;
  auto* Bound = dynamic_cast<IfwDBHtmlEditor*>(Editor);
  if (Bound == nullptr) {
    if (Editor != nullptr) Editor->Control()->Free();
    throw std::runtime_error("Unable to create Viewer / Editor for HTML-formatted content.");
  }
  // The user needs at least the given level to edit: with 40 required, level 39 reads only and
  // level 40 may write.
  Editor->SetReadOnly(LayoutUserLevel() < aSecurityLevelEdit);
  Bound->SetDataSource(Datasource);
  Bound->SetDataField(aDataFieldName);
  Editor->Control()->SetHeight(50);
  Replace(Editor->Control(), aDataFieldName);
}

void TfwBaseDBLayout::SubstitutePercentBar(const std::u16string& aFieldName) {
  if (FindItemByFieldName(aFieldName) == nullptr) throw std::runtime_error("Unable to create Percent Bar");
  auto* Bar = Make<TfwDBProgressBar>(ControlOwner());
  Bar->SetParent(ControlOwner());
  Bar->SetName(u"PercentBar" + aFieldName);
  Bar->SetDataSource(Datasource);
  Bar->SetDataField(aFieldName);
  Bar->SetShowHint(SystemSettings().ApplicationShowHint);
  Bar->SetHint(u" Percentage data for: " + aFieldName);
  Replace(Bar, aFieldName);
}

void TfwBaseDBLayout::SubstituteSpreadSheetControl(const std::u16string& aFieldName) {
  if (FindItemByFieldName(aFieldName) == nullptr) return;
  auto* Sheet = Make<TfwDBSpreadSheet>(this, u"SpreadSheet" + aFieldName);
  Sheet->SetName(u"SpreadSheet" + aFieldName);
  Sheet->SetDataSource(Datasource);
  Sheet->SetDataField(aFieldName);
  Replace(Sheet, aFieldName);
}

void TfwBaseDBLayout::SubstituteSyntaxMemo(const std::u16string& aFieldName) {
  if (FindItemByFieldName(aFieldName) == nullptr) throw std::runtime_error("Unable to create Syntax Memo");
  auto* Editor = Make<TfwDBSyntaxEdit>(ControlOwner(), stSQL);
  Editor->SetName(u"SQLMemo" + aFieldName);
  Editor->SetParent(ControlOwner());
  Editor->SetDataSource(Datasource);
  Editor->SetDataField(aFieldName);
  Editor->SetShowHint(SystemSettings().ApplicationShowHint);
  Editor->SetHint(u" Edit SQL Script data for: " + aFieldName);
  Replace(Editor, aFieldName);
}

// An empty lookup field name means that the data field's own name is used for the lookup too. The
// search restriction is passed on only when given, so the viewer otherwise keeps its own.
void TfwBaseDBLayout::SubstituteIDListViewer(const std::u16string& aDataFieldName, const std::u16string& aTableName,
                                             const std::u16string& aLookupFieldName,
                                             const std::u16string& aSearchListWhereSQL) {
  if (FindItemByFieldName(aDataFieldName) == nullptr) throw std::runtime_error("Unable to create IDList Panel");
  auto* Viewer = Make<TfwIDListViewer>(ControlOwner(), Datasource, aTableName, aDataFieldName,
                                       aLookupFieldName.empty() ? aDataFieldName : aLookupFieldName);
  if (!aSearchListWhereSQL.empty()) Viewer->SetSearchListWhereSQL(aSearchListWhereSQL);
  Viewer->SetHeight(50);
  Replace(Viewer, aDataFieldName);
}

void TfwBaseDBLayout::SubstituteStatusCombo(const std::u16string& aLinkTableName, const std::u16string& aLinkFieldName) {
  if (FindItemByFieldName(aLinkFieldName) == nullptr)
    RaiseNoItem(u"Unable to create StatusCombo field editor for: ", aLinkFieldName);
  auto* Combo = Make<TfwStatusCombo>(ControlOwner(), Datasource, aLinkTableName, aLinkFieldName);
  // The panel that holds the combo goes into the layout, not the bare combo. This is why code that
  // searches for a control by field name has to be ready for a panel.
  Replace(Combo->HolderPanel(), aLinkFieldName);
}

// An empty link table is filled in from the live query's table. With neither a table nor a field
// to work on, the method raises before it creates a control.
void TfwBaseDBLayout::SubstituteTypeCombo(const std::u16string& aDataField, const std::u16string& aLinkTable,
                                          const std::u16string& aSharedField) {
  std::u16string LinkTable = aLinkTable;
  if (LinkTable.empty() && dynamic_cast<TfwLiveQuery*>(DataSet()) != nullptr) LinkTable = LiveTableName();
  if (LinkTable.empty() || (aDataField.empty() && aSharedField.empty()))
    throw std::runtime_error(Utf16ToUtf8(FormatValues(
        u"Unable to create TypeID field editor for: \"%s\", no \"LinkTable\" provided or \"LinkField\" incorrect ...",
        LinkTable)));
  if (FindItemByFieldName(aDataField) == nullptr) RaiseNoItem(u"Unable to create TypeID field editor for: ", aDataField);
  auto* Combo = Make<TfwTypesCombo>(ControlOwner(), Datasource, LinkTable, aDataField, aSharedField);
  Replace(Combo->HolderPanel(), aDataField);
}

void TfwBaseDBLayout::AddDOWCombo(const std::u16string& aFieldName) {
  auto* Combo = Make<TfwDOWCombo>(ControlOwner());
  Combo->SetName(u"DOWCombo" + aFieldName);
  Combo->SetParent(ControlOwner());
  Combo->SetDataSource(Datasource);
  Combo->SetDataField(aFieldName);
  Combo->SetShowHint(SystemSettings().ApplicationShowHint);
  Combo->SetHint(u" Day of week data for: " + aFieldName);
  AddControl(Combo, true, false);
}

// A field without a layout item is skipped silently, unlike in AddColourCombo, which raises.
void TfwBaseDBLayout::AddIconCombo(const std::u16string& aFieldName) {
  if (FindItemByFieldName(aFieldName) == nullptr) return;
  auto* Combo = Make<TfwDBIconsCombo>(ControlOwner());
  // The combo refuses a field before it has its source.
  Combo->SetDataSource(Datasource);
  Combo->SetDataField(aFieldName);
  Replace(Combo, aFieldName);
}

void TfwBaseDBLayout::AddHtmlDBMemo(const std::u16string& aFieldName) {
  if (FindItemByFieldName(aFieldName) == nullptr) RaiseNoItem(u"Unable to find control: ", aFieldName);
  auto* Memo = Make<TfwDBHtMemo>(ControlOwner());
  Replace(Memo, aFieldName);
  Memo->SetDataField(aFieldName);
  Memo->SetDataSource(Datasource);
}

// The flag can only lock the editor; passing false leaves its own state unchanged.
void TfwBaseDBLayout::AddColourCombo(const std::u16string& aFieldName, bool aReadOnly) {
  if (FindItemByFieldName(aFieldName) == nullptr) RaiseNoItem(u"Unable to find control: ", aFieldName);
  auto* Edit = Make<TfwColourEdit>(this);
  Edit->SetDataSource(Datasource);
  Edit->SetDataField(aFieldName);
  if (aReadOnly) Edit->SetReadOnly(true);
  Replace(Edit, aFieldName);
}

TfwGroupSelector* TfwBaseDBLayout::AddGroupSelector(const std::u16string& aFieldName, const std::u16string&, TDataSet*) {
  if (FindItemByFieldName(aFieldName) == nullptr) RaiseNoItem(u"Unable to find control: ", aFieldName);
  ShowMessage(u"Unfinished \"AddGroupSelector\" method called in error");
  auto* Selector = Make<TfwGroupSelector>(this);
  Selector->Font().SetSize(SystemSettings().GUIFontSize);
  Selector->SetDataSource(Datasource);
  Selector->SetDataField(aFieldName);
  Replace(Selector, aFieldName);
  return Selector;
}

// Adds a new item at the root instead of replacing a field's editor. On a live query "Notes" with
// the field "LinkTable", the item is named "ItemLinkTableLabelLookUpNotesLinkTable"; on other data
// sets the name has no suffix.
void TfwBaseDBLayout::AddLinkTableCombo(bool aAddViewButton, const std::u16string& aTableFieldName,
                                        const std::u16string& aIDFieldName) {
  auto* Combo = Make<TfwLinkTableCombo>(ControlOwner(), aAddViewButton, aTableFieldName, aIDFieldName);
  Combo->SetDataSource(Datasource);
  TfwSaveablePanel* Panel = Combo->HolderPanel();
  const bool Live = dynamic_cast<TfwLiveQuery*>(DataSet()) != nullptr;
  TLayoutItem* Item = Root()->CreateItem(
      Panel, u"ItemLinkTableLabelLookUp" + (Live ? LiveTableName() + aTableFieldName : std::u16string()));
  Item->SetCaption(u"Link Record");
  Item->SetShowCaption(true);
  // The count is read after the new item was created, so with four items before, the tag is
  // normally 6.
  Panel->SetTag(Root()->Count() + 1);
  Item->SetAlignHorz(ahClient);
}

// The resource name serves twice: stripped by RemoveSpacesCommasStops as the name for settings,
// and unchanged to find the SQL. The detail panel follows the master's "ID" field.
void TfwBaseDBLayout::AddROLayout(const std::u16string& aResStr) {
  AddROLayout(FrameworkFunctions()->RemoveSpacesCommasStops(aResStr), ResourceSQL(aResStr), u"ID");
}

// Docks a read-only detail panel with a splitter at the bottom of the window. aControlFieldName
// names the field of this form's data set whose value is put into aSQLStr.
void TfwBaseDBLayout::AddROLayout(const std::u16string& aName, const std::u16string& aSQLStr,
                                  const std::u16string& aControlFieldName) {
  TWinControl* Host = ControlOwner();
  auto* RO = Make<TfwReadOnlyDBLayout>(Host, aName, aSQLStr, u"ID");
  RO->SetMasterDatasource(Datasource);
  RO->SetDataField(aControlFieldName);
  auto* Splitter = Make<TSplitter>(Host);
  Splitter->SetAlign(alBottom);
  Splitter->SetParent(Host);
  RO->SetParent(Host);
  RO->SetAlign(alBottom);
  RO->SetHeight(100);
  // In a host 600 high the splitter goes to 450, while the panel, still 100 high at the bottom
  // edge, starts at 500. The splitter is thus placed above it before the panel grows to its final
  // 200.
  Splitter->SetTop(Host->Height() - 150);
  RO->SetHeight(200);
  TDataSet* D = DataSet();
  TField* ID = D != nullptr && D->Active() ? D->FindField(u"ID") : nullptr;
  // The first load is asked for explicitly, because binding the master only installs the handler
  // for later changes. A closed data set or a missing "ID" field gives 0.
  RO->SetID(ID != nullptr ? ID->AsInteger() : 0);
  RO->SetTag(100);
  // The splitter has to lie above the panel to resize it. If the alignment put them the other way
  // round, the panel is moved to just below the splitter's top and aligned again.
  if (RO->Top() < Splitter->Top()) {
    RO->SetTop(Splitter->Top() + 12);
    RO->SetAlign(alBottom);
  }
}

// Adds a list viewer that fills the free space in both directions and follows the form's "ID"
// field. Without a linked table name the viewer keeps its own setting.
void TfwBaseDBLayout::AddROViewer(const std::u16string&, const std::u16string& aResStr,
                                  const std::u16string& aLinkedBOTableName) {
  auto* Viewer = Make<TfwHtListView>(this, aResStr);
  TLayoutItem* Item = Root()->CreateItem(Viewer, u"Item" + Viewer->Name());
  Item->SetShowCaption(false);
  Item->SetTag(100);
  Item->SetSizeableHorz(true);
  Item->SetSizeableVert(true);
  Item->SetAlignHorz(ahClient);
  Item->SetAlignVert(avClient);
  Viewer->SetDataSource(Datasource);
  if (!aLinkedBOTableName.empty()) Viewer->SetTableName(aLinkedBOTableName);
  Viewer->SetDataField(u"ID");
}

// There is a single threshold, so the same value is passed for both bounds. Attach takes the high
// colour before the low one, the reverse of this method's parameters. A field whose control is
// missing or has no window gets no format.
void TfwBaseDBLayout::AddConditionalFormatAboveValue(const std::u16string& aFieldName, double aValue, TColor aLowColor,
                                                     TColor aHighColor) {
  if (auto* C = dynamic_cast<TWinControl*>(FindControlByFieldName(aFieldName)))
    TfwcxConditionalFormat::Attach(C, aHighColor, aLowColor, Variant::FromDouble(aValue), Variant::FromDouble(aValue),
                                   cftAbove);
}

// Bounds and colours go to Attach with the high one first, the reverse of this method's
// parameters; keep that order when changing the call. As above, a field without a windowed control
// is skipped.
void TfwBaseDBLayout::AddConditionalFormatRange(const std::u16string& aFieldName, double aLowValue, double aHighValue,
                                                TColor aLowColor, TColor aHighColor) {
  if (auto* C = dynamic_cast<TWinControl*>(FindControlByFieldName(aFieldName)))
    TfwcxConditionalFormat::Attach(C, aHighColor, aLowColor, Variant::FromDouble(aHighValue),
                                   Variant::FromDouble(aLowValue), cftOutside);
}

void TfwBaseDBLayout::AddConditionalFormatRedLessThanZero(const std::u16string& aFieldName) {
  if (auto* C = dynamic_cast<TWinControl*>(FindControlByFieldName(aFieldName))) TfwcxConditionalFormat::Attach(C);
}

// ---- TfwReadOnlyDBLayout ----

TfwReadOnlyDBLayout::TfwReadOnlyDBLayout(TComponent* aOwner, const std::u16string& aIniName, const std::u16string& aSQLStr,
                                         const std::u16string& aDataField)
    : TPanel(aOwner) {
  // Form and grid fill the same panel and share one query, so both always stand on the same rows;
  // SetID decides which of them is seen. The constructor only stores the SQL, and the query first
  // runs when SetID is called.
  Layout = Make<TfwBaseDBLayout>(this, aIniName + u"Layout");
  Layout->SetParent(this);
  Layout->SetAlign(alClient);
  Grid = Make<TfwDataGrid>(this);
  Grid->SetParent(this);
  Grid->View().SetColumnAutoWidth(true);
  Grid->View().SetCellAutoHeight(true);
  Grid->Toolbar().SetVisible(false);
  Dataset = Make<TfwQuery>(this);
  // A unique part is added to the name so that several of these panels can exist side by side.
  Dataset->SetName(ClassName() + Name() + FrameworkFunctions()->GetUniqueName());
  Dataset->SetReadOnly(true);
  Layout->Datasource->SetDataSet(Dataset);
  Grid->SetQ(Dataset);
  SetAlign(alClient);
  FSQLStr = aSQLStr;
  // Creates the link to the master field by name only. It has no source until SetMasterDatasource
  // is called.
  SetDataField(aDataField);
}

// The handler is removed before the link is destroyed, so a notification during the teardown
// cannot call MasterDataChange on an object that is going away.
TfwReadOnlyDBLayout::~TfwReadOnlyDBLayout() {
  if (FDataLink != nullptr) FDataLink->OnDataChange = nullptr;
  FDataLink.reset();
}

TfwSettingsIni& TfwReadOnlyDBLayout::Ini() { return Layout->Ini(); }
// Ownership of the settings store passes to the inner layout, which is also where Ini reads it
// from.
void TfwReadOnlyDBLayout::SetIni(std::unique_ptr<TfwSettingsIni> Value) { Layout->SetIni(std::move(Value)); }

// The items must exist before the saved arrangement is applied to them, so they are created here
// if SetID has not led to it yet.
void TfwReadOnlyDBLayout::LoadSettings() {
  if (!Layout->DefaultLayoutItemsCreated) Layout->CreateDefaultLayoutItems();
  Layout->LoadSettings();
}

void TfwReadOnlyDBLayout::SaveSettings() { Layout->SaveSettings(); }

// Closes the query but keeps the SQL and the last ID; the next SetID runs the query again. Closing
// twice does no harm.
void TfwReadOnlyDBLayout::Clear() {
  if (Dataset->Active()) Dataset->Close();
}

// Created at first use, which is already in the constructor through SetDataField. Code that uses
// FDataLink directly relies on one of the setters having run before.
TFieldDataLink& TfwReadOnlyDBLayout::DataLink() {
  if (FDataLink == nullptr) {
    FDataLink = std::make_unique<TFieldDataLink>();
    FDataLink->SetControl(this);
  }
  return *FDataLink;
}

const std::u16string& TfwReadOnlyDBLayout::DataField() const {
  // The method returns a reference, so the empty answer needs a string that outlives the call.
  static const std::u16string None;
  return FDataLink != nullptr ? FDataLink->FieldName() : None;
}

void TfwReadOnlyDBLayout::SetDataField(const std::u16string& Value) { DataLink().SetFieldName(Value); }

TDataSource* TfwReadOnlyDBLayout::MasterDatasource() const {
  return FDataLink != nullptr ? FDataLink->DataSource() : nullptr;
}

void TfwReadOnlyDBLayout::SetMasterDatasource(TDataSource* Value) {
  DataLink().SetDataSource(Value);
  // At the first binding the handler is installed after the source, so the binding itself does not
  // run the query; AddROLayout therefore calls SetID afterwards.
  FDataLink->OnDataChange = [this] { MasterDataChange(); };
}

// Runs at each data change the link reports and reloads the details, even if the ID is the same. A
// null field loads ID 0, while a link that has found no field leaves the present rows in place.
void TfwReadOnlyDBLayout::MasterDataChange() {
  if (TField* F = FDataLink->Field()) SetID(F->IsNull() ? 0 : F->AsInteger());
}

// Puts the ID into the SQL, reruns the query and picks the view by the number of rows. With 7,
// "WHERE OrderID = %d" becomes "WHERE OrderID = 7". No row or one row shows the form, and two or
// more show the grid.
void TfwReadOnlyDBLayout::SetID(int32_t Value) {
  FID = Value;
  // The identity fills "%d" and the positional "%0:d" alike.
  Dataset->RefreshData(ReplaceAllStr(FormatValues(FSQLStr, Value), u"%0:d", IntToStr(Value), false));
  const int32_t Rows = Dataset->Active() ? Dataset->RecordCount() : 0;
  Layout->SetVisible(Rows < 2);
  Grid->SetVisible(Rows > 1);
  if (Rows > 1) Grid->EnsureColumns();
  // The form's items are built from the fields of the open query, so this waits until the query is
  // active and the form is first needed. Later IDs reuse the same items.
  if (Dataset->Active() && Layout->Visible() && !Layout->DefaultLayoutItemsCreated) LoadSettings();
}

// ---- TfwDBLayout ----

namespace {
// Works out the settings name before the layout object exists, because the base constructor
// already needs it. A live query's table name takes precedence over aIniName, so layouts on the
// same table get the same name; aIniName counts only for other data sets or none.
std::u16string DBLayoutName(TDataSet* aDataset, const std::u16string& aIniName) {
  auto* Live = dynamic_cast<TfwLiveQuery*>(aDataset);
  return Live != nullptr ? FrameworkFunctions()->RemoveSpacesCommasStops(Live->TableName()) : aIniName;
}
}  // namespace

TfwDBLayout::TfwDBLayout(TComponent* aOwner, TDataSet* aDataset, const std::u16string& aIniName)
    : TfwBaseDBLayout(aOwner, DBLayoutName(aDataset, aIniName)) {
  // The base constructor has already created Datasource, so the data set can be attached here.
  // With a null data set the source stays empty and must be given one before LoadSettings.
  if (aDataset != nullptr) Datasource->SetDataSet(aDataset);
}

// Builds the default items first if nobody has done so, since the base class arranges items that
// already exist. The flag keeps a second call from adding them again.
void TfwDBLayout::LoadSettings() {
  if (!DefaultLayoutItemsCreated) CreateDefaultLayoutItems();
  TfwBaseDBLayout::LoadSettings();
}

}  // namespace kvr
