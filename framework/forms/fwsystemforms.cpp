/*
 * Registers and implements the edit windows of the framework's own tables, each adapting a generic
 * window to one table. RegisterSystemFormClasses ties a class name to a factory, and the factory
 * decides at creation time between the adapted window and a plain one. Once built, a window sets
 * up its size, actions and menus in AfterCreate, swaps editors into its layout in
 * LoadCustomControlsAndRTTIMethods, and renews row-dependent captions in LoadItems. Each override
 * runs the inherited step first, because the later lines work on what that step prepared. The
 * business object and its dataset are the state these steps share.
 */
#include "framework/forms/fwsystemforms.h"

#include "engine/components/kvrcompliterals.h"
#include "framework/controls/fwdblookup.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsqlbutton.h"
#include "framework/controls/fwtextcombos.h"
#include "framework/controls/fwvaluecombos.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwconstraints.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwbolayoutvocab.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwresourcesq.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidbctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uitoolbar.h"

#include <utility>

namespace kvr {

namespace {

// The current row's text of aField in the window's record; empty without the field.
std::u16string SystemFormRowText(TfwBusinessObject* aBO, std::u16string_view aField) {
  TField* Field = aBO != nullptr ? aBO->FindField(aField) : nullptr;
  return Field != nullptr ? Field->AsString() : std::u16string();
}

// One child list offered for a business object: the action's text and the system table whose rows
// it shows.
struct TSystemFormLinkedList {
  const char16_t* Caption;
  const char16_t* Table;
};
// AfterCreate makes one action per entry, and LinkedListClick finds the entry again by comparing
// captions. The captions must therefore stay distinct, and a new entry needs no further code as
// long as its table has a business object.
constexpr TSystemFormLinkedList SystemFormLinkedLists[] = {
    {u"Searches linked to this BusinessObject", u"Searches"},
    {u"Resources linked to this BusinessObject", u"Resources"},
    {u"Status Records linked to this BusinessObject", u"Status"},
    {u"Types Records linked to this BusinessObject", u"Types"},
};

// Fields of a BusinessObjects row that hold SQL; LoadCustomControlsAndRTTIMethods gives each a
// syntax editor where the database character set allows it.
constexpr const char16_t* SystemFormScriptFields[] = {u"ViewScript", u"DisplayScript", u"ListScript", u"DiaryScript",
                                                      u"SummaryScript"};

// Yields null without a business object or when its dataset is of another class, so the menu
// handlers test the result and do nothing in that case.
TResourcesQ* SystemFormResourcesQuery(TfwBusinessObject* aBO) {
  return aBO != nullptr ? dynamic_cast<TResourcesQ*>(aBO->Dataset()) : nullptr;
}

}  // namespace

// ---- TEditHistoryFF ----

void TEditHistoryFF::DoShow() {
  TfwLinkTableForm::DoShow();
  // The buttons are removed after the inherited call, and the pointers are cleared so that showing
  // the window again does not free them twice.
  if (tbDelete != nullptr) {
    tbDelete->Free();
    tbDelete = nullptr;
  }
  if (tbNew != nullptr) {
    tbNew->Free();
    tbNew = nullptr;
  }
}

void TEditHistoryFF::LoadCustomControlsAndRTTIMethods() {
  // The flag is read before the inherited call, so First tells the state on entry whatever that
  // call does to it. Editors are substituted on the first pass only; the same pattern recurs in
  // the windows below.
  const bool First = !RTTIMethodsLoaded;
  TfwLinkTableForm::LoadCustomControlsAndRTTIMethods();
  if (!First || DataLayout == nullptr) return;
  DataLayout->ChangeFontBold(u"ChangeType");
  DataLayout->SubstituteBusObjCombo(u"StatusID", u"", u"");
  // Level 0: read-only for every user.
  DataLayout->ChangeControlReadOnly(u"StatusID", 0);
  // The search must follow the substitution above, since it looks for the lookup that now stands
  // at StatusID. The colour goes to both the lookup and its inner combo; a control of another
  // class is left as it is.
  if (auto* Lookup = dynamic_cast<TfwDBLookup*>(DataLayout->FindControlByFieldName(u"StatusID"))) {
    Lookup->SetColor(fwEditHistoryStatusColor);
    Lookup->SearchableCombo->Style().SetColor(fwEditHistoryStatusColor);
  }
}

// ---- TFileNotesFF ----

void TFileNotesFF::LoadCustomControlsAndRTTIMethods() {
  const bool First = !RTTIMethodsLoaded;
  TfwLinkTableForm::LoadCustomControlsAndRTTIMethods();
  if (First && DataLayout != nullptr) DataLayout->SubstituteFileNameCombo(u"FileName");
}

// ---- TImagesFF ----

void TImagesFF::LoadItems() {
  TfwLinkTableForm::LoadItems();
  std::u16string Table;
  int32_t ID = 0;
  TField* LinkTableField = BusinessObject != nullptr ? BusinessObject->FindField(u"LinkTable") : nullptr;
  TField* LinkIDField = BusinessObject != nullptr ? BusinessObject->FindField(u"LinkID") : nullptr;
  // Both fields are needed, otherwise table and ID could come from different sources. When neither
  // the row nor a link-table query supplies them, the caption is built with an empty table name
  // and 0.
  if (LinkTableField != nullptr && LinkIDField != nullptr) {
    // The shown row's own link: the query's members only describe the last linked insert.
    Table = LinkTableField->AsString();
    ID = LinkIDField->AsInteger();
  } else if (auto* Q = BusinessObject != nullptr ? dynamic_cast<TfwLinkTableQ*>(BusinessObject->Dataset()) : nullptr) {
    Table = Q->LinkTable();
    ID = Q->LinkID;
  }
  // With Table "People" and ID 42 the caption starts "Image data for the People table. Record ID:
  // 42."
  SetCaption(FormatValues(SfwImagesCaption, Table, ID));
}

// ---- TBusinessObjectsFF ----

void TBusinessObjectsFF::AfterCreate() {
  TfwFrameworkForm::AfterCreate();
  for (const TSystemFormLinkedList& List : SystemFormLinkedLists) {
    // The business object is needed here just for its icon: without one the action is still added,
    // with image index -1.
    TfwBusinessObject* Named = BusObjByName(List.Table);
    TfwAction* Action = BusinessObject->AddAction(List.Caption, [this](TObject* S) { LinkedListClick(S); },
                                                  atChildGrid, atRecord, 0, Named != nullptr ? Named->ImageIndex() : -1);
    Action->LinkTable = List.Table;
  }
}

void TBusinessObjectsFF::LoadCustomControlsAndRTTIMethods() {
  const bool First = !RTTIMethodsLoaded;
  TfwFrameworkForm::LoadCustomControlsAndRTTIMethods();
  if (!First || DataLayout == nullptr) return;
  DataLayout->AddIconCombo(u"Icon");
  // The SQL editors hold 1-byte text only; a Unicode database keeps the plain memos.
  if (DBObject()->CharacterSet() == 1) return;
  for (const char16_t* Field : SystemFormScriptFields) DataLayout->SubstituteSyntaxMemo(Field);
}

void TBusinessObjectsFF::LinkedListClick(TObject* Sender) {
  std::u16string Caption;
  // The click may come from the action's own control or from a menu item. A menu caption can carry
  // hot-key markers, which are stripped because the captions in the table have none and the
  // comparison below is exact.
  if (TfwAction* Action = BusinessObject->ActionsList()->ActionOf(Sender))
    Caption = Action->Caption();
  else if (auto* Item = dynamic_cast<TMenuItem*>(Sender))
    Caption = RemoveHotKeyMarkers(Item->Caption());
  // For the row with ID 7 the condition selects the rows whose LinkTable equals the Name stored in
  // BusinessObjects row 7.
  const std::u16string Condition = FormatValues(fwLinkedToBusinessObjectCondition, BusinessObject->ID());
  for (const TSystemFormLinkedList& List : SystemFormLinkedLists) {
    if (Caption != List.Caption) continue;
    TfwBusinessObject* Child = BusObjByName(List.Table);
    if (Child == nullptr) return;
    // Formatting happens in two stages: the ID went into the condition above, and the finished
    // condition now fills the placeholder in the child table's view script. A view script used
    // here must therefore keep a place for its WHERE clause.
    ShowChildGrid(u"BusinessObjects", List.Table, FormatValues(Child->GetViewScript(), Condition));
    return;
  }
}

// ---- TRegionsFF ----

void TRegionsFF::AfterCreate() {
  TfwFrameworkForm::AfterCreate();
  SetHeight(450);
  SetWidth(350);
  TfwLiveQuery* Query = BusinessObject->Dataset();
  // Without a query there is nothing to guard, and the size set above still applies.
  if (Query == nullptr) return;
  // Ahead of the query's own rules, so that a rule turning a self-parent into 0 cannot hide the mistake.
  TDataSetNotifyEvent Previous = std::move(Query->BeforePost);
  // The closure owns the earlier handler and holds no reference to the window. If
  // RegionsBeforePost throws, the earlier handler is not reached; if there was none, the check
  // runs alone.
  Query->BeforePost = [Previous = std::move(Previous)](TDataSet& DataSet) {
    RegionsBeforePost(DataSet);
    if (Previous) Previous(DataSet);
  };
}

void TRegionsFF::RegionsBeforePost(TDataSet& DataSet) {
  TField* Parent = DataSet.FindField(u"ParentID");
  TField* ID = DataSet.FindField(u"ID");
  // Rows with an ID of 1 or less and rows without a parent pass unchecked. For example, ID 5 with
  // ParentID 5 is refused below, while ID 1 with ParentID 1 or ID 5 with a null ParentID is
  // accepted.
  if (Parent == nullptr || ID == nullptr || ID->AsInteger() <= 1 || Parent->IsNull()) return;
  if (Parent->AsInteger() == ID->AsInteger()) throw EfwDBError(std::u16string(SfwRegionParentIsSelf));
}

// ---- TResourcesFF ----

void TResourcesFF::AfterCreate() {
  TfwFrameworkForm::AfterCreate();
  SQLToolbutton = TSQLToolButton::Create(BusinessObject->Dataset(), MainToolbar, u"SQLStr");
  TfwPopupMenu* Menu = SQLToolbutton->Menu();
  Menu->AddSpacer();
  // The item starts with neither caption nor handler; SQLMenuPopup supplies both each time the
  // menu opens, according to the current record.
  miExecuteReportDashboard = Menu->AddItem(u"", nullptr, u"", -1, true);
  Menu->AddItem(std::u16string(SfwRefreshResourcesItem),
                [this](TObject* S) {
                  if (TResourcesQ* Q = SystemFormResourcesQuery(BusinessObject)) Q->RefreshResourcesClick(S);
                },
                u"When you have updated Resources, click here to synchronize the App with your changes", 48, true);
  // The user level is compared once, while the window is being created, so a later change of level
  // does not add or remove the item in an open window.
  if (TfwBusinessObject::UserSecurityLevel() >= fwReverseEngineerResourceLevel) {
    Menu->AddSpacer();
    Menu->AddItem(std::u16string(SfwReverseEngineerResourceItem),
                  [this](TObject* S) {
                    if (TResourcesQ* Q = SystemFormResourcesQuery(BusinessObject)) Q->ReverseEngineerResourceClick(S);
                  },
                  u"", 32, true);
  }
  // Assigned last, when the items that the handler changes already exist.
  Menu->OnPopup = [this](TObject* S) { SQLMenuPopup(S); };
}

void TResourcesFF::LoadCustomControlsAndRTTIMethods() {
  const bool First = !RTTIMethodsLoaded;
  TfwFrameworkForm::LoadCustomControlsAndRTTIMethods();
  if (First && DataLayout != nullptr) DataLayout->SubstituteBusObjLinkTableCombo(u"TargetTable");
}

void TResourcesFF::SQLMenuPopup(TObject*) {
  if (SQLToolbutton == nullptr) return;
  // This handler replaced the button's own: its items still follow the field's text.
  SQLToolbutton->UpdateMenuItems();
  if (miExecuteReportDashboard == nullptr) return;
  // A record without a positive ID, such as one not yet stored, is not looked up and counts as
  // having no resource.
  const int32_t ID = BusinessObject->ID();
  TfwResource* Resource = ID > 0 ? ResByID(ID) : nullptr;
  miExecuteReportDashboard->SetVisible(Resource != nullptr && Resource->Populated);
  // The hidden item keeps the caption and handler of the previous record; they are replaced before
  // it is shown again.
  if (Resource == nullptr || !Resource->Populated) return;
  const std::u16string Component = Resource->Component;
  // A script action is tested through its resource object, while any other component is executed
  // through the resources query. With Component "TReport" the item reads "Show TReport".
  if (Component != SfwScriptActionComponent) {
    miExecuteReportDashboard->SetCaption(u"Show " + Component);
    miExecuteReportDashboard->SetImageIndex(30);
    miExecuteReportDashboard->OnClick = [this](TObject* S) {
      if (TResourcesQ* Q = SystemFormResourcesQuery(BusinessObject)) Q->ExecuteResourceClick(S);
    };
  } else {
    miExecuteReportDashboard->SetCaption(u"Test " + Component);
    miExecuteReportDashboard->SetImageIndex(195);
    // The handler keeps the ID by value instead of the Resource pointer, so the resource is looked
    // up again at the moment of the click.
    miExecuteReportDashboard->OnClick = [ID](TObject* S) { ResByID(ID)->TestScriptClick(S); };
  }
}

// ---- TStatusFF ----

void TStatusFF::AfterCreate() {
  TfwFrameworkForm::AfterCreate();
  SetHeight(280);
  SetWidth(280);
}

std::u16string TStatusFF::CaptionTable() const {
  // A table set by the caller wins over the row, so the caption then stays the same from record to
  // record.
  return LinkTable.empty() ? SystemFormRowText(BusinessObject, u"LinkTable") : LinkTable;
}

void TStatusFF::LoadCustomControlsAndRTTIMethods() {
  TfwFrameworkForm::LoadCustomControlsAndRTTIMethods();
  SetCaption(FormatValues(SfwStatusCaption, CaptionTable()));
}

void TStatusFF::LoadItems() {
  TfwFrameworkForm::LoadItems();
  // Before the custom controls are loaded the caption is left alone, as
  // LoadCustomControlsAndRTTIMethods sets it itself. Afterwards each load of items renews it for
  // the row now shown.
  if (RTTIMethodsLoaded) SetCaption(FormatValues(SfwStatusCaption, CaptionTable()));
}

// ---- TTypesFF ----

void TTypesFF::AfterCreate() {
  TfwFrameworkForm::AfterCreate();
  SetHeight(280);
  SetWidth(280);
}

void TTypesFF::LoadCustomControlsAndRTTIMethods() {
  const bool First = !RTTIMethodsLoaded;
  TfwFrameworkForm::LoadCustomControlsAndRTTIMethods();
  if (!First || DataLayout == nullptr) return;
  // The combo starts with the constraints of all tables that point at Types;
  // LinkFieldComboResetSQL later narrows the list to the row's own LinkTable.
  LinkFieldCombo = Make<TfwDBSearchableTextCombo>(this, std::u16string(fwTypesConstraintsSQL), true);
  LinkFieldCombo->SetDataSource(DataLayout->Datasource);
  LinkFieldCombo->SetDataField(u"LinkField");
  LinkFieldCombo->Style().SetColor(fwTypesLinkFieldColor);
  LinkFieldCombo->OnResetSQL = [this](TObject* S) { LinkFieldComboResetSQL(S); };
  // Without a LinkField item in the layout to replace, the new combo has no place in the window.
  // It is freed and the member cleared, which LinkFieldComboResetSQL relies on.
  if (!DataLayout->SubstituteControl(LinkFieldCombo, u"LinkField")) {
    LinkFieldCombo->Free();
    LinkFieldCombo = nullptr;
  }
}

void TTypesFF::LinkFieldComboResetSQL(TObject*) {
  if (LinkFieldCombo == nullptr) return;
  // The row's text goes in as a literal: its quotes doubled, never as SQL.
  const std::u16string Quoted = TKVRSQLLiterals::QuotedSQLStr(SystemFormRowText(BusinessObject, u"LinkTable"));
  // The SQL pattern has its own quotes around each placeholder, so the outer pair is cut off and
  // the doubled inner ones stay. O'Neil is quoted as 'O''Neil' and goes in as O''Neil; an empty
  // text is quoted as two characters and leaves nothing.
  const std::u16string Inner = Quoted.substr(1, Quoted.size() - 2);
  LinkFieldCombo->SQLStr = FormatValues(fwTypesLinkFieldsSQL, Inner, Inner);
  // The combo and its drop-down list each hold the statement, so both are given the new one before
  // the list is read again.
  LinkFieldCombo->SearchableIDList->SetSQLStr(LinkFieldCombo->SQLStr);
  LinkFieldCombo->SearchableIDList->Refresh(true);
}

// ---- THelpItemsFF ----

void THelpItemsFF::LoadCustomControlsAndRTTIMethods() {
  const bool First = !RTTIMethodsLoaded;
  TfwFrameworkForm::LoadCustomControlsAndRTTIMethods();
  if (!First || DataLayout == nullptr) return;
  // Both branches yield the common base type, so the setup below serves either combo.
  CodeClassNameCombo = FrameworkServices().ProgramProfile() == ppBrisaSys
                           ? Make<TDBComboBox>(this)
                           : static_cast<TDBComboBox*>(Make<TfwSimpleDBCombo>(this));
  CodeClassNameCombo->SetParent(this);
  CodeClassNameCombo->SetDataSource(DataLayout->Datasource);
  CodeClassNameCombo->SetDataField(u"CodeClassName");
  TStringList Names;
  // The setting is one comma-separated text. It is split first and sorted afterwards, so the
  // drop-down is in order however the setting was written.
  Names.SetCommaText(SystemSettingsObject().HelpContextClassNames);
  Names.Sort();
  CodeClassNameCombo->Items().Assign(&Names);
  CodeClassNameCombo->SetDropDownCount(20);
  CodeClassNameCombo->SetColor(fwHelpClassNameColor);
  // As with the Types combo, a control that finds no place in the layout is freed and its member
  // goes back to null.
  if (!DataLayout->SubstituteControl(CodeClassNameCombo, u"CodeClassName")) {
    CodeClassNameCombo->Free();
    CodeClassNameCombo = nullptr;
  }
}

// ---- TLinksFF ----

void TLinksFF::LoadCustomControlsAndRTTIMethods() {
  const bool First = !RTTIMethodsLoaded;
  TfwFrameworkForm::LoadCustomControlsAndRTTIMethods();
  if (!First || DataLayout == nullptr) return;
  // The raw table and ID fields are hidden because each pair is edited through one combined combo,
  // added below for the start and the end of the link.
  for (const char16_t* Field : {u"StartTable", u"StartID", u"EndTable", u"EndID"}) DataLayout->HideItemByFieldName(Field);
  DataLayout->AddLinkTableCombo(true, u"StartTable", u"StartID");
  DataLayout->AddLinkTableCombo(true, u"EndTable", u"EndID");
}

void TLinksFF::LoadItems() {
  TfwFrameworkForm::LoadItems();
  // A link from People to Regions reads "Data linking People and Regions tables."; a missing field
  // leaves its name empty.
  SetCaption(FormatValues(SfwLinksCaption, SystemFormRowText(BusinessObject, u"StartTable"),
                          SystemFormRowText(BusinessObject, u"EndTable")));
}

// ---- Registration ----

namespace {

// Under ZTICOSys a system table opens in the window a table without a class of its own gets.
template <class F>
void RegisterSystemFormClass(std::u16string_view aTableName) {
  // The name built here is the one each class returns from ClassName, so for "Regions" it is
  // TRegionsFF. Table name and class must be changed together.
  const std::u16string Name = FormatValues(fwEditFormClassPattern, aTableName);
  RegisterClass(Name, [](TComponent* aOwner) -> std::unique_ptr<TComponent> {
    // The profile is read inside the factory, not at registration, so registering may come before
    // the profile is settled.
    if (FrameworkServices().ProgramProfile() == ppZTICOSys) {
      TfwBusinessObject& BO = EditFormBusinessObject(aOwner);
      const bool LinkTable = dynamic_cast<TfwLinkTableQ*>(BO.Dataset()) != nullptr;
      // The kind of dataset chooses the plain window. If that plain class is not registered,
      // control falls through to the adapted window F.
      if (auto Plain = FindClass(LinkTable ? fwLinkTableFormClass : fwFrameworkFormClass)) return Plain->Factory(aOwner);
    }
    return std::make_unique<F>(aOwner);
  });
  // Known to the record commands as a window class that declares none.
  RegisterRecordClass(FormatValues(u"uFrameworkForms.%s", Name));
}

}  // namespace

void RegisterSystemFormClasses() {
  // The template argument and the table name are paired by hand; nothing at compile time checks
  // that they belong together.
  RegisterSystemFormClass<TEditHistoryFF>(u"EditHistory");
  RegisterSystemFormClass<TFileNotesFF>(u"FileNotes");
  RegisterSystemFormClass<TImagesFF>(u"Images");
  RegisterSystemFormClass<TBusinessObjectsFF>(u"BusinessObjects");
  RegisterSystemFormClass<TConfigurationSettingsFF>(u"ConfigurationSettings");
  RegisterSystemFormClass<TRegionsFF>(u"Regions");
  RegisterSystemFormClass<TResourcesFF>(u"Resources");
  RegisterSystemFormClass<TSearchesFF>(u"Searches");
  RegisterSystemFormClass<TStatusFF>(u"Status");
  RegisterSystemFormClass<TTypesFF>(u"Types");
  RegisterSystemFormClass<THelpItemsFF>(u"HelpItems");
  RegisterSystemFormClass<TLinksFF>(u"Links");
}

}  // namespace kvr
