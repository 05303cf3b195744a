// The new-membership form over the example database: what one save writes (person, farmer, membership,
// phone, farm fields, payments and their edit history), a save that fails writing nothing at all and a
// corrected post making one person, the refusals and messages, the pickers, and the membership
// defaults and field sizes as read.
#include "tests/apps/ztsys/ztsys_taskwindows_fixture.h"

#include "apps/ztsys/ztsysnewmember.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/forms/fwfieldlayouts.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

class ZTSysNewMemberTest : public ZTSysTaskWindowTest {
 protected:
  void SetUp() override {
    ZTSysTaskWindowTest::SetUp();
    BusObjList().CreateBOsFromDB();
    // The type pickers' shared list belongs to the main window.
    MainForm = Make<TForm>(&Application());
    Application().SetMainForm(MainForm);
    Form = Make<TNewMembershipForm>(&Application());
    Form->Show();
    ASSERT_NE(Form->tbPost, nullptr);
  }
  void TearDown() override {
    Application().SetMainForm(nullptr);
    ZTSysTaskWindowTest::TearDown();
  }
  TField* Field(const char16_t* Name) { return Form->Dataset()->FieldByName(Name); }
  // Picks co-op 1 and its zone 1, starts a row and types the names.
  void StartRow(const std::u16string& First, const std::u16string& Last) {
    Form->luDistricts->SetFocus();
    Form->luDistricts->SetID(1);
    Form->luZones->SetFocus();
    Form->luZones->SetID(1);
    Click(Form->tbNew);
    ASSERT_TRUE(Form->tbPost->Enabled());
    Type(Form->DataLayout->FindControlByFieldName(u"FirstName"), First);
    Type(Form->DataLayout->FindControlByFieldName(u"LastName"), Last);
  }
  void Set(const char16_t* Name, const std::u16string& Value) {
    if (Form->Dataset()->State() != dsEdit && Form->Dataset()->State() != dsInsert) Form->Dataset()->Edit();
    Field(Name)->SetAsString(Value);
  }
  // The rows each saving step writes to, counted.
  std::string Counts() {
    return One(u"SELECT (SELECT COUNT(*) FROM People), (SELECT COUNT(*) FROM Farmers), (SELECT COUNT(*) FROM "
               u"MembershipDetails), (SELECT COUNT(*) FROM Phones), (SELECT COUNT(*) FROM FarmFields), (SELECT "
               u"COUNT(*) FROM CoopTransactions), (SELECT COUNT(*) FROM EditHistory) FROM Depots");
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> Lines;
    if (TimedMessageForm() != nullptr)
      for (int32_t I = 0; I < TimedMessageForm()->HistoryList->Count(); ++I)
        Lines.push_back(U8(TimedMessageForm()->HistoryList->Strings(I)));
    return Lines;
  }
  bool Told(const std::string& Text) const {
    for (const std::string& Line : Messages())
      if (Line == Text) return true;
    return false;
  }

  TForm* MainForm = nullptr;
  TNewMembershipForm* Form = nullptr;
};

