// The farmer search panel over the example database and a few more people: which columns each kind of
// text is matched against, the people and societies found, the refused and unmatched texts, and the
// statement log holding the text only as a parameter.
#include "tests/apps/ztsys/ztsys_taskwindows_fixture.h"

#include "apps/ztsys/uFarmerSearch.h"
#include "framework/controls/fwdatagrid.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwquery.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

class ZTSysFarmerSearchTest : public ZTSysTaskWindowTest {
 protected:
  void SetUp() override {
    ZTSysTaskWindowTest::SetUp();
    // Ama Mensah (2) has a phone and an ID card holding her name; Kofi Boateng (3) an ID card holding
    // digits of her phone; Esi Owusu (4) the co-operative number KT-0451; two more people without
    // farmer rows, 5 and 6.
    Run(u"INSERT INTO Phones (LinkTable, LinkID, PhoneNumber, PhonesTypeID) VALUES ('People', 2, '0244 123 456', "
        u"10071), ('Societies', 1, '0244 123 999', 10071)");
    Run(u"UPDATE People SET IDCardNumber = 'GHA-MENSAH-01' WHERE ID = 2");
    Run(u"UPDATE People SET IDCardNumber = 'GHA-0244 123-9' WHERE ID = 3");
    Run(u"UPDATE Farmers SET ZTIDNum = 'KT-0451' WHERE ID = 4");
    Run(u"INSERT INTO People (FullName, FirstName, LastName, SecurityLevelID) VALUES "
        u"('Ama Kofi', 'Ama', 'Kofi', 0), ('Ama B. Konadu', 'Ama', 'Konadu', 0)");
    Form = Make<TForm>(&Application());
    Form->SetBounds(0, 0, 900, 500);
    Panel = Make<TFarmerSearchPanel>(Form);
    Panel->SetParent(Form);
    Panel->SetBounds(0, 0, 900, 500);
    Panel->CreateGUI();
    Form->Show();
  }
  void Search(const std::u16string& Text, TButton* Button) {
    Panel->edtSearchText->SetText(Text);
    Click(Button);
  }
  // The identities the grid lists, in its order.
  std::vector<int32_t> Listed() const {
    std::vector<int32_t> IDs;
    TfwQuery* Q = Panel->ResultsGrid->Q();
    if (Q == nullptr || !Q->Active()) return IDs;
    for (Q->First(); !Q->Eof(); Q->Next()) IDs.push_back(Q->Fields(0)->AsInteger());
    return IDs;
  }
  std::vector<std::string> Log() const {
    std::vector<std::string> Lines;
    if (const std::vector<std::u16string>* L = DBObject()->StatementLog())
      for (const std::u16string& Entry : *L) Lines.push_back(U8(Entry));
    return Lines;
  }

  TForm* Form = nullptr;
  TFarmerSearchPanel* Panel = nullptr;
};

TEST_F(ZTSysFarmerSearchTest, TheTextsCharactersChooseTheColumnsItIsMatchedAgainst) {
  struct TCase {
    const char16_t* Text;
    std::vector<int32_t> Listed;
    // The columns matched, in the order searched.
    std::vector<std::string> Columns;
  };
  const TCase Cases[] = {
      {u"0244 123", {2, 3}, {"PhoneNumber", "IDCardNumber"}},
      {u"KT-0451", {4}, {"FullName", "ZTIDNum", "IDCardNumber"}},
      // Found by her name and by her ID card, listed once.
      {u"Mensah", {2}, {"FullName", "IDCardNumber"}},
      {u"ama ko", {6, 5}, {"FullName", "IDCardNumber"}},
  };
  InstallHistoryServices();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    DBObject()->StartStatementLogging();
    Search(C.Text, Panel->btnSearch);
    EXPECT_EQ(Listed(), C.Listed);
    EXPECT_EQ(U8(Panel->ResultsGrid->GetTableName()), "Farmers");
    std::vector<std::string> Columns;
    for (const std::string& Entry : Log()) {
      if (Entry.find("Pattern = ") == std::string::npos) continue;
      for (const char* Column : {"PhoneNumber", "FullName", "ZTIDNum", "IDCardNumber"})
        if (Entry.find(std::string("(") + Column + ")") != std::string::npos ||
            Entry.find(std::string(" ") + Column + " LIKE") != std::string::npos)
          Columns.push_back(Column);
      // The text is a parameter of the statement, never part of it.
      const std::string Statement = Entry.substr(0, Entry.find("Pattern = "));
      EXPECT_EQ(Statement.find(U8(C.Text)), std::string::npos) << Entry;
    }
    EXPECT_EQ(Columns, C.Columns);
  }
  Screenshot(Form, "ztsys_farmersearch");
}

