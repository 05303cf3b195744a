/*
 * Checks module objects and the text filters, word generators and migrators that name a module,
 * from their stored bytes to their SQL texts, lock regions, comparison and dependencies. Objects
 * are built against a configuration, either through helpers such as AddModule, which add them to
 * its lists, or directly on the stack, where they belong to no list. The fixture gives each test a
 * fresh configuration, so slots, the modified flag and the version start anew. Stored-form tests
 * save to a memory stream, rewind it and load into a second object. The tests that follow
 * dependency calls into the catalogs use TCatalogConfig and its own configuration instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog_fixtures.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrmigrator.h"
#include "engine/catalog/kvrmodule.h"
#include "engine/catalog/kvrselection.h"
#include "engine/catalog/kvrtextfilter.h"
#include "module_fixtures.h"

namespace kvr {
namespace {

class ModuleObjectsTest : public ::testing::Test {
 protected:
  TKVRConfig Config;
};

TEST_F(ModuleObjectsTest, ModuleStoredFormByteForByte) {
  TKVRModule* Module = AddModule(Config, u"M", u"a'b");
  // Slot 3 replaces the slot AddModule assigned, so the last four bytes of the form can only come
  // from this call.
  Module->SetLockSlot(3);
  TKVRMemoryStream Stream(csAnsi);
  Module->Save(Stream, false);
  // ID 0 (modules take none), name, empty description, hidden, read-only, path, lock slot.
  EXPECT_EQ(HexDump(Stream), "00 00 00 00 01 00 00 00 4D 00 00 00 00 00 00 03 00 00 00 61 27 62 03 00 00 00");

  // Saving leaves the position behind the last byte written, so the stream is rewound before
  // loading. That Position equals Size afterwards proves that Load consumes exactly what Save
  // wrote; one field too few or too many would shift whatever object follows in a real stream.
  Stream.SetPosition(0);
  TKVRModule Copy(&Config);
  Copy.Load(Stream);
  EXPECT_EQ(Stream.Position(), Stream.Size());
  EXPECT_EQ(Copy.Name(), u"M");
  EXPECT_EQ(Copy.Path(), u"a'b");
  EXPECT_EQ(Copy.LockSlot(), 3);
}

TEST_F(ModuleObjectsTest, FormsBefore204HaveNoLockSlot) {
  TKVRModule* Module = AddModule(Config, u"M", u"p");
  TKVRMemoryStream Stream(csAnsi);
  Module->Save(Stream, false);
  // A 2.03 form ends after the path: the slot bytes are not there to be read.
  Stream.SetSize(Stream.Size() - 4);
  // These four bytes stand where the slot would be. A Load that ignored the version would take
  // them as slot 30583 (0x7777) and leave nothing available; the right one leaves all four unread
  // and the slot at 0.
  Stream.WriteInteger(0x7777);
  Stream.SetPosition(0);
  // The version is lowered only after Save, because the form above has to be written with its slot
  // before the slot is cut off. Load learns the version from the configuration, not from the
  // stream.
  Config.SetVersion(VersionOf(203));
  TKVRModule Old(&Config);
  Old.Load(Stream);
  EXPECT_EQ(Old.LockSlot(), 0);
  EXPECT_EQ(Stream.Available(), 4);
}

TEST_F(ModuleObjectsTest, AssignCopiesThePathButNotTheSlot) {
  TKVRModule* Module = AddModule(Config, u"M", u"lib/m.so");
  Module->SetDescription(u"d");
  TKVRModule Copy(&Config);
  // The source holds slot 1, the first one AddModule hands out, so the 0 expected below shows that
  // the slot was left alone. Two modules sharing a slot would share their lock region.
  Copy.Assign(*Module, false);
  EXPECT_EQ(Copy.Path(), u"lib/m.so");
  EXPECT_EQ(Copy.Description(), u"d");
  EXPECT_EQ(Copy.LockSlot(), 0);
}

TEST_F(ModuleObjectsTest, SettersMarkTheConfigurationOnlyOnChange) {
  TKVRModule* Module = AddModule(Config, u"M", u"p");
  // Cleared after the setup, so that the flag reflects the setters below and nothing else.
  Config.SetModified(false);
  Module->SetPath(u"p");
  Module->SetLockSlot(Module->LockSlot());
  EXPECT_FALSE(Config.Modified());
  // A change of case alone counts as a change of path, unlike the type of a text filter.
  Module->SetPath(u"P");
  EXPECT_TRUE(Config.Modified());
}

TEST_F(ModuleObjectsTest, CreateAndDropTexts) {
  // Restricted blanks the path but keeps the PATH clause. Quotes are doubled by the kind of
  // quoting: double quotes in names, single quotes in literals. The last case also shows that the
  // line end of a description is cut while its trailing blanks stay, and the first two that an
  // empty description gives no clause.
  struct Case {
    std::u16string Name, Path, Description;
    bool Restricted;
    std::u16string Expected;
  } Cases[] = {
      {u"Filters", u"/opt/f.so", u"", false, u"CREATE MODULE \"Filters\"\r\nPATH '/opt/f.so'"},
      {u"Filters", u"/opt/f.so", u"", true, u"CREATE MODULE \"Filters\"\r\nPATH ''"},
      {u"Q\"x", u"it's.so", u"Kim's  \r\n", false,
       u"CREATE MODULE \"Q\"\"x\"\r\nPATH 'it''s.so'\r\nDESCRIPTION 'Kim''s  '"},
  };
  for (const Case& C : Cases) {
    TKVRModule Module(&Config);
    Module.SetName(C.Name);
    Module.SetPath(C.Path);
    Module.SetDescription(C.Description);
    EXPECT_EQ(Module.GetCreateSQL(false, false, C.Restricted), C.Expected);
  }
  TKVRModule Module(&Config);
  Module.SetName(u"a\"b");
  EXPECT_EQ(Module.GetDropSQL(false, false), u"DROP MODULE \"a\"\"b\"");
}

TEST_F(ModuleObjectsTest, LockRegionsFollowTheSlot) {
  TKVRModule Module(&Config);
  Module.SetLockSlot(1);
  // Slot 1 by the layout formula: 8194 + 4096 * 12289 = 50343938, which is 0x3003002. The index is
  // the slot plus 12291, hence 12292.
  EXPECT_EQ(Module.GetLockSpaceOffset(ltShared), 0x3003002);
  EXPECT_EQ(Module.GetLockSpaceRange(ltExclusive), 4096);
  EXPECT_EQ(Module.GetLockIndex(ltShared), 12292);
  // The highest slot, so this is the last region modules can use: it starts at 54534146 and has
  // index 13315.
  Module.SetLockSlot(1024);
  // The configuration's layout: 8194 + 4096 * (12288 + slot).
  EXPECT_EQ(Module.GetLockSpaceOffset(ltExclusive), 8194 + 4096 * (12288 + 1024));
  EXPECT_EQ(Module.GetLockIndex(ltExclusive), 1024 + 12291);
  // Modules know only shared and exclusive locks. For the other types the range is empty and the
  // index is -1, since 0 could be mistaken for an index.
  for (TKVRLockType Type : {ltNone, ltRead, ltWrite, ltTransaction}) {
    EXPECT_EQ(Module.GetLockSpaceOffset(Type), 0);
    EXPECT_EQ(Module.GetLockSpaceRange(Type), 0);
    EXPECT_EQ(Module.GetLockIndex(Type), -1);
  }
}

TEST_F(ModuleObjectsTest, FullPathIsRelativeToTheConfigurationFolder) {
  Config.SetPath(u"/var/kvr");
  // Absolute paths stay as they are, others are put behind the folder. Backslashes become slashes
  // first, which is why "\\abs\\m.so" counts as absolute.
  struct Case {
    std::u16string Path, Expected;
  } Cases[] = {
      {u"/usr/lib/m.so", u"/usr/lib/m.so"},
      {u"m.so", u"/var/kvr/m.so"},
      {u"sub/m.so", u"/var/kvr/sub/m.so"},
      {u"sub\\m.so", u"/var/kvr/sub/m.so"},
      {u"\\abs\\m.so", u"/abs/m.so"},
  };
  TKVRModule Module(&Config);
  for (const Case& C : Cases) {
    Module.SetPath(C.Path);
    // The path is narrowed only to label a failure; the cases are ASCII, so nothing is lost.
    EXPECT_EQ(Module.FullPath(), C.Expected) << std::string(C.Path.begin(), C.Path.end());
  }
  // Without a folder a bare name must not send the loader to the system's library folders.
  Config.SetPath(u"");
  Module.SetPath(u"m.so");
  EXPECT_EQ(Module.FullPath(), u"./m.so");
}

TEST_F(ModuleObjectsTest, AtMost1024ModulesAndSlots) {
  for (int32_t I = 1; I <= KVRMaxModules; ++I) {
    // The number at the end makes each name unique, as the letter repeats after 26 modules.
    TKVRModule* Module = AddModule(Config, u"M" + std::u16string(1, u'a' + I % 26) + IntegerToStr(I), u"p");
    // Slots are handed out upwards from 1. ASSERT ends the test at the first mismatch instead of
    // reporting up to 1024 of them.
    ASSERT_EQ(Module->LockSlot(), I);
  }
  // 0 means that no slot is free; it is never a valid slot, as they start at 1.
  EXPECT_EQ(Config.GetNewModuleLockSlot(), 0);
  std::u16string Message;
  EXPECT_EQ(ModuleErrorOf([&] { AddModule(Config, u"Extra", u"p"); }, &Message), KVR_ERROR_MAXIMUM_REACHED);
  EXPECT_EQ(Message, u"The maximum number of modules has been reached (1024)");
  // A freed slot is handed out again.
  std::unique_ptr<TKVRConfigObject> Removed(Config.Modules().Objects(4));
  // Objects counts from 0, so index 4 is the fifth module, the holder of slot 5. Removed owns the
  // object once it has left the list and frees it at the end of the test.
  Config.Modules().Remove(Removed.get());
  EXPECT_EQ(Config.GetNewModuleLockSlot(), 5);
}

TEST_F(ModuleObjectsTest, MemorySizeCountsTheTexts) {
  TKVRModule* Module = AddModule(Config, u"M", u"");
  // Sizes are compared as differences, so the test does not depend on the size of the class
  // itself. Texts count two bytes per character: "abc" adds 6, "HTML" adds 8.
  const int64_t Empty = Module->MemorySize();
  Module->SetPath(u"abc");
  EXPECT_EQ(Module->MemorySize(), Empty + 6);
  TKVRTextFilter* Filter = AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"F", Module);
  const int64_t Base = Filter->MemorySize();
  Filter->SetFilterType(u"HTML");
  EXPECT_EQ(Filter->MemorySize(), Base + 8);
}

// ---- Text filters, word generators, migrators ----

TEST_F(ModuleObjectsTest, TheConfigurationHasTheDefaultWordGenerator) {
  ASSERT_EQ(Config.WordGenerators().Count(), 1);
  TKVRWordGenerator* Default = Config.DefaultWordGenerator();
  ASSERT_EQ(Default, Config.WordGenerators().GetWordGenerator(0));
  EXPECT_EQ(Default->Name(), u"Default");
  EXPECT_EQ(Default->Description(), u"Default Word Generator");
  EXPECT_TRUE(Default->SystemObject());
  EXPECT_EQ(Default->ModuleName(), u"");
  // A system object has no create text, though a drop text is still produced for it.
  EXPECT_EQ(Default->GetCreateSQL(false, false, false), u"");
  EXPECT_EQ(Default->GetDropSQL(false, false), u"DROP WORD GENERATOR \"Default\"");
  // Built-in objects are never stored.
  TKVRMemoryStream Stream(csAnsi);
  Config.WordGenerators().Save(Stream, false);
  // Only the list's count is written, and it is 0 although the list holds one generator.
  EXPECT_EQ(HexDump(Stream), "00 00 00 00");
}

TEST_F(ModuleObjectsTest, TheDefaultGeneratorSplitsWithTheEnginesOwnRules) {
  std::vector<std::u16string> Words;
  int32_t Position = 1;
  std::u16string Word;
  // Position counts from 1 and is moved on by each call. An empty word marks the end of the text;
  // it is stored before the loop tests it, so the expected list ends with one.
  do {
    Config.DefaultWordGenerator()->GetNextTextIndexWord(0, u"THE OX AND 4 COWS GRAZED", Position, Word, false);
    Words.push_back(Word);
  } while (!Word.empty());
  // Stop words (upper case under a case-sensitive collation) and words under three letters are left out.
  EXPECT_EQ(Words, (std::vector<std::u16string>{u"COWS", u"GRAZED", u""}));
  // The splitting above went through no module.
  EXPECT_EQ(Config.Modules().Count(), 0);
}

TEST_F(ModuleObjectsTest, FilterTypeKeepsItsSpellingAgainstCaseChanges) {
  TKVRModule* Module = AddModule(Config, u"M", u"p");
  TKVRTextFilter* Filter = AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"F", Module);
  Filter->SetFilterType(u"Html");
  Config.SetModified(false);
  // The new type equals the old one apart from case and trailing blanks, so the setter keeps the
  // old spelling and does not mark the configuration.
  Filter->SetFilterType(u"HTML  ");
  EXPECT_EQ(Filter->FilterType(), u"Html");
  EXPECT_FALSE(Config.Modified());
  Filter->SetFilterType(u"rtf");
  EXPECT_EQ(Filter->FilterType(), u"rtf");
  EXPECT_TRUE(Config.Modified());
}

TEST_F(ModuleObjectsTest, FindByTypeIgnoresCaseAndTrailingBlanks) {
  TKVRModule* Module = AddModule(Config, u"M", u"p");
  AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"A", Module)->SetFilterType(u"rtf");
  TKVRTextFilter* Html = AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"B", Module);
  Html->SetFilterType(u"Html");
  // "HTML5" and the search for "htm" make sure that whole types are compared, not beginnings.
  AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"C", Module)->SetFilterType(u"HTML5");
  EXPECT_EQ(Config.TextFilters().FindByType(u"hTmL"), Html);
  EXPECT_EQ(Config.TextFilters().FindByType(u"HTML   "), Html);
  EXPECT_EQ(Config.TextFilters().FindByType(u"htm"), nullptr);
}

TEST_F(ModuleObjectsTest, CompareTextFilters) {
  TKVRModule* Module = AddModule(Config, u"Mod", u"p");
  TKVRTextFilter A(&Config), B(&Config);
  for (TKVRTextFilter* F : {&A, &B}) {
    F->SetName(u"F");
    F->SetModule(Module);
    F->SetFilterType(u"html");
  }
  EXPECT_TRUE(A.Compare(B, false));
  // Types compare with case, module names without.
  TKVRTextFilter Upper(&Config);
  Upper.SetName(u"F");
  Upper.SetModule(Module);
  Upper.SetFilterType(u"HTML");
  EXPECT_FALSE(A.Compare(Upper, false));
  TKVRModule Other(&Config);
  // Another module whose name differs only in case. The filters still compare equal, so it is the
  // name that counts and not the module object.
  Other.SetName(u"MOD");
  B.SetModule(&Other);
  EXPECT_EQ(B.ModuleName(), u"MOD");
  EXPECT_TRUE(A.Compare(B, false));
}

TEST_F(ModuleObjectsTest, StoredFormsOfFiltersGeneratorsAndMigrators) {
  TKVRModule* Module = AddModule(Config, u"M", u"p");
  TKVRTextFilter* Filter = AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"F", Module);
  Filter->SetFilterType(u"T");
  TKVRMemoryStream Stream(csAnsi);
  Filter->Save(Stream, false);
  // The tail is 10 bytes, each two digits, with 9 blanks between them: 29 characters. Cutting from
  // the end keeps the check independent of the fields in front.
  const std::string Dump = HexDump(Stream);
  // The tail: FilterType "T", ModuleName "M".
  EXPECT_EQ(Dump.substr(Dump.size() - 29), "01 00 00 00 54 01 00 00 00 4D");
  Stream.SetPosition(0);
  TKVRTextFilter FilterCopy(&Config);
  FilterCopy.Load(Stream);
  EXPECT_EQ(FilterCopy.FilterType(), u"T");
  EXPECT_EQ(FilterCopy.ModuleName(), u"M");
  // The form carries only the module's name; the copy finds the object itself through its
  // configuration.
  EXPECT_EQ(FilterCopy.Module(), Module);

  TKVRWordGenerator* Generator = AddModuleUser<TKVRWordGenerator>(Config.WordGenerators(), u"G", Module);
  TKVRMigrator* Migrator = AddModuleUser<TKVRMigrator>(Config.Migrators(), u"Mg", Module);
  for (TKVRConfigObject* Object : std::initializer_list<TKVRConfigObject*>{Generator, Migrator}) {
    TKVRMemoryStream Form(csUnicode);
    Object->Save(Form, false);
    // The length in front counts characters, not bytes: 1 for "M", though two bytes follow. Six
    // bytes give 17 characters of dump.
    const std::string Text = HexDump(Form);
    // ModuleName "M" in UTF-16.
    EXPECT_EQ(Text.substr(Text.size() - 17), "01 00 00 00 4D 00");
  }
  TKVRMemoryStream Form(csAnsi);
  Migrator->Save(Form, false);
  Form.SetPosition(0);
  TKVRMigrator MigratorCopy(&Config);
  MigratorCopy.Load(Form);
  EXPECT_EQ(MigratorCopy.ModuleName(), u"M");
  // Unlike a module, a migrator has an ID that is stored with it.
  EXPECT_EQ(MigratorCopy.ID(), Migrator->ID());
}

TEST_F(ModuleObjectsTest, AssignCopiesModuleNamesOnlyBetweenTheSameClass) {
  TKVRModule* Module = AddModule(Config, u"M", u"p");
  TKVRTextFilter* Filter = AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"F", Module);
  Filter->SetFilterType(u"html");
  TKVRTextFilter Copy(&Config);
  Copy.Assign(*Filter, false);
  EXPECT_EQ(Copy.FilterType(), u"html");
  EXPECT_EQ(Copy.ModuleName(), u"M");
  TKVRMigrator Migrator(&Config);
  // Across classes only the common part, such as the name, is taken over. The module name stays
  // empty although both classes have one.
  Migrator.Assign(*Filter, false);
  EXPECT_EQ(Migrator.Name(), u"F");
  EXPECT_EQ(Migrator.ModuleName(), u"");
}

TEST_F(ModuleObjectsTest, CreateTextsOfFiltersGeneratorsAndMigrators) {
  TKVRModule* Module = AddModule(Config, u"Doc Mod", u"p");
  TKVRTextFilter* Filter = AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"Html", Module);
  Filter->SetFilterType(u"it's");
  EXPECT_EQ(Filter->GetCreateSQL(false, false, false),
            u"CREATE TEXT FILTER \"Html\"\r\nTYPE 'it''s'\r\nMODULE \"Doc Mod\"");
  EXPECT_EQ(Filter->GetDropSQL(false, false), u"DROP TEXT FILTER \"Html\"");
  TKVRWordGenerator* Generator = AddModuleUser<TKVRWordGenerator>(Config.WordGenerators(), u"Words", Module);
  Generator->SetDescription(u"Splits\r\n");
  // Restricted is set here and the module name still appears; for these objects it hides nothing.
  EXPECT_EQ(Generator->GetCreateSQL(false, false, true),
            u"CREATE WORD GENERATOR \"Words\"\r\nMODULE \"Doc Mod\"\r\nDESCRIPTION 'Splits'");
  EXPECT_EQ(Generator->GetDropSQL(false, false), u"DROP WORD GENERATOR \"Words\"");
  TKVRMigrator* Migrator = AddModuleUser<TKVRMigrator>(Config.Migrators(), u"FromX", Module);
  EXPECT_EQ(Migrator->GetCreateSQL(false, false, false), u"CREATE MIGRATOR \"FromX\"\r\nMODULE \"Doc Mod\"");
  EXPECT_EQ(Migrator->GetDropSQL(false, false), u"DROP MIGRATOR \"FromX\"");
}

TEST_F(ModuleObjectsTest, AMissingModuleIsError401AtFirstUse) {
  TKVRTextFilter* Filter = AddItem<TKVRTextFilter>(Config.TextFilters(), u"F");
  std::u16string Message;
  // Adding a filter without a module succeeds; the error comes when the module is asked for. The
  // name in the message is empty, hence the two blanks.
  EXPECT_EQ(ModuleErrorOf([&] { Filter->Module(); }, &Message), KVR_ERROR_DOES_NOT_EXIST);
  EXPECT_EQ(Message, u"The module  does not exist");
  TKVRModule* Module = AddModule(Config, u"Late", u"p");
  Filter->SetModule(Module);
  // Makes the filter look its module up again after the failed attempt above.
  Filter->ResetReferences();
  EXPECT_EQ(Filter->Module(), Module);
}

TEST(ModuleReferences, FollowRenamesAndBlockDrops) {
  // The databases' catalogs take part in the traffic: a configuration that hands them out.
  TCatalogConfig Catalogs;
  TKVRConfig& Config = Catalogs.Config;
  TKVRModule* Module = AddModule(Config, u"Mod", u"p");
  TKVRModule* Unused = AddModule(Config, u"Unused", u"p");
  TKVRTextFilter* Filter = AddModuleUser<TKVRTextFilter>(Config.TextFilters(), u"F", Module);
  TKVRWordGenerator* Generator = AddModuleUser<TKVRWordGenerator>(Config.WordGenerators(), u"G", Module);
  TKVRMigrator* Migrator = AddModuleUser<TKVRMigrator>(Config.Migrators(), u"Mg", Module);

  std::u16string Message;
  // The check throws while anything names the module, and the message says which object does. The
  // module without users passes it below.
  EXPECT_EQ(ModuleErrorOf([&] { Module->CheckDependencies(u"dropped"); }, &Message), KVR_ERROR_REFERENCED);
  EXPECT_NE(Message.find(u"text filter F"), std::u16string::npos);
  Module->UpdateDependencies();
  EXPECT_EQ(Module->Dependencies().Count(), 3);
  EXPECT_NO_THROW(Unused->CheckDependencies(u"dropped"));

  Config.SetModified(false);
  // The new name is written into the users of the module, which changes stored data and therefore
  // must mark the configuration.
  Module->AlterDependencies(u"Renamed");
  for (TKVRModuleUser* User : std::initializer_list<TKVRModuleUser*>{Filter, Generator, Migrator})
    EXPECT_EQ(User->ModuleName(), u"Renamed");
  EXPECT_TRUE(Config.Modified());
  // The built-in generator names no module and is untouched.
  EXPECT_EQ(Config.DefaultWordGenerator()->ModuleName(), u"");
}

TEST_F(ModuleObjectsTest, WordGeneratorDependenciesReachTheCatalogs) {
  TCatalogConfig Catalogs;
  TKVRWordGenerator* Generator = Catalogs.Config.DefaultWordGenerator();
  Generator->UpdateDependencies();
  Generator->AlterDependencies(u"Other");
  Generator->DropDependencies();
  // Only the presence of each call is checked, not its order or number, so further catalog traffic
  // does not break the test.
  const std::vector<std::string>& Calls = Catalogs.CatalogOf(u"Configuration").Calls;
  EXPECT_NE(std::find(Calls.begin(), Calls.end(), "update"), Calls.end());
  EXPECT_NE(std::find(Calls.begin(), Calls.end(), "alter Other"), Calls.end());
  EXPECT_NE(std::find(Calls.begin(), Calls.end(), "drop"), Calls.end());
}

}  // namespace
}  // namespace kvr
