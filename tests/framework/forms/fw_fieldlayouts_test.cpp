// Layouts built from a data set's fields: the editor, item, group, width and colour each field type
// gets, the first focus and the tab order, values typed, posted and cancelled, read-only styling,
// the SQL memo by character set, the reset item by level; the read-only layout switching between
// layout and grid as the master record moves; the plain layout's name over a live query.

#include "framework/forms/fwfieldlayouts.h"

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwdbeditors.h"
#include "framework/controls/fwdbimages.h"
#include "framework/controls/fwdbsyntaxedit.h"
#include "framework/controls/fwlinkcombo.h"
#include "framework/controls/fwmemo.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwimagestore.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/ui/layout/uilayout.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

std::string FL8(std::u16string_view S) { return Utf16ToUtf8(S); }

class FieldLayoutTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    Form->SetBounds(0, 0, 640, 720);
    Form->Show();
  }
  // The fixture table: one row, every kind of field the layouts tell apart.
  TClientDataSet* FixtureTable() {
    auto* Data = Make<TClientDataSet>(Form);
    Data->FieldDefs().Add(u"ID", ftAutoInc, 0);
    Data->FieldDefs().Add(u"Name", ftWideString, 40);
    Data->FieldDefs().Add(u"Price", ftCurrency, 0);
    Data->FieldDefs().Add(u"Notes", ftMemo, 0);
    Data->FieldDefs().Add(u"Photo", ftBlob, 0);
    Data->FieldDefs().Add(u"AuthorID", ftInteger, 0);
    Data->FieldDefs().Add(u"DateCreated", ftTimeStamp, 0);
    Data->CreateDataSet();
    Data->Append();
    Data->FieldByName(u"ID")->SetAsInteger(1);
    Data->FieldByName(u"Name")->SetAsString(u"Anna Berg");
    Data->FieldByName(u"Price")->SetAsFloat(12.5);
    Data->FieldByName(u"Notes")->SetAsString(u"Clay soil");
    Data->FieldByName(u"AuthorID")->SetAsInteger(farmers::TestUser);
    Data->FieldByName(u"DateCreated")->SetAsDateTime(46000.5);
    Data->Post();
    return Data;
  }
  TfwBaseDBLayout* NewLayout(TDataSet* Data, const std::u16string& Name = u"Fixture") {
    auto* Layout = Make<TfwBaseDBLayout>(Form, Name);
    Layout->SetParent(Form);
    Layout->Datasource->SetDataSet(Data);
    Layout->CreateDefaultLayoutItems();
    return Layout;
  }
};

