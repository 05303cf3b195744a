// CREATE, ALTER and DROP texts of base tables, the alteration script between two definitions of a
// table, and what an alteration must rebuild.
#include <gtest/gtest.h>

#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrtablesql.h"
#include "tests/catalog/schema_fixture.h"

namespace kvr::test {
namespace {

// The columns every table of these tests starts with.
struct TCustomers : TSchemaFixture {
  // The character set is handed to the fixture, whose tables take their default sizes from it.
  // Table, Id and Name are plain pointers to what AddTable and AddColumn made; this struct frees
  // none of them.
  explicit TCustomers(int32_t CharacterSet = csAnsi) : TSchemaFixture(CharacterSet) {
    Table = AddTable(u"Customers");
    Id = AddColumn(*Table, u"Id", dtInteger);
    Name = AddColumn(*Table, u"Name", dtCharacter, 40);
  }
  TKVRBaseTable* Table;
  TKVRCatalogColumn* Id;
  TKVRCatalogColumn* Name;
};

// The column list as an ANSI table writes it, one column a line with no comma after the last. It
// names the ANSI collation, so it fits tests that keep the default csAnsi.
constexpr char16_t CustomersColumns[] = u"\"Id\" INTEGER,\r\n\"Name\" VARCHAR(40) COLLATE \"ANSI\"";

TEST(TableCreateSQL, ANewAnsiTableGivesTheDefaultOptionLines) {
  TCustomers F;
  // The whole text is compared, so the order of the option lines and the missing line break after
  // the last one are part of the expectation.
  EXPECT_EQ(F.Table->GetCreateSQL(true, false, false),
            std::u16string(u"CREATE TABLE \"Customers\"\r\n(\r\n") + CustomersColumns +
                u"\r\n)\r\n"
                u"VERSION 1.00\r\n"
                u"READWRITE\r\n"
                u"UNENCRYPTED\r\n"
                u"INDEX PAGE SIZE 4096\r\n"
                u"BLOB BLOCK SIZE 512\r\n"
                u"PUBLISH BLOCK SIZE 512\r\n"
                u"PUBLISH COMPRESSION 0\r\n"
                u"MAX ROW BUFFER SIZE 32768\r\n"
                u"MAX INDEX BUFFER SIZE 65536\r\n"
                u"MAX BLOB BUFFER SIZE 32768\r\n"
                u"MAX PUBLISH BUFFER SIZE 32768");
}

TEST(TableCreateSQL, AUnicodeTableHasItsLargerPageAndBlockSizes) {
  // Built on the plain fixture with a single integer column: an integer writes no COLLATE clause,
  // so the expected text differs from the ANSI one in the sizes and not in a collation name.
  TSchemaFixture F(csUnicode);
  TKVRBaseTable* Table = F.AddTable(u"Customers");
  F.AddColumn(*Table, u"Id", dtInteger);
  EXPECT_EQ(Table->GetCreateSQL(true, false, false),
            u"CREATE TABLE \"Customers\"\r\n(\r\n\"Id\" INTEGER\r\n)\r\n"
            u"VERSION 1.00\r\n"
            u"READWRITE\r\n"
            u"UNENCRYPTED\r\n"
            u"INDEX PAGE SIZE 8192\r\n"
            u"BLOB BLOCK SIZE 1024\r\n"
            u"PUBLISH BLOCK SIZE 1024\r\n"
            u"PUBLISH COMPRESSION 0\r\n"
            u"MAX ROW BUFFER SIZE 32768\r\n"
            u"MAX INDEX BUFFER SIZE 65536\r\n"
            u"MAX BLOB BUFFER SIZE 32768\r\n"
            u"MAX PUBLISH BUFFER SIZE 32768");
}

TEST(TableCreateSQL, OptionsKeysDescriptionAndAttributes) {
  TCustomers F;
  F.AddKey(*F.Table, u"PK", ctPrimaryKey, {F.Id});
  F.Table->SetDescription(u"Our customers");
  F.Table->SetAttributes(u"a=1");
  // A raw Currency counts ten-thousandths, so 12500 is 1.25 and is written with two decimals as
  // VERSION 1.25.
  F.Table->SetUserVersion(Currency::FromRaw(12500));
  F.Table->SetReadOnly(true);
  F.Table->SetEncrypted(true);
  F.Table->SetPublishCompression(6);
  const std::u16string SQL = F.Table->GetCreateSQL(true, false, false);
  // Cut before the size lines, which the default tests above already spell out in full. What is
  // left shows the key joining the column list after a comma, and the description standing ahead
  // of the version.
  EXPECT_EQ(SQL.substr(0, SQL.find(u"\r\nINDEX PAGE SIZE")),
            std::u16string(u"CREATE TABLE \"Customers\"\r\n(\r\n") + CustomersColumns +
                u",\r\nCONSTRAINT \"PK\" PRIMARY KEY (\"Id\")\r\n)\r\n"
                u"DESCRIPTION 'Our customers'\r\n"
                u"VERSION 1.25\r\n"
                u"READONLY\r\n"
                u"ENCRYPTED");
  EXPECT_NE(SQL.find(u"\r\nPUBLISH COMPRESSION 6\r\n"), std::u16string::npos);
  // The last line break in the text must be the one before ATTRIBUTES. A trailing line break or
  // another option after it would make this substring differ.
  EXPECT_EQ(SQL.substr(SQL.rfind(u"\r\n")), u"\r\nATTRIBUTES 'a=1'") << "attributes last, no terminator";
}

// Trimming runs once in each of two steps, and the order shows. "Text\r\n\r\n  " loses its blanks,
// then its line breaks, and gives "Text". "Text  \r\n\r\n" ends in a line break, so the blank step
// finds nothing, and the two blanks that surface after the second step stay.
TEST(TableCreateSQL, DescriptionsAreTrimmedBlanksFirstThenLineBreaks) {
  struct TCase {
    const char16_t* Description;
    // Null means that no DESCRIPTION clause may appear at all.
    const char16_t* Clause;
  };
  const TCase Cases[] = {
      {u"Text\r\n\r\n  ", u"DESCRIPTION 'Text'\r\n"},
      {u"Text  \r\n\r\n", u"DESCRIPTION 'Text  '\r\n"},
      {u"Don't", u"DESCRIPTION 'Don''t'\r\n"},
      {u"  \r\n", u"DESCRIPTION '  '\r\n"},
      {u"   ", nullptr},
  };
  for (const TCase& Case : Cases) {
    TCustomers F;
    F.Table->SetDescription(Case.Description);
    const std::u16string SQL = F.Table->GetCreateSQL(true, false, false);
    // The first bracket followed by a line break is the one closing the column list, since the
    // bracket of VARCHAR(40) is followed by a blank. Adding 3 skips the bracket, CR and LF and
    // lands where the first option line starts.
    const size_t After = SQL.find(u")\r\n") + 3;
    if (Case.Clause)
      EXPECT_EQ(SQL.substr(After, std::u16string_view(Case.Clause).size()), Case.Clause);
    else
      EXPECT_EQ(SQL.substr(After, 8), u"VERSION ") << "an empty trimmed description writes no clause";
  }
}

TEST(TableCreateSQL, DropTextIgnoresItsArguments) {
  TCustomers F;
  EXPECT_EQ(F.Table->GetDropSQL(false, false), u"DROP TABLE \"Customers\"");
  EXPECT_EQ(F.Table->GetDropSQL(true, true), u"DROP TABLE \"Customers\"");
}

// Orders references Customers and Customers references Orders: neither can be created with its
// foreign key inline.
TEST(TableCreateSQL, MutuallyDependentTablesAddTheirForeignKeysAfterwards) {
  TCustomers F;
  F.AddKey(*F.Table, u"PK", ctPrimaryKey, {F.Id});
  TKVRCatalogColumn* LastOrder = F.AddColumn(*F.Table, u"LastOrder", dtInteger);
  TKVRBaseTable* Orders = F.AddTable(u"Orders");
  TKVRCatalogColumn* OrderId = F.AddColumn(*Orders, u"OrderId", dtInteger);
  TKVRCatalogColumn* Customer = F.AddColumn(*Orders, u"Customer", dtInteger);
  F.AddKey(*Orders, u"OrdersPK", ctPrimaryKey, {OrderId});
  F.AddForeignKey(*Orders, u"OrderCustomer", {Customer}, *F.Table, {F.Id});
  // So far Orders refers to Customers but not the other way round, so Customers can be created
  // first and Orders can keep its key inline.
  EXPECT_EQ(Orders->GetPostCreateSQL(), u"") << "no cycle yet";
  EXPECT_EQ(Orders->GetPreDropSQL(), u"");
  EXPECT_EQ(F.Table->GetPostCreateSQL(), u"");

  F.AddForeignKey(*F.Table, u"LastOrderFK", {LastOrder}, *Orders, {OrderId});
  // Both tables were already asked while there was no cycle, so their references are reset before
  // they are asked again. Without this step the answers from before the second foreign key could
  // still count.
  for (TKVRBaseTable* Table : {F.Table, Orders}) Table->ResetReferences();
  EXPECT_EQ(F.Table->GetPostCreateSQL(),
            u"ALTER TABLE \"Customers\"\r\nADD CONSTRAINT \"LastOrderFK\" FOREIGN KEY (\"LastOrder\") REFERENCES "
            u"\"Orders\" (\"OrderId\")\r\n   ON UPDATE NO ACTION ON DELETE NO ACTION");
  // Each table of the cycle gives up its own foreign key before the drops, so that neither DROP
  // TABLE is held up by a key in the other table.
  EXPECT_EQ(F.Table->GetPreDropSQL(), u"ALTER TABLE \"Customers\"\r\nDROP CONSTRAINT \"LastOrderFK\"");
  EXPECT_EQ(Orders->GetPreDropSQL(), u"ALTER TABLE \"Orders\"\r\nDROP CONSTRAINT \"OrderCustomer\"");
}

TEST(TableCreateSQL, AForeignKeyToItselfIsNoMutualDependency) {
  TCustomers F;
  F.AddKey(*F.Table, u"PK", ctPrimaryKey, {F.Id});
  TKVRCatalogColumn* Parent = F.AddColumn(*F.Table, u"Parent", dtInteger);
  // Parent points at the primary key of the same table. Both constraints fit into one CREATE
  // TABLE, so nothing has to be added afterwards and the key stays inline.
  F.AddForeignKey(*F.Table, u"ParentFK", {Parent}, *F.Table, {F.Id});
  EXPECT_EQ(F.Table->GetPostCreateSQL(), u"");
  EXPECT_NE(F.Table->GetCreateSQL(true, false, false).find(u"CONSTRAINT \"ParentFK\" FOREIGN KEY"), std::u16string::npos);
}

TEST(TableAlterSQL, CreateModeAddsIndexAndTriggerStatements) {
  TCustomers F;
  F.AddKey(*F.Table, u"PK", ctPrimaryKey, {F.Id});
  F.AddIndex(*F.Table, u"ByName", itIndex, {{F.Name}});
  // The collection makes the trigger, the test fills it in, and AddTo then takes over ownership.
  // The plain pointer Trigger is still used after that move to fetch the expected text.
  std::unique_ptr<TKVRConfigObject> Made(F.Table->Triggers().GetNewObject());
  auto* Trigger = static_cast<TKVRTrigger*>(Made.get());
  Trigger->SetName(u"Stamp");
  Trigger->SetActionTime(1);
  Trigger->SetActionType(1);
  Trigger->Definition().SetExpression(u"TRIGGER \"Stamp\"\r\nBEGIN\r\nEND");
  AddTo<TKVRTrigger>(F.Table->Triggers(), std::move(Made));
  // With dkNew the text is that of creating the table, so the table can stand in as its own
  // counterpart. Statements are parted by the terminator and an empty line.
  F.Table->PrepareAlterSQL(dkNew, *F.Table, u';');
  const std::u16string SQL = F.Table->GetAlterSQL();
  const std::u16string Create = F.Table->GetCreateSQL(true, false, false);
  EXPECT_EQ(SQL, Create + u";\r\n\r\nCREATE INDEX \"ByName\" ON \"Customers\" (\"Name\" COLLATE \"ANSI\");\r\n\r\n" +
                     Trigger->GetCreateSQL(true, false, false))
      << "the key's own index writes no statement; no terminator after the last";
  // Preparing again on the same object replaces the earlier text: nothing of the create script is
  // left in front of the DROP.
  F.Table->PrepareAlterSQL(dkDropped, *F.Table, u';');
  EXPECT_EQ(F.Table->GetAlterSQL(), u"DROP TABLE \"Customers\"");
}

TEST(TableAlterSQL, EqualDefinitionsGiveNoText) {
  TCustomers F;
  F.AddIndex(*F.Table, u"ByName", itIndex, {{F.Name}});
  auto Other = F.CopyOf(*F.Table);
  // The object called upon is the present definition, the argument the wanted one, and the text
  // leads from the first to the second. Other is a separate copy, so a test can change it and
  // leave the table as it was.
  F.Table->PrepareAlterSQL(dkChanged, *Other, u';');
  EXPECT_EQ(F.Table->GetAlterSQL(), u"");
  // Trailing blanks of a description are no change either.
  Other->SetDescription(u"");
  // Two blanks trim to an empty description, which equals that of Other. The comparison therefore
  // has to work on the trimmed texts, or it would give a statement that changes nothing.
  F.Table->SetDescription(u"  ");
  F.Table->PrepareAlterSQL(dkChanged, *Other, u';');
  EXPECT_EQ(F.Table->GetAlterSQL(), u"");
}

TEST(TableAlterSQL, OnlyTheDescriptionChanged) {
  TCustomers F;
  auto Other = F.CopyOf(*F.Table);
  Other->SetDescription(u"Buyers' list\r\n");
  F.Table->PrepareAlterSQL(dkChanged, *Other, u';');
  // The new text goes through the same trimming and quote doubling as in CREATE TABLE. Unlike the
  // dkNew script, an alteration ends with the terminator even after its last statement.
  EXPECT_EQ(F.Table->GetAlterSQL(), u"ALTER TABLE \"Customers\"\r\nDESCRIPTION 'Buyers'' list';");
}

TEST(TableAlterSQL, AColumnAndAPageSizeShareOneStatement) {
  TCustomers F;
  auto Other = F.CopyOf(*F.Table);
  F.AddColumn(*Other, u"Phone", dtCharacter, 20);
  Other->SetIndexPageSize(8192);
  // A terminator other than the usual semicolon shows that the character passed in is the one
  // written.
  F.Table->PrepareAlterSQL(dkChanged, *Other, u'!');
  EXPECT_EQ(F.Table->GetAlterSQL(),
            u"ALTER TABLE \"Customers\"\r\nADD COLUMN \"Phone\" VARCHAR(20) COLLATE \"ANSI\"\r\nINDEX PAGE SIZE 8192!");
  // Here the roles are turned round: the new definition is asked and the old one is the argument.
  // The set equals the one an index page size gives alone in WhatEachSettingRebuilds, so the added
  // column brings no further flag.
  TKVRAlterStates State = Other->GetAlterState(*F.Table);
  EXPECT_EQ(State, (TKVRAlterStates{asRebuild, asRebuildIndexes, asRebuildAllIndexes}));
}

TEST(TableAlterSQL, ColumnsAndConstraintsJoinWithCommasIndexesSplitTheStatement) {
  TCustomers F;
  F.AddColumn(*F.Table, u"Fax", dtInteger);
  auto Other = F.CopyOf(*F.Table);
  // The wanted definition: no Fax, a new City column with an index on it, and a primary key.
  std::unique_ptr<TKVRConfigObject> Dropped(Other->Columns().FindByName(u"Fax", true));
  // Dropped frees the column at the end of the test, so Delete has to take it out of the list
  // without freeing it.
  Other->Columns().Delete(Dropped->Position());
  TKVRCatalogColumn* City = F.AddColumn(*Other, u"City", dtCharacter, 30);
  F.AddIndex(*Other, u"ByCity", itIndex, {{City}});
  // A key must be built on columns of its own table. F.Id belongs to the present definition, so
  // the matching column is looked up by name in the copy.
  F.AddKey(*Other, u"PK", ctPrimaryKey,
           {static_cast<TKVRCatalogColumn*>(Other->Columns().FindByName(u"Id", true))});
  F.Table->PrepareAlterSQL(dkChanged, *Other, u';');
  // City opens an ALTER TABLE, which ByCity ends because an index needs a statement of its own. PK
  // opens a second ALTER TABLE, and the drop of Fax joins it after a comma.
  EXPECT_EQ(F.Table->GetAlterSQL(),
            u"ALTER TABLE \"Customers\"\r\n"
            u"ADD COLUMN \"City\" VARCHAR(30) COLLATE \"ANSI\";\r\n\r\n"
            u"CREATE INDEX \"ByCity\" ON \"Customers\" (\"City\" COLLATE \"ANSI\");\r\n\r\n"
            u"ALTER TABLE \"Customers\"\r\n"
            u"ADD CONSTRAINT \"PK\" PRIMARY KEY (\"Id\"),\r\n"
            u"DROP COLUMN \"Fax\";")
      << "new and changed objects in the wanted definition's order, dropped ones last";
}

TEST(TableAlterSQL, OptionsAfterAnIndexStartTheirOwnStatement) {
  TCustomers F;
  auto Other = F.CopyOf(*F.Table);
  F.AddIndex(*Other, u"ByName", itIndex, {{static_cast<TKVRCatalogColumn*>(Other->Columns().FindByName(u"Name", true))}});
  Other->SetReadOnly(true);
  Other->SetUserVersion(Currency::FromRaw(20000));
  Other->SetAttributes(u"x");
  Other->SetMaxPublishBufferSize(65536);
  F.Table->PrepareAlterSQL(dkChanged, *Other, u';');
  // The option lines keep the order they have in CREATE TABLE, whatever order the setters ran in:
  // the version comes before READONLY although it was set later. Options that did not change are
  // left out.
  EXPECT_EQ(F.Table->GetAlterSQL(),
            u"CREATE INDEX \"ByName\" ON \"Customers\" (\"Name\" COLLATE \"ANSI\");\r\n\r\n"
            u"ALTER TABLE \"Customers\"\r\n"
            u"VERSION 2.00\r\n"
            u"READONLY\r\n"
            u"MAX PUBLISH BUFFER SIZE 65536\r\n"
            u"ATTRIBUTES 'x';");
}

TEST(TableAlterSQL, ARepeatedComparisonSeesLaterChanges) {
  TCustomers F;
  auto Other = F.CopyOf(*F.Table);
  F.Table->PrepareAlterSQL(dkChanged, *Other, u';');
  EXPECT_EQ(F.Table->GetAlterSQL(), u"");
  F.AddColumn(*Other, u"Phone", dtInteger);
  // The first call found no difference. The second has to compare the definitions afresh, or the
  // Phone column would be missed.
  F.Table->PrepareAlterSQL(dkChanged, *Other, u';');
  EXPECT_EQ(F.Table->GetAlterSQL(), u"ALTER TABLE \"Customers\"\r\nADD COLUMN \"Phone\" INTEGER;");
}

TEST(TableAlterState, WhatEachSettingRebuilds) {
  struct TCase {
    const char* Change;
    std::function<void(TKVRBaseTable&)> Apply;
    TKVRAlterStates Expected;
  };
  // The sets are compared as a whole, so a surplus flag fails as well as a missing one. Encryption
  // gives asRebuildAll, which stands in place of asRebuildRows even when the BLOB block size
  // changes too. Page and block size together simply give the union of their sets.
  const TCase Cases[] = {
      {"nothing", [](TKVRBaseTable&) {}, {}},
      {"encrypted and blob block size", [](TKVRBaseTable& T) { T.SetEncrypted(true); T.SetBlobBlockSize(1024); },
       {asRebuild, asRebuildAll}},
      {"index page size", [](TKVRBaseTable& T) { T.SetIndexPageSize(8192); },
       {asRebuild, asRebuildIndexes, asRebuildAllIndexes}},
      {"blob block size", [](TKVRBaseTable& T) { T.SetBlobBlockSize(1024); }, {asRebuild, asRebuildRows}},
      {"publish block size", [](TKVRBaseTable& T) { T.SetPublishBlockSize(1024); }, {asRebuild, asRebuildUpdates}},
      {"publish compression", [](TKVRBaseTable& T) { T.SetPublishCompression(3); }, {asRebuild, asRebuildUpdates}},
      {"buffers, read-only, texts, version",
       [](TKVRBaseTable& T) {
         // These settings are stored with the table but leave rows, indexes, BLOBs and published
         // updates in their present layout, so the expected set is empty.
         T.SetMaxRowBufferSize(65536);
         T.SetMaxIndexBufferSize(16384);
         T.SetMaxBlobBufferSize(8192);
         T.SetMaxPublishBufferSize(8192);
         T.SetReadOnly(true);
         T.SetDescription(u"d");
         T.SetAttributes(u"a");
         T.SetUserVersion(Currency::FromRaw(30000));
       },
       {}},
      {"page and block sizes together",
       [](TKVRBaseTable& T) { T.SetIndexPageSize(8192); T.SetBlobBlockSize(1024); },
       {asRebuild, asRebuildIndexes, asRebuildAllIndexes, asRebuildRows}},
  };
  for (const TCase& Case : Cases) {
    TCustomers F;
    auto New = F.CopyOf(*F.Table);
    Case.Apply(*New);
    // The changed copy is asked against the untouched table, and each case starts from a new
    // fixture so that no change carries over to the next.
    EXPECT_EQ(New->GetAlterState(*F.Table), Case.Expected) << Case.Change;
  }
}

TEST(TableAlterState, AResultSetIndexIsDroppedByARebuild) {
  TCustomers F;
  auto New = F.CopyOf(*F.Table);
  TKVRCatalogIndex* Index =
      F.AddIndex(*New, u"__OrderBy", itIndex, {{static_cast<TKVRCatalogColumn*>(New->Columns().FindByName(u"Id", true))}});
  EXPECT_EQ(New->GetAlterState(*F.Table), TKVRAlterStates{}) << "not hidden: an ordinary index";
  // The hidden flag is all that differs between the two checks. With it set the index is not kept
  // by the alteration, and asIndexesDropped says so.
  Index->SetHidden(true);
  EXPECT_EQ(New->GetAlterState(*F.Table), (TKVRAlterStates{asRebuild, asRebuildIndexes, asIndexesDropped}));
}

}  // namespace
}  // namespace kvr::test
