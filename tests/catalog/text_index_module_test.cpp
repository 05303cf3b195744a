// Text indexes over module libraries: the row's text goes through the text filter of the row's filter
// type and is split by the index's word generator; the test libraries log every call they get.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrwords.h"
#include "engine/catalog/kvrtextfilter.h"
#include "module_fixtures.h"
#include "platform/rtl/rtlutf.h"
#include "tests/catalog/catalog_table_fixture.h"

namespace kvr::test {
namespace {

constexpr int32_t IgnoreCase = 1 << 20;

// A table T (V VARCHAR(60), FT VARCHAR(10)) with the text index Words on V, a module M over the
// 8-bit test library, the filter "html" and the generator "Blanks" on M.
class TextIndexModuleTest : public ::testing::Test {
 protected:
  TextIndexModuleTest() : Steering(LibraryPath(AnsiLibrary)) {
    F.Config.SetPath(Utf8ToUtf16(KVR_TEST_MODULE_DIR));
    V = F.AddVarChar(u"V", 60);
    FT = F.AddVarChar(u"FT", 10);
    Words = F.AddIndex(u"Words", itTextIndex, {{V}});
    Module = AddModule(F.Config, u"M", AnsiLibrary);
    Filter = AddModuleUser<TKVRTextFilter>(F.Config.TextFilters(), u"HtmlFilter", Module);
    Filter->SetFilterType(u"html");
    Generator = AddModuleUser<TKVRWordGenerator>(F.Config.WordGenerators(), u"Blanks", Module);
  }
  ~TextIndexModuleTest() override {
    F.Config.TextFilters().CloseModules();
    F.Config.WordGenerators().CloseModules();
  }

  static std::u16string Joined(const std::unique_ptr<TKVRWordList>& List) { return List->ConvertToString(u","); }