TEST_F(ZTSysFarmerSearchTest, RefusedAndUnmatchedTextsSaySoAndAQuoteStaysText) {
  Search(u"Mensah", Panel->btnSearch);
  ASSERT_EQ(Listed(), std::vector<int32_t>{2});
  // An empty text and a single blank are refused, and the grid keeps its rows.
  for (const char16_t* Text : {u"", u" "}) {
    ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysEnterSearchTextMessage));
    Search(Text, Panel->btnSearch);
    EXPECT_EQ(Listed(), std::vector<int32_t>{2});
    ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysEnterSearchTextMessage));
    Search(Text, Panel->btnSocietySearch);
  }
  // Two blanks are searched, as phone-like text: the one phone with two blanks in a row is not there.
  ScriptedDialogs().Expect(dkMessage, u"No people / famers found with the search: \"  \"");
  Search(u"  ", Panel->btnSearch);
  EXPECT_FALSE(Panel->ResultsGrid->Q()->Active());
  Run(u"INSERT INTO Phones (LinkTable, LinkID, PhoneNumber) VALUES ('People', 4, '020  555')");
  Search(u"  ", Panel->btnSearch);
  EXPECT_EQ(Listed(), std::vector<int32_t>{4});
  // The first administrator (person 1) is never a result.
  ScriptedDialogs().Expect(dkMessage, u"No people / famers found with the search: \"Administrator\"");
  Search(u"Administrator", Panel->btnSearch);
  // Quotes and wildcards of the text stay inside the parameter.
  ScriptedDialogs().Expect(dkMessage, u"No people / famers found with the search: \"x' OR 'a'='a\"");
  Search(u"x' OR 'a'='a", Panel->btnSearch);
  EXPECT_EQ(Panel->FoundIDs().Count(), 0);
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM People"), "6");
}

TEST_F(ZTSysFarmerSearchTest, ASocietyIsFoundByAnyPartOfItsNameButByTheStartOfItsMark) {
  struct TCase {
    const char16_t* Text;
    std::vector<int32_t> Listed;
  };
  const TCase Cases[] = {
      {u"side", {1}},
      {u"HILL", {2}},
      {u"hd00", {2, 1}},
      {u"HD002", {2}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    Search(C.Text, Panel->btnSocietySearch);
    EXPECT_EQ(Listed(), C.Listed);
    EXPECT_EQ(U8(Panel->ResultsGrid->GetTableName()), "Societies");
  }
  // "D001" stands inside the mark HD001 but not at its start.
  ScriptedDialogs().Expect(dkMessage, u"No people / famers found with the search: \"D001\"");
  Search(u"D001", Panel->btnSocietySearch);
  EXPECT_FALSE(Panel->ResultsGrid->Q()->Active());
}

TEST(ZTSysSearchText, DigitsAndBlanksArePhoneLikeAndAHyphenMakesItHyphenated) {
  struct TCase {
    const char16_t* Text;
    bool PhoneLike;
    bool Hyphenated;
  };
  const TCase Cases[] = {
      {u"0244 123", true, false}, {u"  ", true, false},  {u"0244-123", false, true},
      {u"KT-0451", false, true},  {u"Mensah", false, false}, {u"12a", false, false},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(ZTSysSearchTextIsPhoneLike(C.Text), C.PhoneLike) << U8(C.Text);
    EXPECT_EQ(ZTSysSearchTextIsHyphenated(C.Text), C.Hyphenated) << U8(C.Text);
  }
}

}  // namespace
}  // namespace kvr::test