TEST_F(FieldLayoutTest, EachFieldGetsTheEditorOfItsNameAndType) {
  SystemSettingsObject().GUICurrencyFormat = u"#,##0.00";
  TfwBaseDBLayout* Layout = NewLayout(FixtureTable());
  // ID: the record label across the top, caption hidden.
  TLayoutItem* ID = Layout->FindItemByFieldName(u"ID");
  ASSERT_NE(ID, nullptr);
  EXPECT_NE(dynamic_cast<TfwIDLabel*>(ID->Control()), nullptr);
  EXPECT_FALSE(ID->ShowCaption());
  EXPECT_EQ(ID->AlignVert(), avTop);
  // Name: a bold text edit 130 wide, in the root group, captioned.
  TLayoutItem* Name = Layout->FindItemByFieldName(u"Name");
  auto* NameEdit = dynamic_cast<TfwDBTextEdit*>(Name->Control());
  ASSERT_NE(NameEdit, nullptr);
  EXPECT_EQ(Name->Parent(), Layout->Root());
  EXPECT_TRUE(Name->ShowCaption());
  EXPECT_EQ(FL8(Name->Caption()), "Name");
  EXPECT_TRUE(NameEdit->Font().Style().Contains(fsBold));
  EXPECT_TRUE(NameEdit->TabStop());
  // Price: the calculator, 100 wide, showing the value with the currency format's two decimals.
  auto* Price = dynamic_cast<TfwDBCalculatorEdit*>(Layout->FindControlByFieldName(u"Price"));
  ASSERT_NE(Price, nullptr);
  EXPECT_EQ(Price->Decimals(), 2);
  EXPECT_EQ(FL8(Price->Text()), "12.50");
  // Notes: the memo editor in its own group.
  EXPECT_NE(dynamic_cast<TfwDBCLOBEditor*>(Layout->FindControlByFieldName(u"Notes")), nullptr);
  EXPECT_EQ(Layout->FindItemByFieldName(u"Notes")->Parent(), Layout->FindItem(u"GroupNotes"));
  // Photo: the picture, 200 high, its empty text, in its own group.
  auto* Photo = dynamic_cast<TfwDBImage*>(Layout->FindControlByFieldName(u"Photo"));
  ASSERT_NE(Photo, nullptr);
  EXPECT_EQ(FL8(Photo->EmptyText()), "- no image present -");
  EXPECT_EQ(FL8(Photo->ImageFieldName), "Photo");
  EXPECT_EQ(Layout->FindItemByFieldName(u"Photo")->Parent(), Layout->FindItem(u"GroupPhoto"));
  // AuthorID: the read-only person label, captioned, no tab stop; it shows the test user's name.
  auto* Author = dynamic_cast<TfwROLULabel*>(Layout->FindControlByFieldName(u"AuthorID"));
  ASSERT_NE(Author, nullptr);
  EXPECT_TRUE(Layout->FindItemByFieldName(u"AuthorID")->ShowCaption());
  EXPECT_FALSE(Author->TabStop());
  EXPECT_EQ(FL8(Author->Text()), "Test User");
  // DateCreated: a bold read-only date edit in the read-only text colour.
  auto* Created = dynamic_cast<TfwDBDateEdit*>(Layout->FindControlByFieldName(u"DateCreated"));
  ASSERT_NE(Created, nullptr);
  EXPECT_TRUE(Created->ReadOnly());
  EXPECT_TRUE(Created->Font().Style().Contains(fsBold));
  EXPECT_EQ(Created->Font().Color(), fwReadOnlyTextColor);
  EXPECT_FALSE(Created->TabStop());
  // Built once: a second call adds nothing.
  const int32_t Count = Layout->AbsoluteItemCount();
  Layout->CreateDefaultLayoutItems();
  EXPECT_EQ(Layout->AbsoluteItemCount(), Count);
  Layout->LayoutChanged();
  Screenshot(Layout, "fieldlayout_fixture");
}

// Records the width each default editor asks for, before a placed layout stretches it across its column.
class TWidthProbeLayout : public TfwBaseDBLayout {
 public:
  using TfwBaseDBLayout::TfwBaseDBLayout;
  TControl* CreateDefaultControl(TField* aField) override {
    TControl* C = TfwBaseDBLayout::CreateDefaultControl(aField);
    Asked.emplace_back(FL8(aField->FieldName()), C->Width());
    Heights.push_back(C->Height());
    return C;
  }
  std::vector<std::pair<std::string, int32_t>> Asked;
  std::vector<int32_t> Heights;
};

TEST_F(FieldLayoutTest, EditorsAskForTheWidthsOfTheirKind) {
  auto* Layout = Make<TWidthProbeLayout>(Form, u"Widths");
  Layout->SetParent(Form);
  Layout->Datasource->SetDataSet(FixtureTable());
  Layout->CreateDefaultLayoutItems();
  // Name and Price by the default rule; Notes and Photo through their groups (memo and picture
  // fill their group, the picture 200 high); the special fields never ask.
  const std::vector<std::pair<std::string, int32_t>> Expected = {{"Name", 130}, {"Price", 100}};
  ASSERT_GE(Layout->Asked.size(), 2u);
  EXPECT_EQ(std::vector(Layout->Asked.begin(), Layout->Asked.begin() + 2), Expected);
  std::vector<std::string> Fields;
  for (const auto& A : Layout->Asked) Fields.push_back(A.first);
  EXPECT_EQ(Fields, (std::vector<std::string>{"Name", "Price", "Notes", "Photo"}));
  EXPECT_EQ(Layout->Heights.back(), 200);
}

