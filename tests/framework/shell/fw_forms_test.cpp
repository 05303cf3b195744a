// The base window: its settings name, controls built once on the first show, the stored colour,
// position and size read on that show and kept on the screen, and written back when it closes.
#include "tests/framework/data/fw_dbfixtures.h"

#include "framework/controls/uToolbars.h"
#include "framework/shell/uForms.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/settings/setinifile.h"

namespace kvr::test {
namespace {

// A window counting how often it builds its controls.
class TCountingForm : public TfwForm {
 public:
  TCountingForm(TComponent* AOwner, std::u16string_view aIniName) : TfwForm(AOwner, aIniName) {}
  void CreateGUI() override {
    TfwForm::CreateGUI();
    ++Built;
  }
  int Built = 0;
};

using BaseFormTest = FrameworkDBTest;

TEST_F(BaseFormTest, SettingsNameIsTheCleanedNameAndTheComponentName) {
  struct {
    const char16_t* Given;
    const char* IniName;
  } Cases[] = {{u"My Form, 1", "MyForm1"}, {u"SysRegSettingsForm", "SysRegSettingsForm"}, {u" ,.", ""}};
  for (const auto& Case : Cases) {
    auto Form = std::make_unique<TfwForm>(nullptr, Case.Given);
    EXPECT_EQ(U8(Form->IniName), Case.IniName);
    EXPECT_EQ(U8(Form->Name()), Case.IniName);
    ASSERT_NE(Form->MainToolbar, nullptr);
    EXPECT_NE(Form->MainToolbar->ControlByCaption(u"Close"), nullptr);
  }
}

TEST_F(BaseFormTest, StoredPlaceIsKeptOnTheScreenAndTheCloseWritesItBack) {
  ConnectLocal();
  ASSERT_TRUE(DatabaseConnected);
  SysIni()->WriteString(u"MyForm1", u"FormSettings", u"[MyForm1]\r\nTop=5000\r\nLeft=-20\r\nHeight=300\r\n", false);
  auto Form = std::make_unique<TCountingForm>(nullptr, u"My Form, 1");
  Form->Show();
  EXPECT_EQ(Form->Built, 1);
  EXPECT_EQ(Form->Top(), 100);
  EXPECT_EQ(Form->Left(), 0);
  EXPECT_EQ(Form->Height(), 300);
  // No stored colour: the list forms' colour.
  EXPECT_EQ(Form->Color(), SystemSettingsObject().ListFormsColor);
  Screenshot(Form.get(), "fw_base_form");
  Form->SetBounds(40, 60, 500, 320);
  Form->Close();
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT StaffID, \"Value\" FROM SystemDB.ConfigurationSettings WHERE SectionName = 'MyForm1' "
                 u"AND ElementName = 'FormSettings'");
  ASSERT_TRUE(Q->DataPresent());
  EXPECT_EQ(Q->Fields(0)->AsInteger(), 0);
  TMemIniFile Stored;
  Stored.SetText(Q->Fields(1)->AsString());
  TStringList Keys;
  Stored.ReadSection(u"MyForm1", Keys);
  ASSERT_EQ(Keys.Count(), 5);
  // The stored text was the default of the load, so its keys keep their places.
  EXPECT_EQ(U8(Keys.Strings(0)), "Top");
  EXPECT_EQ(Stored.ReadInteger(u"MyForm1", u"Color", 0), SystemSettingsObject().ListFormsColor);
  EXPECT_EQ(Stored.ReadInteger(u"MyForm1", u"Top", 0), 60);
  EXPECT_EQ(Stored.ReadInteger(u"MyForm1", u"Left", 0), 40);
  EXPECT_EQ(Stored.ReadInteger(u"MyForm1", u"Width", 0), 500);
  EXPECT_EQ(Stored.ReadInteger(u"MyForm1", u"Height", 0), 320);
  // A second show builds nothing and reads nothing again.
  SysIni()->WriteString(u"MyForm1", u"FormSettings", u"[MyForm1]\r\nTop=7\r\n", false);
  Form->Show();
  EXPECT_EQ(Form->Built, 1);
  EXPECT_EQ(Form->Top(), 60);
  Form->Close();
}

TEST_F(BaseFormTest, ANewSettingsRowHoldsTheFiveKeysInOrder) {
  ConnectLocal();
  auto Form = std::make_unique<TfwForm>(nullptr, u"Fresh Form");
  Form->Show();
  Form->Close();
  const std::u16string Text = SysIni()->ReadString(u"FreshForm", u"FormSettings", u"", false);
  TMemIniFile Stored;
  Stored.SetText(Text);
  TStringList Keys;
  Stored.ReadSection(u"FreshForm", Keys);
  std::vector<std::string> Names;
  for (int32_t I = 0; I < Keys.Count(); ++I) Names.push_back(U8(Keys.Strings(I)));
  EXPECT_EQ(Names, (std::vector<std::string>{"Color", "Top", "Left", "Height", "Width"}));
}

TEST_F(BaseFormTest, WithoutTheDatabaseTheFormBuildsButNeitherLoadsNorSaves) {
  auto Form = std::make_unique<TCountingForm>(nullptr, u"Offline Form");
  Form->Show();
  EXPECT_EQ(Form->Built, 1);
  EXPECT_TRUE(Form->SettingsLoaded);
  EXPECT_EQ(Form->Color(), 0xC0FAF1);
  Form->Close();
  ConnectLocal();
  EXPECT_FALSE(SysIni()->ElementExists(u"OfflineForm", u"FormSettings", false));
}

}  // namespace
}  // namespace kvr::test
