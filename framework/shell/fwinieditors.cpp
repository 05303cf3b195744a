/*
 * Turns INI text into editable windows and back into text. The settings form parses its text once,
 * builds one record per key that ties section, key, loaded value and editor together, and later
 * writes the text from those records. EditIniTextInSettingsForm wraps that form in a modal call,
 * and the system settings are edited through it. The static tree form keeps a record behind each
 * tree node: the panel is filled from the focused node, the toolbar handlers carry the panel's
 * values to nodes, and SaveClick turns the nodes into the kept text. There the enabled state of
 * Save serves as the mark of unsaved work.
 */
#include "framework/shell/fwinieditors.h"

#include "framework/controls/fwsqlfedtree.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwmemini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwlayouts.h"
#include "framework/shell/fwpropertiesform.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/settings/setinifile.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/layout/uilayout.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitreeview.h"

#include <string>
#include <utility>

namespace kvr {

namespace {

// The match is case-sensitive and may lie anywhere in the key: "GridColor" and "ColourMap" match,
// "gridcolor" does not.
bool IniKeyNamesColour(std::u16string_view aKey) {
  return aKey.find(u"Color") != std::u16string_view::npos || aKey.find(u"Colour") != std::u16string_view::npos;
}

// A component name from a key: the key without blanks and punctuation, "Key" in front when that leaves
// nothing or starts with a digit, and a number behind when the section already has that name.
std::u16string IniEditorName(std::u16string_view aKey, TComponent& aOwner) {
  std::u16string Base = FrameworkFunctions()->RemoveSpacesCommasStops(aKey);
  if (Base.empty() || (Base[0] >= u'0' && Base[0] <= u'9')) Base = u"Key" + Base;
  std::u16string Name = Base;
  // Numbers start at 2 and are appended to the base, not to the last try: with "Width" taken the
  // next names are "Width2" and "Width3".
  for (int32_t N = 2; aOwner.FindComponent(Name) != nullptr; ++N) Name = Base + IntToStr(N);
  return Name;
}

void WarnOfQuotes(TWinControl& aEditor) {
  aEditor.OnKeyPress = [](TObject*, char16_t& Key) {
    if (Key != u'\'') return;
    Application().Beep();
    ShowMessage(SfwNoQuotesInProperties);
  };
}

}  // namespace

// ---- TfwIniSettingsForm ----

TfwIniSettingsForm::TfwIniSettingsForm(TComponent* AOwner, std::u16string_view aIniName)
    : TfwForm(AOwner, aIniName), FIni(std::make_unique<TfwMemIni>()), SectionData(std::make_unique<TStringList>()) {
  // Names and ValueFromIndex split each line at this character when SetIniString reads a section.
  SectionData->SetNameValueSeparator(u'=');
  tbSave = MainToolbar->AddButton(
      u"&Save", 60,
      [this](TObject*) {
        // Set before Close, so that the flag already holds when ShowModal returns and the caller
        // tests it.
        ChangesMade = true;
        Close();
      },
      u"");
  PageControl = Make<TfwPageControl>(this, alClient, pcsNiceColor);
}

TfwIniSettingsForm::~TfwIniSettingsForm() = default;

// The records point at editors that live on the pages, so they are dropped before the pages are
// freed. Pages go from the last one down until none is left.
void TfwIniSettingsForm::ClearTabs() {
  FEditors.clear();
  FSections.clear();
  while (PageControl->PageCount() > 0) PageControl->Pages(PageControl->PageCount() - 1)->Free();
}

void TfwIniSettingsForm::SetIniString(std::u16string_view Value) {
  FIni->SetAsString(Value);
  // Newly loaded text counts as unchanged, so GetIniString answers from FIni until Save is pressed
  // again.
  ChangesMade = false;
  ClearTabs();
  TStringList Sections;
  FIni->ReadSections(Sections);
  for (int32_t S = 0; S < Sections.Count(); ++S) {
    const std::u16string Section = Sections.Strings(S);
    // Sections are listed apart from the editors, because a section without keys has no editor
    // record and would otherwise vanish from the rebuilt text.
    FSections.push_back(Section);
    TTabSheet* Sheet = PageControl->NewTab(Section, -1, false);
    auto* Layout = Make<TfwLayout>(Sheet, Section);
    Layout->SetParent(Sheet);
    Layout->SetAlign(alClient);
    SectionData->Clear();
    FIni->ReadSectionValues(Section, *SectionData);
    for (int32_t K = 0; K < SectionData->Count(); ++K) {
      const std::u16string Key = SectionData->Names(K);
      const std::u16string Loaded = SectionData->ValueFromIndex(K);
      int32_t ColourValue = 0;
      TWinControl* Editor = nullptr;
      // Both tests must hold: "BackColor=255" gets a colour editor, while "BackColor=clRed" and
      // "Width=255" get edit boxes.
      if (IniKeyNamesColour(Key) && TryStrToInt(Trim(Loaded), ColourValue)) {
        auto* Colour = Make<TColorEdit>(Layout);
        Colour->SetColorValue(static_cast<TColor>(ColourValue));
        Editor = Colour;
      } else {
        // A colour whose text is no number stays editable as text rather than lost.
        auto* Edit = Make<TEdit>(Layout);
        Edit->SetText(Loaded);
        Editor = Edit;
      }
      // The name must be set before the layout item is looked up by it below, and must be unique
      // within the layout, which owns the editors of this section.
      Editor->SetName(IniEditorName(Key, *Layout));
      Editor->SetWidth(Width() - 160);
      // Anchored on both sides, the editor keeps pace with the window's width after the starting
      // width above.
      Editor->SetAnchors(TAnchors{akLeft, akTop, akRight});
      WarnOfQuotes(*Editor);
      Layout->AddControl(Editor, true, false);
      // The caption shows the key itself, since the component name may have lost characters or
      // gained a prefix or number.
      if (TLayoutItem* Item = Layout->FindItemByFieldName(Editor->Name())) Item->SetCaption(Key);
      // The loaded text is kept beside the editor so that EditorValue can recognise a colour
      // nobody changed.
      FEditors.push_back({Section, Key, Loaded, Editor});
    }
  }
  if (PageControl->PageCount() > 0) PageControl->SetActivePage(PageControl->Pages(0));
}

// A colour is compared by number, not by text, so that an untouched entry keeps its spelling.
// Loaded as "007" and still 7, it comes back as "007"; changed to 8, it comes back as "8". An edit
// box simply gives its present text.
std::u16string TfwIniSettingsForm::EditorValue(const TKeyEditor& E) const {
  if (auto* Colour = dynamic_cast<TColorEdit*>(E.Editor)) {
    int32_t Loaded = 0;
    if (TryStrToInt(Trim(E.Loaded), Loaded) && Loaded == static_cast<int32_t>(Colour->ColorValue())) return E.Loaded;
    return IntToStr(static_cast<int32_t>(Colour->ColorValue()));
  }
  if (auto* Edit = dynamic_cast<TEdit*>(E.Editor)) return Edit->Text();
  return E.Loaded;
}

// FIni keeps the loaded text even after Save; the edited text exists only in the string built
// here. A section "A" holding K=1 becomes "[A]", "K=1" and an empty line, each ended by a lone CR.
std::u16string TfwIniSettingsForm::GetIniString() {
  if (!ChangesMade) return FIni->AsString();
  std::u16string Text;
  for (const std::u16string& Section : FSections) {
    Text += u"[" + Section + u"]\r";
    for (const TKeyEditor& E : FEditors)
      if (E.Section == Section) Text += E.Key + u"=" + EditorValue(E) + u"\r";
    Text += u"\r";
  }
  return Text;
}

// Both names are compared exactly, including case, and the first matching record wins. The pointer
// is good only until the next SetIniString, which frees the editors.
TControl* TfwIniSettingsForm::EditorFor(std::u16string_view aSection, std::u16string_view aKey) const {
  for (const TKeyEditor& E : FEditors)
    if (E.Section == aSection && E.Key == aKey) return E.Editor;
  return nullptr;
}

bool EditIniTextInSettingsForm(TComponent* aOwner, std::u16string_view aIniName, std::u16string& aText) {
  // Without an owner given, the application owns the form, so that it has one in either case.
  auto* Form = Make<TfwIniSettingsForm>(aOwner != nullptr ? aOwner : &Application(), aIniName);
  bool Accepted = false;
  // The owner normally outlives the dialog, so the form is freed by hand on the normal path and on
  // an exception, which is then passed on.
  try {
    Form->SetIniString(aText);
    Form->ShowModal();
    // The flag is tested first, so a window closed without Save asks no question.
    if (Form->ChangesMade && GlobalDialogs()->SimpleCheck(SfwSaveChangesToSystemSettings)) {
      // Read while the form still exists, because the text is rebuilt from its editors.
      aText = Form->GetIniString();
      Accepted = true;
    }
  } catch (...) {
    Form->Free();
    throw;
  }
  Form->Free();
  return Accepted;
}

void OpenSystemSettingsFormAndSave(TObject*) {
  TfwMemIni& Ini = SystemSettingsObject().MemIni();
  // The dialog works on a copy: the live settings change only after an accepted edit, first in
  // memory and then through Save.
  std::u16string Text = Ini.AsString();
  if (!EditIniTextInSettingsForm(&Application(), u"GlobalSystemSettingsForm", Text)) return;
  Ini.SetAsString(Text);
  Ini.Save();
}

// ---- TfwStaticTableCreationForm ----

namespace {

// One row describes one field of the property panel. Default is text for each kind, and an Integer
// row needs a default that StrToInt accepts, because the constructor converts it.
struct TStaticNodeField {
  const char16_t* Name;
  enum { Text, Integer, Boolean } Kind;
  const char16_t* Default;
};

// The names are the keys by which NodeSelected, AddNodeClick and UpdateNodeClick reach the panel,
// so a renamed row must be renamed there too. The order here is the order in which the fields are
// added.
constexpr TStaticNodeField StaticNodeFields[] = {
    {u"ParentID", TStaticNodeField::Text, u""},      {u"PositionID", TStaticNodeField::Text, u""},
    {u"Title", TStaticNodeField::Text, u"Node"},     {u"ID", TStaticNodeField::Integer, u"-1"},
    {u"StateID", TStaticNodeField::Integer, u"-1"},  {u"ReadOnly", TStaticNodeField::Boolean, u"False"},
    {u"TableName", TStaticNodeField::Text, u""},     {u"ResourceName", TStaticNodeField::Text, u""},
};

// After trimming, "True" in any case, "1" and "-1" mean read-only. Everything else does not,
// including the empty text SetIniStr passes when the key is absent.
bool StaticNodeReadOnlyText(std::u16string_view aText) {
  const std::u16string_view T = Trim(aText);
  return CompareText(T, u"True") == 0 || T == u"1" || T == u"-1";
}

}  // namespace

TfwStaticTableCreationForm::TfwStaticTableCreationForm(TComponent* AOwner) : TfwForm(AOwner, u"TableCreationForm") {
  SetWidth(500);
  tbAddNode = MainToolbar->AddButton(u"Add Node", 4, [this](TObject* S) { AddNodeClick(S); }, u"");
  tbDeleteNodes = MainToolbar->AddButton(u"Delete Nodes", 2, [this](TObject* S) { DeleteNodesClick(S); }, u"");
  tbUpdateNode = MainToolbar->AddButton(u"Update Node", 16, [this](TObject* S) { UpdateNodeClick(S); }, u"");
  tbSave = MainToolbar->AddButton(u"Save", 60, [this](TObject* S) { SaveClick(S); }, u"");
  // Nothing has been edited yet, and tbCloseClick would otherwise ask about saving.
  SetSaveEnabled(false);

  TablePropertiesLayout = Make<TfwLayout>(this, u"TablePropertiesLayout");
  TablePropertiesLayout->SetName(u"TablePropertiesLayout");
  TablePropertiesLayout->SetParent(this);
  TablePropertiesLayout->SetAlign(alClient);
  for (const TStaticNodeField& F : StaticNodeFields) {
    switch (F.Kind) {
      case TStaticNodeField::Text: TablePropertiesLayout->AddEdit(F.Name, F.Default); break;
      case TStaticNodeField::Integer: TablePropertiesLayout->AddInteger(F.Name, StrToInt(F.Default)); break;
      case TStaticNodeField::Boolean: TablePropertiesLayout->AddBoolean(F.Name, false); break;
    }
  }

  VirtualTree = Make<TfwVirtualTree>(this, u"TreeCreationTree");
  VirtualTree->SetParent(this);
  VirtualTree->SetAlign(alLeft);
  VirtualTree->SetWidth(250);
  if (VirtualTree->ToolBar != nullptr) VirtualTree->ToolBar->SetVisible(false);
  VirtualTree->SetMultiSelect(true);
  // Wired after the panel was built, since NodeSelected writes into its fields.
  VirtualTree->OnChange = [this](TObject*) { NodeSelected(); };

  Splitter = Make<TfwSplitter>(this, alLeft);
  Splitter->SetParent(this);
  // Placed beyond the tree's width of 250, so that among the left-aligned controls the splitter
  // comes to the right of the tree.
  Splitter->SetLeft(260);
}

TfwStaticTableCreationForm::~TfwStaticTableCreationForm() = default;

void TfwStaticTableCreationForm::SetSaveEnabled(bool Value) {
  if (tbSave != nullptr) tbSave->SetEnabled(Value);
}

void TfwStaticTableCreationForm::NodeSelected() {
  const TfwTreeNodeData* D = VirtualTree->FocusedNodeData();
  // With no focused node the panel keeps its values, which Add Node can still use.
  if (D == nullptr) return;
  TfwLayout& L = *TablePropertiesLayout;
  L.UpdateControl(u"ParentID", Variant::FromUString(D->ParentID));
  L.UpdateControl(u"PositionID", Variant::FromUString(D->PositionID));
  L.UpdateControl(u"Title", Variant::FromUString(D->Title));
  L.UpdateControl(u"ID", Variant::FromInteger(D->BOID));
  L.UpdateControl(u"StateID", Variant::FromInteger(D->StateID));
  // The panel's check box takes the text "true".
  L.UpdateControl(u"ReadOnly", Variant::FromUString(D->ReadOnly ? u"true" : u"false"));
  L.UpdateControl(u"TableName", Variant::FromUString(D->TableName));
  L.UpdateControl(u"ResourceName", Variant::FromUString(D->ResourceName));
}

// The panel also shows the focused node, so Add Node pressed right after a selection adds a node
// with the same values unless they were edited first.
void TfwStaticTableCreationForm::AddNodeClick(TObject*) {
  TfwLayout& L = *TablePropertiesLayout;
  VirtualTree->AddNode(L.ControlByName(u"ParentID").AsString(), L.ControlByName(u"PositionID").AsString(),
                       L.ControlByName(u"Title").AsString(), L.ControlByName(u"ID").AsInteger(),
                       L.ControlByName(u"StateID").AsInteger(), L.ControlByName(u"ReadOnly").AsBoolean(),
                       L.ControlByName(u"TableName").AsString(), L.ControlByName(u"ResourceName").AsString());
  SetSaveEnabled(true);
}

void TfwStaticTableCreationForm::DeleteNodesClick(TObject*) {
  // A selected child goes with its selected parent: delete from the last in tree order.
  std::vector<TTreeNode*> Selected;
  // The pointers are collected before the first deletion, because deleting changes the selection
  // that is being indexed.
  for (int32_t I = 0; I < VirtualTree->SelectionCount(); ++I) Selected.push_back(VirtualTree->Selections(I));
  for (auto It = Selected.rbegin(); It != Selected.rend(); ++It) VirtualTree->DeleteNode(*It);
  SetSaveEnabled(true);
}

void TfwStaticTableCreationForm::UpdateNodeClick(TObject*) {
  if (TTreeNode* Node = VirtualTree->Selected()) {
    if (TfwTreeNodeData* D = VirtualTree->NodeData(Node)) {
      TfwLayout& L = *TablePropertiesLayout;
      D->ParentID = L.ControlByName(u"ParentID").AsString();
      D->PositionID = L.ControlByName(u"PositionID").AsString();
      D->Title = L.ControlByName(u"Title").AsString();
      D->BOID = L.ControlByName(u"ID").AsInteger();
      D->StateID = L.ControlByName(u"StateID").AsInteger();
      D->ReadOnly = L.ControlByName(u"ReadOnly").AsBoolean();
      D->TableName = L.ControlByName(u"TableName").AsString();
      D->ResourceName = L.ControlByName(u"ResourceName").AsString();
      // The visible node has its own text and image, so both are set again from the changed
      // record; StateID doubles as the image index.
      Node->SetText(D->Title);
      Node->SetImageIndex(D->StateID);
    }
  }
  SetSaveEnabled(true);
}

// The title becomes the section name and ID is written as BOID, matching what SetIniStr reads.
// GetNext visits children too, but depth in the tree is not written; only the fields are.
std::u16string TfwStaticTableCreationForm::NodesAsIniText() const {
  std::u16string Text;
  for (TTreeNode* Node = VirtualTree->GetFirstNode(); Node != nullptr; Node = Node->GetNext()) {
    const TfwTreeNodeData* D = VirtualTree->NodeData(Node);
    if (D == nullptr) continue;
    Text += u"[" + D->Title + u"]\r\n";
    Text += u"ParentID=" + D->ParentID + u"\r\n";
    Text += u"PositionID=" + D->PositionID + u"\r\n";
    Text += u"BOID=" + IntToStr(D->BOID) + u"\r\n";
    Text += u"StateID=" + IntToStr(D->StateID) + u"\r\n";
    // The explicit string is needed because two character pointers cannot be joined with +.
    Text += std::u16string(u"ReadOnly=") + (D->ReadOnly ? u"True" : u"False") + u"\r\n";
    Text += u"TableName=" + D->TableName + u"\r\n";
    Text += u"ResourceName=" + D->ResourceName + u"\r\n";
    Text += u"\r\n";
  }
  return Text;
}

void TfwStaticTableCreationForm::SetIniStr(std::u16string_view Value) {
  // The comparison is with the text last loaded or saved, not with the tree, so setting that same
  // text again leaves unsaved node edits in place.
  if (Value == FIniStr) return;
  VirtualTree->ClearNodes();
  // Read here rather than by the tree's own loader: the saved identity is "BOID" (older lists "ID"),
  // and "ReadOnly" is written as True or False.
  TMemIniFile Ini;
  Ini.SetText(Value);
  TStringList Sections;
  Ini.ReadSections(Sections);
  for (int32_t I = 0; I < Sections.Count(); ++I) {
    const std::u16string S = Sections.Strings(I);
    // BOID wins where both exist: BOID=7 with ID=3 gives 7, ID=3 alone gives 3, and neither gives
    // -1.
    const int32_t BOID = Ini.ValueExists(S, u"BOID") ? Ini.ReadInteger(S, u"BOID", -1) : Ini.ReadInteger(S, u"ID", -1);
    VirtualTree->AddNode(Ini.ReadString(S, u"ParentID", u""), Ini.ReadString(S, u"PositionID", u""), S, BOID,
                         Ini.ReadInteger(S, u"StateID", -1), StaticNodeReadOnlyText(Ini.ReadString(S, u"ReadOnly", u"")),
                         Ini.ReadString(S, u"TableName", u""), Ini.ReadString(S, u"ResourceName", u""));
  }
  // Kept only after all nodes are loaded, so that a load ended by an exception can be tried again
  // with the same text.
  FIniStr = Value;
}

void TfwStaticTableCreationForm::SaveClick(TObject* Sender) {
  // Updated before OnSaveClick runs, so the handler can read the new text from IniStr.
  FIniStr = NodesAsIniText();
  SetSaveEnabled(false);
  if (OnSaveClick) OnSaveClick(Sender);
}

void TfwStaticTableCreationForm::tbCloseClick(TObject* Sender) {
  // The question comes only when Save is enabled, and saving precedes the base class's close.
  if (tbSave != nullptr && tbSave->Enabled() && GlobalDialogs()->SimpleCheck(SfwSaveBeforeClosing)) SaveClick(Sender);
  TfwForm::tbCloseClick(Sender);
}

}  // namespace kvr