TEST_F(FieldLayoutTest, TheSecondFieldTakesTheFirstFocusAndTabRunsDownTheLayout) {
  TClientDataSet* Data = FixtureTable();
  TfwBaseDBLayout* Layout = NewLayout(Data);
  Layout->LayoutChanged();
  // Only fields placed by the default rule carry their position; Name is the second field.
  EXPECT_EQ(Layout->FindItemByFieldName(u"Name")->Tag(), 1);
  EXPECT_EQ(Layout->FindControlByFieldName(u"Name")->Tag(), 1);
  EXPECT_EQ(Layout->FindItemByFieldName(u"Price")->Tag(), 2);
  EXPECT_EQ(Layout->FindItemByFieldName(u"ID")->Tag(), 0);
  EXPECT_EQ(Layout->FindItemByFieldName(u"AuthorID")->Tag(), 0);
  Layout->FocusFirstControl();
  TControl* Name = Layout->FindControlByFieldName(u"Name");
  EXPECT_EQ(Form->ActiveControl(), Name);
  // Typed, then Tab: the next editor down is the price.
  Type(Name, u" Jr");
  Key(VK_TAB);
  TControl* Price = Layout->FindControlByFieldName(u"Price");
  EXPECT_EQ(Form->ActiveControl(), Price);
  EXPECT_LT(Layout->FindItemByFieldName(u"Name")->BoundsRect().Top,
            Layout->FindItemByFieldName(u"Price")->BoundsRect().Top);
  Data->Post();
  EXPECT_EQ(FL8(Data->FieldByName(u"Name")->AsString()), "Anna Berg Jr");
  // A change cancelled comes back as it was.
  Layout->FocusFirstControl();
  Type(Name, u"X");
  Key(VK_TAB);
  EXPECT_EQ(FL8(Data->FieldByName(u"Name")->AsString()), "Anna Berg JrX");
  Data->Cancel();
  EXPECT_EQ(FL8(Data->FieldByName(u"Name")->AsString()), "Anna Berg Jr");
  EXPECT_EQ(FL8(dynamic_cast<TEdit*>(Name)->Text()), "Anna Berg Jr");
}

TEST_F(FieldLayoutTest, AReadOnlyQueryStylesTextEditsButNotWholeNumbers) {
  SystemSettingsObject().ReadOnlyColor = 0x00404080;
  auto* Q = Make<TfwQuery>(Form);
  Q->SetReadOnly(true);
  Q->RefreshData(u"SELECT ID, Name, Hectares FROM Crops WHERE ID = 1");
  ASSERT_TRUE(Q->Active());
  TfwBaseDBLayout* Layout = NewLayout(Q, u"Crops");
  auto* Name = dynamic_cast<TfwDBTextEdit*>(Layout->FindControlByFieldName(u"Name"));
  ASSERT_NE(Name, nullptr);
  EXPECT_EQ(Name->Font().Color(), 0x00404080);
  EXPECT_TRUE(Name->Font().Style().Contains(fsBold));
  EXPECT_FALSE(Name->TabStop());
  // Integers are styled only by their own flag.
  auto* Hectares = dynamic_cast<TfwDBSpinEdit*>(Layout->FindControlByFieldName(u"Hectares"));
  ASSERT_NE(Hectares, nullptr);
  EXPECT_TRUE(Hectares->TabStop());
  EXPECT_NE(Hectares->Color(), fwReadOnlySilver);
  // The same table through its editable live query: the text edit keeps its tab stop.
  auto* Editable = Make<TfwLiveQuery>(Form, u"Crops");
  Editable->SetID(1);
  ASSERT_FALSE(Editable->ReadOnly());
  TfwBaseDBLayout* Other = NewLayout(Editable, u"Crops2");
  EXPECT_TRUE(dynamic_cast<TWinControl*>(Other->FindControlByFieldName(u"Name"))->TabStop());
}

TEST_F(FieldLayoutTest, AnSQLStrMemoGetsTheSQLEditorOnlyOnAnAnsiDatabase) {
  const int32_t Saved = DBObject()->CharacterSet();
  const struct {
    int32_t CharacterSet;
    bool SQLEditor;
  } Cases[] = {{0, true}, {1, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.CharacterSet);
    DBObject()->SetCharacterSet(C.CharacterSet);
    auto* Data = Make<TClientDataSet>(Form);
    Data->FieldDefs().Add(u"Name", ftWideString, 20);
    Data->FieldDefs().Add(u"SQLStr", ftMemo, 0);
    Data->CreateDataSet();
    TfwBaseDBLayout* Layout = NewLayout(Data, u"Scripts" + IntToStr(C.CharacterSet));
    TControl* Editor = Layout->FindControlByFieldName(u"SQLStr");
    EXPECT_EQ(dynamic_cast<TfwDBSyntaxEdit*>(Editor) != nullptr, C.SQLEditor);
    EXPECT_EQ(dynamic_cast<TfwDBCLOBEditor*>(Editor) != nullptr, !C.SQLEditor);
  }
  DBObject()->SetCharacterSet(Saved);
}