TEST_F(ZTSysNewMemberTest, OneSaveWritesThePersonTheMembershipTheFieldsAndTheEntranceFee) {
  const std::string NewID = One(u"SELECT MAX(ID) + 1 FROM People");
  const std::string HistoryFrom = One(u"SELECT COALESCE(MAX(ID), 0) FROM EditHistory");
  // The same digits are kept already for the new person, without blanks.
  Run(u"INSERT INTO Phones (LinkTable, LinkID, PhoneNumber) VALUES ('People', " + Utf8ToUtf16(NewID) +
      u", '0244123456')");
  StartRow(u"Yaw", u"Asante");
  EXPECT_EQ(Field(u"DuesPaid")->AsFloat(), 20);
  EXPECT_EQ(Field(u"EntrFee")->AsFloat(), 10);
  EXPECT_EQ(Field(u"ShareCapital")->AsFloat(), 50);
  EXPECT_EQ(Field(u"ID")->AsInteger(), -1);
  Type(Form->DataLayout->FindControlByFieldName(u"PhoneNum"), u"0244 123 456");
  Type(Form->DataLayout->FindControlByFieldName(u"FieldSizes"), u"1.5,2 3");
  Set(u"ShareCapital", u"0");
  Set(u"IDCardNum", u"GHA-777");
  Click(Form->tbPost);

  EXPECT_EQ(Form->NewMemberID, std::stoi(NewID));
  EXPECT_EQ(Field(u"ID")->AsInteger(), Form->NewMemberID);
  const std::u16string ID = Utf8ToUtf16(NewID);
  EXPECT_EQ(One(u"SELECT FullName, SocietiesID, PersonTypeID, TitleID, IDCardNumber FROM People WHERE ID = " + ID),
            "Yaw Asante|1|10088|1011546|GHA-777");
  EXPECT_EQ(One(u"SELECT ZTIDNum FROM Farmers WHERE ID = " + ID), "HD001-0003");
  EXPECT_EQ(U8(Form->lbZTIDNum->Caption()), "HD001-0003");
  // One current membership, renewed on the membership year's start.
  EXPECT_EQ(One(u"SELECT SocietiesID, DuesPaid, Volume, CAST(DateRenewed AS VARCHAR(10)), \"Current\", AuthorID "
                u"FROM MembershipDetails WHERE FarmersID = " + ID),
            "1|20|0|2026-10-01|True|1");
  EXPECT_EQ(Rows(u"SELECT AcreageTotal FROM FarmFields WHERE FarmersID = " + ID + u" ORDER BY ID"),
            (std::vector<std::string>{"1.5", "2", "3"}));
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM Phones WHERE LinkID = " + ID), "1");
  EXPECT_TRUE(Told("Phone Number already added for this member"));
  EXPECT_EQ(Rows(u"SELECT TransactionsTypeID, StatusID, ReceivedFromFarmer, SocietiesID FROM CoopTransactions "
                 u"WHERE FarmersID = " + ID),
            (std::vector<std::string>{"58567312|58567318|10|1"}));
  // The fixed identities written are the rows of those names.
  EXPECT_EQ(One(u"SELECT T.Name, S.Name FROM CoopTransactions C JOIN Types T ON T.ID = C.TransactionsTypeID JOIN "
                u"Status S ON S.ID = C.StatusID WHERE C.FarmersID = " + ID),
            "Entrance Fee|New");
  EXPECT_EQ(One(u"SELECT T.Name, P.LinkField FROM People F JOIN Types T ON T.ID = F.PersonTypeID JOIN Types P ON "
                u"P.ID = F.TitleID WHERE F.ID = " + ID),
            "Farmer|TitleID");
  EXPECT_EQ(Rows(u"SELECT LinkTable, ChangeType, StatusID FROM EditHistory WHERE ID > " + Utf8ToUtf16(HistoryFrom) +
                 u" ORDER BY ID"),
            (std::vector<std::string>{"People|INSERT|0", "Farmers|INSERT|0", "MembershipDetails|INS|0",
                                      "FarmFields|INSERT|-1", "FarmFields|INSERT|-1", "FarmFields|INSERT|-1",
                                      "CoopTransactions|INSERT|58567318"}));
  EXPECT_TRUE(Told("Person and Membership data added for this New Member"));
  EXPECT_TRUE(Form->tbNew->Enabled());
  EXPECT_FALSE(Form->tbPost->Enabled());
  EXPECT_TRUE(Form->tbShow->Enabled());
  Screenshot(Form, "ztsys_newmember");
  // Show opens the saved person in the People business object.
  Form->tbShowClick();
  ASSERT_NE(BusObjByName(u"People"), nullptr);
  EXPECT_EQ(BusObjByName(u"People")->ID(), Form->NewMemberID);
}

TEST_F(ZTSysNewMemberTest, AFailingSaveWritesNothingAndTheCorrectedPostMakesOnePerson) {
  const std::string Before = Counts();
  StartRow(u"Akua", u"Ofori");
  Type(Form->DataLayout->FindControlByFieldName(u"FieldSizes"), u"2,x");
  ScriptedDialogs().Expect(dkMessage, u"'x' is not a valid floating point value");
  Click(Form->tbPost);
  EXPECT_EQ(Counts(), Before);
  EXPECT_TRUE(Form->tbPost->Enabled());
  EXPECT_FALSE(Form->tbNew->Enabled());
  EXPECT_EQ(Form->NewMemberID, 0);

  // A statement failing in the last step takes the person, farmer, membership and fields back with it.
  Set(u"FieldSizes", u"2");
  Set(u"EntrFee", u"1e30");
  ScriptedDialogs().Expect(dkMessage, u"Kestrel Error #1011 An error occurred with the parameter Amount (The value "
                                      u"1E30 is out of the range of permissible values for the Decimal type)");
  Click(Form->tbPost);
  EXPECT_EQ(Counts(), Before);
  EXPECT_EQ(Field(u"ID")->AsInteger(), -1);
  EXPECT_TRUE(Form->tbPost->Enabled());
  EXPECT_FALSE(Form->tbShow->Enabled());

  // Corrected, one post makes one person; no dues and no volume make no membership.
  Set(u"EntrFee", u"10");
  Set(u"DuesPaid", u"0");
  Click(Form->tbPost);
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM People WHERE FullName = 'Akua Ofori'"), "1");
  const std::u16string ID = Utf8ToUtf16(std::to_string(Form->NewMemberID));
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM MembershipDetails WHERE FarmersID = " + ID), "0");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM FarmFields WHERE FarmersID = " + ID), "1");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM CoopTransactions WHERE FarmersID = " + ID), "2");
  EXPECT_FALSE(Form->tbPost->Enabled());
}