  TSteering Steering;
  TTableFixture F;
  TKVRCatalogColumn* V = nullptr;
  TKVRCatalogColumn* FT = nullptr;
  TKVRCatalogIndex* Words = nullptr;
  TKVRModule* Module = nullptr;
  TKVRTextFilter* Filter = nullptr;
  TKVRWordGenerator* Generator = nullptr;
};

TEST_F(TextIndexModuleTest, RowsAreFilteredByTheirOwnFilterType) {
  Words->SetTextFilterTypeColumn(FT);
  struct TCase {
    const char16_t* FilterType;
    const char16_t* Text;
    const char16_t* Expected;
  };
  // The test filter drops tags and puts the type name in front; a type without a filter is left as
  // it is, and the built-in splitter keeps words of three letters or more.
  const TCase Cases[] = {
      {u"HTML", u"<span>Maize</span> harvest", u"harvest,HTML,Maize"},
      {u"html ", u"<span>wheat</span>", u"html,wheat"},
      {u"text", u"<span>Maize</span> harvest", u"harvest,Maize,span"},
      {u"", u"<span>barley</span>", u"barley,span"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(Case.FilterType));
    EXPECT_EQ(Joined(Words->BuildRowWordList(Case.Text, Case.FilterType)), Case.Expected);
  }
  EXPECT_EQ(Steering.Calls("CallKVRTextFilter"), 2);
  EXPECT_EQ(Steering.Calls("OpenKVRModule"), 1) << "the filter keeps its handle from row to row";
  EXPECT_NE(Steering.Log().find("CallKVRTextFilter(100,HTML,26)"), std::string::npos) << Steering.Log();
  Filter->CloseModule();
  EXPECT_EQ(Steering.OpenHandles(), 0);
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);
}

TEST_F(TextIndexModuleTest, WithoutAFilterTypeColumnNothingIsFiltered) {
  EXPECT_EQ(Joined(Words->BuildRowWordList(u"<span>Maize</span>", u"html")), u"Maize,span");
  EXPECT_EQ(Words->FilterText(u"html", u"<b>oats</b>"), u"html:oats") << "asked directly, the filter runs";
  EXPECT_EQ(Words->FilterText(u"pdf", u"<b>oats</b>"), u"<b>oats</b>");
  EXPECT_EQ(Steering.Calls("CallKVRTextFilter"), 1);
}

TEST_F(TextIndexModuleTest, TheGeneratorsModuleSplitsTheText) {
  Words->SetWordGenerator(Generator);
  Words->SetTextWordLength(5);
  // The test generator splits at blanks only: short words and punctuation stay, which the built-in
  // splitter would drop.
  EXPECT_EQ(Joined(Words->BuildWordList(u"ox  a-b harvesting", false)), u"a-b,harve,ox");
  EXPECT_EQ(Joined(Words->BuildWordList(u"ox*", true)), u"OX*") << "search words reach the library";
  EXPECT_EQ(Steering.Calls("OpenKVRModule"), 1);
  // The first key column's collation, ignore case included, and the advancing position.
  const std::string Log = Steering.Log();
  EXPECT_NE(Log.find("CallKVRWordGenerator(100," + std::to_string(IgnoreCase) + ",1,I)"), std::string::npos) << Log;
  EXPECT_NE(Log.find("CallKVRWordGenerator(100," + std::to_string(IgnoreCase) + ",3,I)"), std::string::npos) << Log;
  EXPECT_NE(Log.find(",1,S)"), std::string::npos) << Log;
}

TEST_F(TextIndexModuleTest, DroppingTheGeneratorFallsBackToDefault) {
  Words->SetWordGenerator(Generator);
  ASSERT_EQ(Words->WordGenerator(), Generator);
  EXPECT_EQ(Joined(Words->BuildWordList(u"ox harvest", false)), u"harvest,ox");
  Words->DropDependency(Generator);
  EXPECT_EQ(Words->WordGeneratorName(), u"");
  EXPECT_EQ(Words->WordGenerator(), F.Config.DefaultWordGenerator());
  EXPECT_EQ(Joined(Words->BuildWordList(u"ox harvest", false)), u"harvest") << "the engine's own splitter";
  EXPECT_EQ(Steering.Calls("CallKVRWordGenerator"), 3);
  EXPECT_NO_THROW(Words->Validate());
  EXPECT_NE(Words->GetCreateSQL(false, false, false).find(u"WORD GENERATOR \"Default\""), std::u16string::npos);
}

TEST_F(TextIndexModuleTest, AGeneratorThatDoesNotMoveOnEndsTheWords) {
  Words->SetWordGenerator(Generator);
  Steering.SetText("position", "stuck");
  EXPECT_EQ(Joined(Words->BuildWordList(u"ox harvest", false)), u"ox");
}

TEST_F(TextIndexModuleTest, ModuleFailuresPassOn) {
  Words->SetWordGenerator(Generator);
  Words->SetTextFilterTypeColumn(FT);
  Steering.SetText("fail", "CallKVRWordGenerator");
  std::u16string Message;
  EXPECT_EQ(ModuleErrorOf([&] { Words->BuildWordList(u"ox", false); }, &Message), KVR_ERROR_MODULE);
  EXPECT_EQ(Message, u"An error occurred with the module M (Module execution error: CallKVRWordGenerator failed)");
  Steering.SetText("fail", "CallKVRTextFilter");
  EXPECT_EQ(ModuleErrorOf([&] { Words->BuildRowWordList(u"ox", u"html"); }), KVR_ERROR_MODULE);
}

TEST_F(TextIndexModuleTest, AFilterOfAMissingModuleIs401) {
  Words->SetTextFilterTypeColumn(FT);
  TKVRTextFilter* Orphan = AddItem<TKVRTextFilter>(F.Config.TextFilters(), u"Pdf", [](TKVRTextFilter& Item) {
    Item.SetFilterType(u"pdf");
  });
  (void)Orphan;
  EXPECT_EQ(ModuleErrorOf([&] { Words->BuildRowWordList(u"ox", u"PDF"); }), KVR_ERROR_DOES_NOT_EXIST);
}

}  // namespace
}  // namespace kvr::test