TEST_F(FieldLayoutTest, TheResetItemNeedsALevelAboveFortyAndEmptiesTheStoredArrangement) {
  for (const int32_t Level : {40, 41}) {
    SCOPED_TRACE(Level);
    DBObject()->SetSecurityLevel(Level);
    auto* Layout = Make<TfwBaseDBLayout>(Form, u"Reset Me");
    TMenuItem* Item = Layout->ResetConfigItem();
    ASSERT_NE(Item, nullptr);
    EXPECT_EQ(FL8(Item->Caption()), "Reset configuration-settings for this Edit Window");
    EXPECT_EQ(Item->Enabled(), Level > 40);
    Layout->Free();
  }
  FrameworkServices().SysIni().WriteString(u"DataLayoutResetMe", u"LayoutSettings", u"stored", false);
  auto* Layout = Make<TfwBaseDBLayout>(Form, u"Reset Me");
  const std::u16string Question =
      u"Reset Configuration Settings for the layout of this window so that it returns to the default. \r\nAre you sure?";
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrNo;
  Layout->ResetConfigClick();
  EXPECT_EQ(FL8(FrameworkServices().SysIni().ReadString(u"DataLayoutResetMe", u"LayoutSettings", u"", false)), "stored");
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, u"Done, Fields should restore to default settings the next time the system is opened");
  Layout->ResetConfigClick();
  EXPECT_EQ(FL8(FrameworkServices().SysIni().ReadString(u"DataLayoutResetMe", u"LayoutSettings", u"-", false)), "");
  ScriptedDialogs().VerifyAllUsed();
}

TEST_F(FieldLayoutTest, TheReadOnlyLayoutShowsOneRowAsALayoutAndSeveralAsAGrid) {
  auto* Farmers = Make<TfwLiveQuery>(Form, u"Farmers");
  Farmers->RefreshData(u"SELECT * FROM Farmers ORDER BY ID");
  auto* Master = Make<TDataSource>(Form);
  Master->SetDataSet(Farmers);
  // Crops of a farmer: Anna 2, Bram 1, Cara none; the second statement gives three rows for Anna.
  auto* RO = Make<TfwReadOnlyDBLayout>(Form, u"Crops Of", u"SELECT * FROM Crops WHERE FarmersID = %d", u"ID");
  RO->SetParent(Form);
  RO->SetMasterDatasource(Master);
  RO->SetDataField(u"ID");
  const struct {
    int32_t Farmer;
    int32_t Rows;
  } Cases[] = {{farmers::Bram, 1}, {farmers::Cara, 0}, {farmers::Anna, 2}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Farmer);
    ASSERT_TRUE(Farmers->Locate(u"ID", {Variant::FromInteger(C.Farmer)}, {}));
    EXPECT_EQ(RO->ID(), C.Farmer);
    EXPECT_EQ(RO->Dataset->RecordCount(), C.Rows);
    EXPECT_EQ(RO->Layout->Visible(), C.Rows < 2);
    EXPECT_EQ(RO->Grid->Visible(), C.Rows > 1);
  }
  // The layout's editors were built at the first single row, named after the panel's settings name.
  EXPECT_TRUE(RO->Layout->DefaultLayoutItemsCreated);
  EXPECT_EQ(FL8(RO->Layout->IniName), "CropsOfLayout");
  EXPECT_NE(RO->Layout->FindItemByFieldName(u"Hectares"), nullptr);
  // Three rows through a statement of its own.
  RO->SetSQLStr(u"SELECT * FROM Crops WHERE FarmersID <= %d");
  RO->SetID(farmers::Bram);
  EXPECT_EQ(RO->Dataset->RecordCount(), 3);
  EXPECT_FALSE(RO->Layout->Visible());
  EXPECT_TRUE(RO->Grid->Visible());
  RO->Clear();
  EXPECT_FALSE(RO->Dataset->Active());
}

