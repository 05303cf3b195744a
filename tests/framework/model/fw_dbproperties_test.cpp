// Catalog description properties: reading procedure and column blocks with their defaults, the typed
// items, the written block reading back as written, and the ALTER statement run on the engine.
#include "framework/model/fwdbproperties.h"

#include "platform/rtl/rtlexcept.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kvr::test {
namespace {

// The order is part of the contract: items are compared with this list by index, and AsString
// writes them in the same sequence.
const char16_t* const ProcedureKeys[] = {u"Type",          u"Title",         u"LinkTable", u"UserMessage",
                                         u"CheckFirst",    u"SecurityLevel", u"ImageIndex"};

// With no description the title falls back to the procedure's name. A boolean has two text forms:
// the written block holds 1, while the item's own AsString gives "True".
TEST(DBProperties, EmptyProcedureDescriptionGivesTheSevenDefaults) {
  TfwDBProperties P;
  P.EncodeProcedure(u"ApproveClaim", u"", u"");
  EXPECT_EQ(P.DBPropertiesType, dptProcedure);
  EXPECT_EQ(U8(P.ObjectName), "ApproveClaim");
  ASSERT_EQ(P.Count(), 7);
  for (int32_t I = 0; I < 7; ++I) EXPECT_EQ(P.Items(I).PropertyName(), ProcedureKeys[I]);
  EXPECT_EQ(U8(P.AsString()),
            "Type=\rTitle=ApproveClaim\rLinkTable=\rUserMessage=\rCheckFirst=1\rSecurityLevel=0\rImageIndex=-1\r");
  EXPECT_EQ(P.PropertyByName(u"Type").DataType(), ftString);
  EXPECT_EQ(P.PropertyByName(u"UserMessage").DataType(), ftMemo);
  EXPECT_EQ(P.PropertyByName(u"CheckFirst").DataType(), ftBoolean);
  EXPECT_EQ(U8(P.PropertyByName(u"CheckFirst").AsString()), "True");
  EXPECT_EQ(P.PropertyByName(u"ImageIndex").DataType(), ftInteger);
  EXPECT_EQ(P.PropertyByName(u"ImageIndex").AsInteger(), -1);
}

// Every description is read for a procedure called "Proc", so an expected "Proc", "True" or "-1"
// means that the default was used.
struct ReadCase {
  const char* Name;
  const char16_t* Description;
  const char16_t* Key;
  const char* Expected;  // the item's AsString
};

// Values must be numeric to count: "False" and "no" leave CheckFirst at its default of true, while
// 0 and 0x0 turn it off. Both hex prefixes are read, so $64 is 100 and 0X1f is 31. Just the first
// [Properties] section is used, and it ends at the next header even when that header repeats the
// name. A key with "=" and nothing after it sets an empty text; a key without "=" is as good as
// absent.
const ReadCase ReadCases[] = {
    {"LowerCaseSectionAndKeyWithBlanks", u"[ properties ]\r\n  type  =  Record \r\nTitle = Approve\n", u"Type",
     "Record"},
    {"TitleAfterLowerCaseHeader", u"[ properties ]\r\n  type  =  Record \r\nTitle = Approve\n", u"Title", "Approve"},
    {"WordFalseKeepsDefault", u"[Properties]\rCheckFirst=False", u"CheckFirst", "True"},
    {"WordNoKeepsDefault", u"[Properties]\rCheckFirst=no", u"CheckFirst", "True"},
    {"ZeroSetsFalse", u"[Properties]\rCheckFirst=0", u"CheckFirst", "False"},
    {"HexZeroSetsFalse", u"[Properties]\rCheckFirst=0x0", u"CheckFirst", "False"},
    {"DollarHexLevel", u"[Properties]\rSecurityLevel=$64", u"SecurityLevel", "100"},
    {"ZeroXHexImage", u"[Properties]\rImageIndex=0X1f", u"ImageIndex", "31"},
    {"NonNumberKeepsDefault", u"[Properties]\rImageIndex=none", u"ImageIndex", "-1"},
    {"PresentEmptyTitleIsEmpty", u"[Properties]\rTitle=", u"Title", ""},
    {"KeyWithoutEqualsKeepsDefault", u"[Properties]\rTitle", u"Title", "Proc"},
    {"LinesBeforeFirstSectionIgnored", u"Type=System\r[Properties]\rTitle=T", u"Type", ""},
    {"CommentLineIgnored", u"[Properties]\r;Type=System\rTitle=T", u"Type", ""},
    {"OtherSectionIgnored", u"[Other]\rType=System\r[Properties]\rTitle=T", u"Type", ""},
    {"SecondSectionKeyIgnored", u"[Properties]\rTitle=First\r[Other]\rX=1\r[PROPERTIES]\rTitle=Second\rType=Entity",
     u"Type", ""},
    {"SecondSectionValueIgnored", u"[Properties]\rTitle=First\r[Other]\rX=1\r[PROPERTIES]\rTitle=Second", u"Title",
     "First"},
    {"SectionAfterRepeatCounts", u"[Properties]\rTitle=First\r[Properties]\rType=Entity\r[More]\r[Properties]\rX=1",
     u"Type", ""},
    {"ValueKeepsInnerEquals", u"[Properties]\rUserMessage=a=b", u"UserMessage", "a=b"},
};

// GoogleTest finds this overload through the namespace of ReadCase and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const ReadCase& C, std::ostream* Out) { *Out << C.Name; }

class DBPropertiesRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DBPropertiesRead, TakesTheKeyOrItsDefault) {
  const ReadCase& C = GetParam();
  TfwDBProperties P;
  P.EncodeProcedure(u"Proc", C.Description, u"");
  // The count does not depend on the description: keys that are missing, commented out or in other
  // sections neither remove nor add items.
  ASSERT_EQ(P.Count(), 7);
  EXPECT_EQ(U8(P.PropertyByName(C.Key).AsString()), C.Expected);
}