TEST_F(ZTSysNewMemberTest, TheRefusalsThePickersAndCancelSayWhatTheyDo) {
  // Leaving the co-op picker with no co-op chosen leaves no zone to pick; a co-op lists its zones.
  Form->luDistrictsExit();
  Form->luZones->SetID(1);
  EXPECT_LT(Form->luZones->ID(), 1);
  Form->luDistricts->SetID(1);
  Form->luDistrictsExit();
  Form->luZones->SetID(2);
  EXPECT_EQ(Form->luZones->ID(), 2);
  EXPECT_EQ(U8(Form->luZones->Text()), "Hilltop");
  // The start date is the database's, not today's.
  EXPECT_EQ(Form->DateEdit->Date(), EncodeDate(2026, 10, 1));
  // Show before a save.
  EXPECT_FALSE(Form->tbShow->Enabled());
  Form->tbShowClick();
  EXPECT_TRUE(Told("ID is not yet set, cannot retrieve farmer data"));
  // No zone: no row is started.
  Form->luZones->SetID(-1);
  ScriptedDialogs().Expect(dkMessage, u"Please select a Society before adding data");
  Click(Form->tbNew);
  EXPECT_FALSE(Form->tbPost->Enabled());
  EXPECT_TRUE(Form->Dataset()->IsEmpty());
  // A blank last name: nothing written, the row stays to be corrected.
  const std::string Before = Counts();
  StartRow(u"Kwame", u"");
  ScriptedDialogs().Expect(dkMessage, u"Please complete First Name or Last Name field, they must not be blank");
  Click(Form->tbPost);
  EXPECT_EQ(Counts(), Before);
  EXPECT_TRUE(Form->tbPost->Enabled());
  // Cancel drops the row; the form stays open.
  Click(Form->MainToolbar->tbClose);
  EXPECT_TRUE(Told("Cancelled"));
  EXPECT_FALSE(Form->Dataset()->Active());
  EXPECT_TRUE(Form->Visible());
  EXPECT_TRUE(Form->tbNew->Enabled());

}

TEST_F(ZTSysNewMemberTest, TheDefaultsComeFromTheDatabaseFunctions) {
  EXPECT_EQ(ReadMembershipStartDate(), EncodeDate(2026, 10, 1));
  EXPECT_EQ(ReadDefaultShareCapital(), 50);
  EXPECT_EQ(ReadDefaultEntranceFee(), 10);
  EXPECT_EQ(ReadDefaultDues(), 20);
  // The shared query is one, kept until the connection goes.
  EXPECT_EQ(CustomFormsSensitiveQ(), CustomFormsSensitiveQ());
  EXPECT_TRUE(CustomFormsSensitiveQ()->RequestSensitive());
}

TEST(ZTSysFieldSizes, CommasAndBlanksSeparateAndEachItemIsADotNumber) {
  struct TCase {
    const char16_t* Text;
    std::vector<double> Sizes;
  };
  const TCase Cases[] = {
      {u"1.5,2 3", {1.5, 2, 3}}, {u"", {}},       {u" , ", {}},
      {u"1,5", {1, 5}},           {u"0.25", {0.25}}, {u"  4.5 ,, 6  ", {4.5, 6}},
  };
  for (const TCase& C : Cases) EXPECT_EQ(ZTSysFieldSizes(C.Text), C.Sizes) << U8(C.Text);
  for (const char16_t* Bad : {u"2,x", u"1;5", u"NAN", u"INF", u"2,5a"})
    EXPECT_THROW(ZTSysFieldSizes(Bad), EConvertError) << U8(Bad);
}

}  // namespace
}  // namespace kvr::test