TEST_F(FieldLayoutTest, AttachedViewsFollowTheRecord) {
  auto* Host = Make<TPanel>(Form);
  Host->SetParent(Form);
  Host->SetAlign(alClient);
  auto* Farmers = Make<TfwLiveQuery>(Host, u"Farmers");
  Farmers->RefreshData(u"SELECT * FROM Farmers ORDER BY ID");
  auto* Layout = Make<TfwBaseDBLayout>(Host, u"Farmers");
  Layout->SetParent(Host);
  Layout->Datasource->SetDataSet(Farmers);
  Layout->CreateDefaultLayoutItems();
  // The read-only layout of the farmer's crops sits below the layout and follows the record.
  Layout->AddROLayout(u"Crops Of Farmer", u"SELECT * FROM Crops WHERE FarmersID = %d", u"ID");
  TfwReadOnlyDBLayout* RO = nullptr;
  for (int32_t I = 0; I < Host->ControlCount(); ++I)
    if (auto* Found = dynamic_cast<TfwReadOnlyDBLayout*>(Host->Controls(I))) RO = Found;
  ASSERT_NE(RO, nullptr);
  EXPECT_EQ(RO->Align(), alBottom);
  EXPECT_EQ(RO->Tag(), 100);
  EXPECT_EQ(RO->ID(), farmers::Anna);
  EXPECT_TRUE(RO->Grid->Visible());
  ASSERT_TRUE(Farmers->Locate(u"ID", {Variant::FromInteger(farmers::Bram)}, {}));
  EXPECT_EQ(RO->ID(), farmers::Bram);
  EXPECT_TRUE(RO->Layout->Visible());
  // The link-table combo gets an item of its own, named by the table and its table field.
  Layout->AddLinkTableCombo(false, u"Notes", u"SocietiesID");
  auto* Link = dynamic_cast<TLayoutItem*>(Layout->FindItem(u"ItemLinkTableLabelLookUpFarmersNotes"));
  ASSERT_NE(Link, nullptr);
  EXPECT_EQ(FL8(Link->Caption()), "Link Record");
  EXPECT_NE(dynamic_cast<TfwSaveablePanel*>(Link->Control()), nullptr);
  Host->Free();
}

// The shared image viewer, as the dialogs' layer makes it: it records what it was asked to show.
class TProbeImageViewer : public TComponent, public IfwImageViewer {
 public:
  explicit TProbeImageViewer(TComponent* AOwner) : TComponent(AOwner) {}
  std::u16string ClassName() const override { return u"TProbeImageViewer"; }
  void ShowImage(const std::u16string& aDataField, int32_t aID, const std::u16string& aTableName) override {
    Shown.push_back(FL8(aDataField) + " " + std::to_string(aID) + " " + FL8(aTableName));
  }
  std::vector<std::string> Shown;
};

TEST_F(FieldLayoutTest, ThePictureOpensInTheViewerAndAMemoWaitsForItsRecordToBePosted) {
  auto* Viewer = Make<TProbeImageViewer>(&Application());
  TClientDataSet* Data = FixtureTable();
  TfwBaseDBLayout* Layout = NewLayout(Data);
  // Not a live query: the pictures are those of the Images table.
  Layout->ImageClick(Layout->FindControlByFieldName(u"Photo"));
  EXPECT_EQ(Viewer->Shown, (std::vector<std::string>{"Photo 1 Images"}));
  Viewer->Free();
  Data->Append();
  Layout->MemoClick(Layout->FindControlByFieldName(u"Notes"));
  EXPECT_EQ(LastTimedMessage(), "Please post record before editing memo field");
  EXPECT_EQ(Data->State(), dsInsert);
  Data->Cancel();
}

TEST_F(FieldLayoutTest, ThePlainLayoutOverALiveQueryIsNamedByItsTable) {
  auto* Crops = Make<TfwLiveQuery>(Form, u"Farm Crops");
  auto* Layout = Make<TfwDBLayout>(Form, Crops, u"Anything");
  EXPECT_EQ(FL8(Layout->Name()), "DataLayoutFarmCrops");
  EXPECT_EQ(Layout->DataSet(), Crops);
  auto* Plain = Make<TfwDBLayout>(Form, FixtureTable(), u"Given Name");
  Plain->SetParent(Form);
  EXPECT_EQ(FL8(Plain->Name()), "DataLayoutGivenName");
  // Its items come with the first load of its settings.
  EXPECT_FALSE(Plain->DefaultLayoutItemsCreated);
  Plain->LoadSettings();
  EXPECT_NE(Plain->FindItemByFieldName(u"Name"), nullptr);
}

}  // namespace
}  // namespace kvr::test