// The case name becomes part of the test name, so it must be unique in the table and hold nothing
// but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Descriptions, DBPropertiesRead, ::testing::ValuesIn(ReadCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The values differ from the defaults, apart from UserMessage, so a key lost in writing or reading
// shows up. The apostrophe stays single in the block; doubling it belongs to the SQL statement.
TEST(DBProperties, WrittenBlockReadsBackAsWritten) {
  TfwDBProperties P;
  P.EncodeProcedure(u"Proc", u"", u"");
  P.PropertyByName(u"Type").SetText(u"Record");
  P.PropertyByName(u"Title").SetText(u"Farmer's list");
  P.PropertyByName(u"LinkTable").SetText(u"Farmers");
  P.PropertyByName(u"CheckFirst").SetAsBoolean(false);
  P.PropertyByName(u"SecurityLevel").SetAsInteger(55);
  P.PropertyByName(u"ImageIndex").SetAsInteger(7);
  const std::u16string Block = P.AsString();
  EXPECT_EQ(U8(Block),
            "Type=Record\rTitle=Farmer's list\rLinkTable=Farmers\rUserMessage=\rCheckFirst=0\rSecurityLevel=55\r"
            "ImageIndex=7\r");
  TfwDBProperties Back;
  // AsString gives the lines without a section header, so the reader needs one put in front. The
  // blank after the bracket is the form ALTERStatement writes.
  Back.EncodeProcedure(u"Proc", u"[Properties] \r" + Block, u"");
  ASSERT_EQ(Back.Count(), P.Count());
  for (int32_t I = 0; I < P.Count(); ++I) {
    EXPECT_EQ(Back.Items(I).PropertyName(), P.Items(I).PropertyName());
    EXPECT_EQ(U8(Back.Items(I).AsString()), U8(P.Items(I).AsString())) << U8(P.Items(I).PropertyName());
  }
  EXPECT_FALSE(Back.PropertyByName(u"CheckFirst").AsBoolean());
  // And true is written as a number that reads back true, not the default.
  P.PropertyByName(u"CheckFirst").SetAsBoolean(true);
  P.PropertyByName(u"ImageIndex").Clear();
  Back.EncodeProcedure(u"Proc", u"[Properties]\r" + P.AsString(), u"");
  EXPECT_TRUE(Back.PropertyByName(u"CheckFirst").AsBoolean());
  // A null integer is written empty, which reads as the default.
  EXPECT_EQ(Back.PropertyByName(u"ImageIndex").AsInteger(), -1);
}

// SecurityLevel is the sixth key, hence index 5. Comparing addresses shows that the lookup returns
// the stored item itself, so changes made through it reach the list.
TEST(DBProperties, LookupByNameIgnoresCaseAndRaisesForUnknown) {
  TfwDBProperties P;
  P.EncodeProcedure(u"Proc", u"[Properties]\rSecurityLevel=3", u"");
  EXPECT_EQ(P.PropertyByName(u"securitylevel").AsInteger(), 3);
  EXPECT_EQ(&P.PropertyByName(u"SECURITYLEVEL"), &P.Items(5));
  EXPECT_TRUE(P.PropertyExists(u"checkFIRST"));
  EXPECT_FALSE(P.PropertyExists(u"x"));
  // The exception is caught by hand because its text is checked as well as its type.
  try {
    P.PropertyByName(u"x");
    FAIL() << "no error for an unknown property";
  } catch (const Exception& E) {
    EXPECT_EQ(U8(E.Message()), "DB Property: \"x\" not found");
  }
  // An object that was never encoded has no items: it writes an empty block, and even a standard
  // key such as Type raises.
  TfwDBProperties Empty;
  EXPECT_EQ(Empty.AsString(), u"");
  EXPECT_THROW(Empty.PropertyByName(u"Type"), Exception);
}

// One object is used for a procedure and then for a column. The second call must leave none of the
// procedure's keys behind, and the block changes to the eight column keys. $0A is read as 10 and
// written back in decimal.
TEST(DBProperties, EncodingAgainReplacesTheItems) {
  TfwDBProperties P;
  P.EncodeProcedure(u"One", u"[Properties]\rTitle=First", u"PROCEDURE \"One\" () BEGIN END");
  P.EncodeField(u"Web", u"Farmers", u"[Properties] \rTitle=Web site\rReadOnly=1\rSecurityLevel=$0A");
  EXPECT_EQ(P.DBPropertiesType, dptField);
  EXPECT_EQ(U8(P.ObjectName), "Web");
  EXPECT_EQ(U8(P.AsString()),
            "Default=\rTitle=Web site\rLinkTable=\rLinkField=\rReadOnly=1\rSecurityLevel=10\rLookupType=\r"
            "LookupResource=\r");
  // Encoding with an empty description brings the defaults back: the title is the column name
  // again and ReadOnly, set to 1 before, is false.
  P.EncodeField(u"Web", u"Farmers", u"");
  EXPECT_EQ(U8(P.PropertyByName(u"Title").AsString()), "Web");
  EXPECT_FALSE(P.PropertyByName(u"ReadOnly").AsBoolean());
}

// Expected is the type an item of unknown type takes from Value.
struct TypingCase {
  const char* Name;
  Variant Value;
  TFieldType Expected;
};

// Some pairs are easy to get wrong: a Currency value gives ftBCD, not ftCurrency, and a date value
// gives ftDateTime even though its kind is called a date. UInt64 has no matching type and leaves
// the item unknown although it holds a value.
const TypingCase TypingCases[] = {
    {"SmallInt", Variant::FromSmallInt(5), ftSmallint},
    {"Integer", Variant::FromInteger(5), ftInteger},
    {"Single", Variant::FromSingle(1.5f), ftSingle},
    {"Double", Variant::FromDouble(1.5), ftFloat},
    {"Currency", Variant::FromCurrency(Currency::FromRaw(15000)), ftBCD},
    {"Date", Variant::FromDate(45000.25), ftDateTime},
    {"UnicodeText", Variant::FromUString(u"x"), ftWideString},
    {"ByteText", Variant::FromString("x"), ftString},
    {"Boolean", Variant::FromBoolean(true), ftBoolean},
    {"ShortInt", Variant::FromShortInt(-5), ftShortint},
    {"Byte", Variant::FromByte(5), ftByte},
    {"Word", Variant::FromWord(5), ftWord},
    {"LongWord", Variant::FromLongWord(5), ftLongWord},
    {"Int64", Variant::FromInt64(5), ftLargeint},
    {"UInt64", Variant::FromUInt64(5), ftUnknown},
    {"Null", Variant::Null(), ftUnknown},
};

void PrintTo(const TypingCase& C, std::ostream* Out) { *Out << C.Name; }

class DBPropertyTyping : public ::testing::TestWithParam<TypingCase> {};

// The second value is text for every case. An item typed by its first value keeps that type, so
// Integer stays ftInteger; the two still unknown, UInt64 and Null, become ftWideString.
TEST_P(DBPropertyTyping, FirstValueSetsAnUnknownType) {
  const TypingCase& C = GetParam();
  TfwDBProperties P;
  TfwDBProperty& Item = P.AddProperty(u"Key", ftUnknown, C.Value);
  EXPECT_EQ(Item.DataType(), C.Expected);
  EXPECT_EQ(Item.IsNull(), C.Value.IsEmptyOrNull());
  // A type once set is kept by later values.
  Item.SetValue(Variant::FromUString(u"12"));
  EXPECT_EQ(Item.DataType(), C.Expected == ftUnknown ? ftWideString : C.Expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DBPropertyTyping, ::testing::ValuesIn(TypingCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// An untouched item can be read without an error and gives "", 0 and false. Once it is an integer,
// the text "42" is read as 42 and the type stays, and a later Null removes the value but not the
// type.
TEST(DBProperty, UnknownTypeGivenFiveBecomesIntegerAndKeepsIt) {
  TfwDBProperty Item;
  EXPECT_EQ(Item.DataType(), ftUnknown);
  EXPECT_TRUE(Item.IsNull());
  EXPECT_EQ(Item.AsString(), u"");
  EXPECT_EQ(Item.AsInteger(), 0);
  EXPECT_FALSE(Item.AsBoolean());
  Item.SetValue(Variant::FromInteger(5));
  EXPECT_EQ(Item.DataType(), ftInteger);
  EXPECT_EQ(Item.AsInteger(), 5);
  Item.SetValue(Variant::FromUString(u"42"));
  EXPECT_EQ(Item.DataType(), ftInteger);
  EXPECT_EQ(Item.AsInteger(), 42);
  // An empty text is a value, Null is none.
  Item.SetText(u"");
  EXPECT_FALSE(Item.IsNull());
  Item.SetValue(Variant::Null());
  EXPECT_TRUE(Item.IsNull());
  EXPECT_EQ(Item.DataType(), ftInteger);
}

// The typed setters change the item's type on each call, unlike SetValue, which keeps a known one.
// The steps share one item on purpose, so each setter has to override the type left by the step
// before it.
TEST(DBProperty, SettersSetTheirTypeAndClearKeepsNameAndType) {
  TfwDBProperty Item;
  Item.SetPropertyName(u"Level");
  Item.SetAsBoolean(true);
  EXPECT_EQ(Item.DataType(), ftBoolean);
  EXPECT_EQ(U8(Item.AsString()), "True");
  Item.SetAsInteger(-3);
  EXPECT_EQ(Item.DataType(), ftInteger);
  EXPECT_EQ(Item.AsLargeInt(), -3);
  EXPECT_TRUE(Item.AsBoolean());
  // 1 << 40 does not fit in 32 bits, so a value cut down on the way would fail here. The literal
  // must be 64 bits wide before the shift, as shifting an int that far is undefined.
  Item.SetAsLargeInt(int64_t{1} << 40);
  EXPECT_EQ(Item.DataType(), ftLargeint);
  EXPECT_EQ(Item.AsLargeInt(), int64_t{1} << 40);
  Item.SetAsFloat(2.5);
  EXPECT_EQ(Item.DataType(), ftFloat);
  EXPECT_EQ(Item.AsFloat(), 2.5);
  Item.SetAsCurrency(Currency::FromRaw(12345));
  EXPECT_EQ(Item.DataType(), ftCurrency);
  EXPECT_EQ(Item.AsBCD().Raw(), 12345);
  Item.SetAsBCD(Currency::FromRaw(5));
  EXPECT_EQ(Item.DataType(), ftBCD);
  Item.SetAsDate(45000);
  EXPECT_EQ(Item.DataType(), ftDate);
  EXPECT_EQ(Item.AsDateTime(), 45000);
  // Reading the value as a date does not cut off the time: 45000.5 comes back with its half day.
  Item.SetAsDateTime(45000.5);
  EXPECT_EQ(Item.DataType(), ftDateTime);
  EXPECT_EQ(Item.AsDate(), 45000.5);
  Item.SetAsString(u"abc");
  EXPECT_EQ(Item.DataType(), ftWideString);
  // SetAsString is the exception among the setters: it turned the date-time item into
  // ftWideString, but an item that already has the text type ftFixedWideChar keeps it.
  Item.SetDataType(ftFixedWideChar);
  Item.SetAsString(u"def");
  EXPECT_EQ(Item.DataType(), ftFixedWideChar);
  EXPECT_EQ(Item.Text(), u"def");
  Item.Clear();
  EXPECT_TRUE(Item.IsNull());
  EXPECT_EQ(Item.AsString(), u"");
  EXPECT_EQ(Item.DataType(), ftFixedWideChar);
  EXPECT_EQ(U8(Item.PropertyName()), "Level");
}

// The slot takes over the other item's name too, so "Type" can no longer be found afterwards. The
// second copy shows that a null replaces the 9 already in the slot and is not skipped.
TEST(DBProperties, ReplacingAnItemCopiesNameTypeAndValue) {
  TfwDBProperties P;
  P.EncodeProcedure(u"Proc", u"", u"");
  TfwDBProperty Other;
  Other.SetPropertyName(u"Extra");
  Other.SetAsInteger(9);
  P.SetItems(0, Other);
  EXPECT_EQ(U8(P.Items(0).PropertyName()), "Extra");
  EXPECT_EQ(P.Items(0).DataType(), ftInteger);
  EXPECT_EQ(P.Items(0).AsInteger(), 9);
  EXPECT_FALSE(P.PropertyExists(u"Type"));
  Other.Clear();
  P.SetItems(0, Other);
  EXPECT_TRUE(P.Items(0).IsNull());
}

// Expected is the definition that can follow the word ALTER: no CREATE in front and no closing
// clauses behind.
struct DefinitionCase {
  const char* Name;
  const char16_t* CreateSQL;
  const char* Expected;
};

// In QuotesAtLiteralEdges the description is one literal that opens and closes with a doubled
// quote and has a line starting with ATTRIBUTES inside it. The cut must come before DESCRIPTION,
// not at that inner line. Text that does not begin with CREATE passes through unchanged.
const DefinitionCase DefinitionCases[] = {
    {"VersionOnly", u"CREATE PROCEDURE \"P\" ()\r\nBEGIN END\r\nVERSION 1.00", "PROCEDURE \"P\" ()\r\nBEGIN END"},
    {"AllClauses", u"CREATE PROCEDURE P ()\r\nBEGIN END\r\nDESCRIPTION 'd'\r\nVERSION 1.00\r\nATTRIBUTES 'a'",
     "PROCEDURE P ()\r\nBEGIN END"},
    {"QuotesAtLiteralEdges",
     u"CREATE PROCEDURE P ()\r\nBEGIN END\r\nDESCRIPTION '''x\r\nATTRIBUTES ''y'''\r\nVERSION 1.00",
     "PROCEDURE P ()\r\nBEGIN END"},
    {"LowerCaseCreate", u"create PROCEDURE P ()\r\nBEGIN END", "PROCEDURE P ()\r\nBEGIN END"},
    {"NotACreate", u"PROCEDURE P ()\r\nBEGIN END", "PROCEDURE P ()\r\nBEGIN END"},
    {"Empty", u"", ""},
};

void PrintTo(const DefinitionCase& C, std::ostream* Out) { *Out << C.Name; }

class ProcedureDefinition : public ::testing::TestWithParam<DefinitionCase> {};

// The inputs end their lines with a carriage return and line feed, and the break before the first
// clause is dropped with the clauses.
TEST_P(ProcedureDefinition, DropsCreateAndClosingClauses) {
  EXPECT_EQ(U8(ProcedureSQLDefinition(GetParam().CreateSQL)), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(CreateStatements, ProcedureDefinition, ::testing::ValuesIn(DefinitionCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- On the engine ----

using DBPropertiesEngine = FrameworkDBTest;

// The path under test is a full circle: the catalog's CREATE text is reduced to a definition, the
// definition and new properties make an ALTER statement, and the engine's catalog is read again to
// see what was stored.
TEST_F(DBPropertiesEngine, ProcedureAlterStatementStoresTheBlock) {
  ConnectLocal();
  // The body has a doubled quote, and the description literal runs over two lines, the second
  // beginning with VERSION 2.00. The real version clause is 1.50, so a search for clause words
  // that ignores quoting would cut in the wrong place.
  Run(u"CREATE PROCEDURE \"CloseClaim\" (IN \"aID\" INTEGER)\r\nBEGIN\r\n  DECLARE \"s\" VARCHAR(20);\r\n"
      u"  SET \"s\" = 'it''s';\r\nEND\r\nDESCRIPTION 'Plain ''x''\r\nVERSION 2.00'\r\nVERSION 1.50\r\n"
      u"ATTRIBUTES 'a'''");
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT CreateSQL, Description FROM Information.Procedures WHERE Name = 'CloseClaim'");
  ASSERT_TRUE(Q->DataPresent());
  // The definition is kept in its own string because the query is refreshed later and the text
  // before the change is still needed for comparison.
  const std::u16string Definition = ProcedureSQLDefinition(Q->Fields(0)->AsString());
  EXPECT_EQ(U8(Definition),
            "PROCEDURE \"CloseClaim\" (IN \"aID\" INTEGER)\r\nBEGIN\r\n  DECLARE \"s\" VARCHAR(20);\r\n"
            "  SET \"s\" = 'it''s';\r\nEND");
  TfwDBProperties P;
  // The existing description has no [Properties] section, so the items start from their defaults
  // and the title is the procedure's name.
  P.EncodeProcedure(u"CloseClaim", Q->Fields(1)->AsString(), Definition);
  EXPECT_EQ(U8(P.PropertyByName(u"Title").AsString()), "CloseClaim");
  P.PropertyByName(u"Type").SetText(u"Record");
  P.PropertyByName(u"Title").SetText(u"Close the farmer's claim");
  P.PropertyByName(u"LinkTable").SetText(u"Farmers");
  P.PropertyByName(u"CheckFirst").SetAsBoolean(false);
  P.PropertyByName(u"SecurityLevel").SetAsInteger(20);
  P.PropertyByName(u"ImageIndex").SetAsInteger(4);
  const std::u16string Statement = P.ALTERStatement();
  EXPECT_TRUE(Statement.starts_with(u"ALTER PROCEDURE")) << U8(Statement);
  // Inside the SQL literal the apostrophe in "farmer's" must be doubled, or the literal would end
  // there. The header is written as "[Properties] " with a blank before the line break.
  EXPECT_NE(Statement.find(u"\rDESCRIPTION '[Properties] \rType=Record\rTitle=Close the farmer''s claim\r"),
            std::u16string::npos)
      << U8(Statement);
  Run(Statement);
  Q->RefreshData(u"SELECT CreateSQL, Description FROM Information.Procedures WHERE Name = 'CloseClaim'");
  ASSERT_TRUE(Q->DataPresent());
  // The body, version and attributes stay as they were.
  EXPECT_EQ(U8(ProcedureSQLDefinition(Q->Fields(0)->AsString())), U8(Definition));
  EXPECT_NE(Q->Fields(0)->AsString().find(u"\r\nATTRIBUTES 'a'''"), std::u16string::npos) << U8(Q->Fields(0)->AsString());
  const std::u16string Description = Q->Fields(1)->AsString();
  // The selecting queries look for the kind written with no blank around "=".
  EXPECT_NE(Description.find(u"Type=Record"), std::u16string::npos) << U8(Description);
  // Reading the stored text back shows that the doubled apostrophe was undone by the engine and
  // that the block survived as a whole. CheckFirst is checked separately because false is not its
  // default.
  TfwDBProperties Back;
  Back.EncodeProcedure(u"CloseClaim", Description, u"");
  ASSERT_EQ(Back.Count(), 7);
  for (int32_t I = 0; I < 7; ++I)
    EXPECT_EQ(U8(Back.Items(I).AsString()), U8(P.Items(I).AsString())) << U8(P.Items(I).PropertyName());
  EXPECT_FALSE(Back.PropertyByName(u"CheckFirst").AsBoolean());
}

TEST_F(DBPropertiesEngine, ColumnAlterStatementStoresTheBlock) {
  ConnectLocal();
  // The blank in the table name makes quoting necessary in the ALTER statement, and the default
  // value gives the last check something that the change could lose.
  Run(u"CREATE TABLE \"Farm Sites\" (\"ID\" INTEGER, \"Web\" VARCHAR(200) DEFAULT 'none')");
  TfwDBProperties P;
  P.EncodeField(u"Web", u"Farm Sites", u"[Properties] \rURL=1");
  P.PropertyByName(u"Title").SetText(u"Owner's site");
  P.PropertyByName(u"ReadOnly").SetAsBoolean(true);
  // The statement is run directly, so the test checks its effect in the catalog and not its
  // wording.
  Run(P.ALTERStatement());
  TfwQuery* Q = ExecQ();
  Q->RefreshData(
      u"SELECT Description, DefaultExpr FROM Information.TableColumns WHERE TableName = 'Farm Sites' AND Name = 'Web'");
  ASSERT_TRUE(Q->DataPresent());
  TfwDBProperties Back;
  // The title's apostrophe and a ReadOnly value unlike its default must both survive the trip
  // through the engine.
  Back.EncodeField(u"Web", u"Farm Sites", Q->Fields(0)->AsString());
  EXPECT_EQ(U8(Back.PropertyByName(u"Title").AsString()), "Owner's site");
  EXPECT_TRUE(Back.PropertyByName(u"ReadOnly").AsBoolean());
  // Only the description changed: the column keeps its default.
  EXPECT_NE(Q->Fields(1)->AsString().find(u"none"), std::u16string::npos) << U8(Q->Fields(1)->AsString());
}

}  // namespace
}  // namespace kvr::test
