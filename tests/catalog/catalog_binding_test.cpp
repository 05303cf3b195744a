// The catalog root: IDs, version gate, lock slots, its stored form, and name binding over a small
// stand-in schema of tables and views.
#include <gtest/gtest.h>

#include <climits>

#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrindex.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrvalidater.h"
#include "tests/catalog/catalog_fixtures.h"

namespace kvr::test {
namespace {

// A table or view of the stand-in schema.
class TTable : public TKVRPrivilegedCatalogObject, public TKVRCatalogTable {
 public:
  // Both lists get this table as their parent, and the index list gets the column list, so index
  // columns can be tied to columns of the same table. Columns is declared before Indexes and is
  // therefore destroyed after it.
  TTable(TKVRConfig* Config, TKVRUser* Owner, TKVRCatalog* Catalog)
      : TKVRPrivilegedCatalogObject(Config, Owner, Catalog), Columns(Config, Catalog), Indexes(Config, Catalog) {
    Columns.SetParent(this);
    Indexes.SetParent(this);
    Indexes.SetColumns(&Columns);
  }
  std::u16string GetTypeName() const override { return View ? u"view" : u"table"; }
  TKVRCatalogColumns& TableColumns() override { return Columns; }
  // A view answers null here although its Indexes member exists, so a caller has to test the
  // pointer before it looks for indexes.
  TKVRCatalogIndexes* TableIndexes() override { return View ? nullptr : &Indexes; }
  bool IsBaseTable() const override { return !View; }
  // Both flags are needed: Updateable on an object whose View flag is false has no effect, and a
  // view is read-only until a test sets Updateable.
  bool IsUpdateableView() override { return View && Updateable; }
  int32_t LockSlot() const override { return Slot; }
  // Keeps just the token type of the query, which is enough for a test to see that this call was
  // made and with which kind of token. No columns are derived from the query.
  void DefineFromQuery(const TKVRExprToken& Query) override {
    View = true;
    DefinedFrom = Query.TokenType();
  }

  // The new column stays in a unique_ptr until the list has taken it, so an exception from a
  // setter or from Columns.Add does not leak it. The returned pointer is borrowed, since the list
  // owns the column from then on. A Length of 0 means the column's length is not set at all.
  TKVRCatalogColumn* Add(const std::u16string& Name, int32_t DataType, int32_t Length = 0) {
    std::unique_ptr<TKVRConfigObject> Made(Columns.GetNewObject());
    auto* Column = static_cast<TKVRCatalogColumn*>(Made.get());
    Column->SetName(Name);
    Column->SetDataType(DataType);
    if (Length) Column->SetLength(Length);
    Columns.Add(Column);
    Made.release();
    return Column;
  }

  TKVRCatalogColumns Columns;
  TKVRCatalogIndexes Indexes;
  bool View = false;
  bool Updateable = false;
  // Reported unchanged by LockSlot. Real slots count from 1, and 0 stands for a table that holds
  // none.
  int32_t Slot = 0;
  // Stays at -1 until DefineFromQuery stores a token type.
  int32_t DefinedFrom = -1;
};

// One list class serves tables, views, functions and procedures alike. What makes an entry a view
// is the View flag of the TTable, not the list it is in, so a test that needs view behaviour sets
// the flag itself.
class TTables : public TKVRPrivilegedCatalogObjects {
 public:
  using TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects;
  std::u16string GetTypeName() const override { return u"table"; }
  // Whatever the list, the object made is a TTable. The static_cast in TSchema::Add depends on
  // this.
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* Owner) override {
    return new TTable(Config(), Owner, Catalog());
  }
};

class TSchema : public TKVRPrivilegedCatalogObject, public TKVRCatalogSchema {
 public:
  TSchema(TKVRConfig* Config, TKVRUser* Owner, TKVRCatalog* Catalog)
      : TKVRPrivilegedCatalogObject(Config, Owner, Catalog),
        Tables(Config, Catalog), Views(Config, Catalog), TempTables(Config, Catalog), TempViews(Config, Catalog),
        Functions(Config, Catalog), Procedures(Config, Catalog) {
    for (TKVRConfigObjects* List : {static_cast<TKVRConfigObjects*>(&Tables), static_cast<TKVRConfigObjects*>(&Views),
                                    static_cast<TKVRConfigObjects*>(&TempTables), static_cast<TKVRConfigObjects*>(&TempViews)})
      List->SetParent(this);
    // The flag is set on the lists while they are still empty, so that it is in place before the
    // first temporary table or view is made.
    TempTables.SetTemporary(true);
    TempViews.SetTemporary(true);
  }
  std::u16string GetTypeName() const override { return u"schema"; }
  TKVRPrivilegedConfigObjects& SchemaTables() override { return Tables; }
  TKVRPrivilegedConfigObjects& SchemaViews() override { return Views; }
  TKVRConfigObjects& SchemaTemporaryTables() override { return TempTables; }
  TKVRConfigObjects& SchemaTemporaryViews() override { return TempViews; }
  TKVRPrivilegedConfigObjects& SchemaFunctions() override { return Functions; }
  TKVRPrivilegedConfigObjects& SchemaProcedures() override { return Procedures; }

  // List has to be one of this schema's own lists; nothing checks that. The name is set before the
  // object enters the list, and ownership is given up after List.Add has returned, so a refused
  // name leaves nothing behind. The result is borrowed from the list.
  TTable* Add(TTables& List, const std::u16string& Name) {
    std::unique_ptr<TKVRPrivilegedConfigObject> Made(List.GetNewObject(nullptr));
    Made->SetName(Name);
    List.Add(Made.get());
    return static_cast<TTable*>(Made.release());
  }

  TTables Tables, Views, TempTables, TempViews, Functions, Procedures;
};

class TSchemas : public TKVRPrivilegedCatalogObjects {
 public:
  using TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects;
  std::u16string GetTypeName() const override { return u"schema"; }
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* Owner) override {
    return new TSchema(Config(), Owner, Catalog());
  }
};

// The member order matters. Config comes before Catalog because the catalog is built on its
// address, and the parser, validater and builder come before Config so that they outlive the
// configuration that points to them. The constructor body runs after the catalog exists, so the
// catalog is built before any of the three is set.
struct TCatalogFixture {
  TCatalogFixture() {
    std::unique_ptr<TKVRConfigObject> Deu(Config.Collations().GetNewObject());
    // The collation test reads this number back: the name DEU_CI has to bind to 1031 plus a flag
    // for the suffix.
    Deu->SetID(1031);
    Deu->SetName(u"DEU");
    Config.Collations().Add(Deu.release());
    Config.SetParser(&Parser);
    Config.SetValidater(&Validater);
    Config.SetBuilder(&Builder);
  }
  // The cast holds because the factory passed to Catalog makes a TSchemas, whose CreateOwnedObject
  // makes TSchema objects.
  TSchema& Default() { return *static_cast<TSchema*>(Catalog.DefaultSchema()); }

  TKVRExprParser Parser;
  TKVRExprValidater Validater;
  TKVRExprBuilder Builder;
  TKVRConfig Config;
  TKVRCatalog Catalog{&Config, [](TKVRCatalog& Owner) {
                        return std::make_unique<TSchemas>(Owner.Config(), &Owner);
                      }};
};

// Builds a token as a parser might leave it before binding: type, name and qualifier, with no
// parent tree. The tests hand the surrounding table and its name to the catalog as separate
// arguments instead.
std::unique_ptr<TKVRExprToken> Token(TKVRTokenType Type, const char16_t* Name, const char16_t* Qualifier = u"") {
  auto Result = std::make_unique<TKVRExprToken>();
  Result->SetTokenType(Type);
  Result->SetName(Name);
  Result->SetSourceName(Qualifier);
  return Result;
}

TEST(CatalogRoot, StartsWithItsTwoSchemas) {
  TCatalogFixture F;
  ASSERT_EQ(F.Catalog.Schemas()->Count(), 2);
  EXPECT_EQ(F.Catalog.InformationSchema()->Name(), u"Information");
  EXPECT_TRUE(F.Catalog.InformationSchema()->SystemObject());
  EXPECT_EQ(F.Catalog.DefaultSchema()->Name(), u"Default");
  EXPECT_EQ(F.Catalog.DefaultSchema()->Description(), u"Default Schema");
  EXPECT_FALSE(F.Catalog.DefaultSchema()->SystemObject());
  EXPECT_EQ(F.Catalog.ID(), 1);
  EXPECT_EQ(F.Catalog.LastID(), 2);
  // Creating the two built-in schemas uses up IDs, yet it must not count as a change, or a new
  // catalog would look as if it needed saving.
  EXPECT_FALSE(F.Catalog.Modified());
}

TEST(CatalogRoot, LockRegionsAndSlots) {
  TCatalogFixture F;
  // The transaction lock takes the single position 8192 and the read region begins right after it:
  // 8192 + 1 = 8193. Changing one of these numbers without the other would make the regions
  // overlap or leave a gap.
  EXPECT_EQ(F.Catalog.GetLockSpaceOffset(ltRead), 8193);
  EXPECT_EQ(F.Catalog.GetLockSpaceRange(ltWrite), 4096);
  EXPECT_EQ(F.Catalog.GetLockIndex(ltWrite), 2);
  EXPECT_EQ(F.Catalog.GetLockSpaceOffset(ltTransaction), 8192);
  EXPECT_EQ(F.Catalog.GetLockSpaceRange(ltTransaction), 1);
  EXPECT_EQ(F.Catalog.GetLockIndex(ltTransaction), 1);
  // A lock type without a region of its own answers -1 instead of raising.
  EXPECT_EQ(F.Catalog.GetLockIndex(ltShared), -1);
  EXPECT_EQ(F.Catalog.GetNewVirtualTableLockSlot(), 1);
  F.Default().Add(F.Default().Tables, u"A")->Slot = 1;
  F.Default().Add(F.Default().Tables, u"B")->Slot = 4;
  F.Default().Add(F.Default().Views, u"V")->Slot = 2;
  F.Default().Add(F.Default().Tables, u"Z")->Slot = 0;
  // Tables and views draw from one set of slots. With 1 and 4 taken by tables, 2 by a view, and 0
  // not counting as a slot, the lowest free one is 3, so gaps are filled before the range grows to
  // 5.
  EXPECT_EQ(F.Catalog.GetNewVirtualTableLockSlot(), 3);
  // Routines are numbered apart from tables and views, so their first slot is still 1.
  EXPECT_EQ(F.Catalog.GetNewRoutineLockSlot(), 1);
}

TEST(CatalogRoot, NextIDWrapsToOneAfterTheLargestInteger) {
  TCatalogFixture F;
  // The stored form begins with the version, then the last ID used, then the number of schemas.
  // The stream has to be set back to position 0 before Load, as writing leaves it at the end.
  TKVRMemoryStream S(csAnsi);
  S.WriteCurrency(VersionOf(205));
  S.WriteInteger(INT32_MAX);
  S.WriteInteger(0);  // no stored schemas
  S.SetPosition(0);
  F.Catalog.Load(S);
  EXPECT_FALSE(F.Catalog.Modified());
  // Adding 1 to INT32_MAX would overflow a signed integer, so the count starts again at 1 and
  // skips 0 and the negative numbers. Taking an ID changes what has to be stored, hence Modified
  // turns true here although Load left it false.
  EXPECT_EQ(F.Catalog.GetNextID(), 1);
  EXPECT_TRUE(F.Catalog.Modified());
  EXPECT_EQ(F.Catalog.GetNextID(), 2);
}

TEST(CatalogRoot, ANewerCatalogIsRefused) {
  TCatalogFixture F;
  TKVRMemoryStream S(csAnsi);
  // Currency keeps four decimals, so raw 20600 is 2.06, one step above the 2.05 that
  // VersionOf(205) stands for.
  S.WriteCurrency(Currency::FromRaw(20600));
  // This last ID differs from the 2 of a fresh catalog, so the check at the end of the test can
  // tell whether Load took it over before it looked at the version.
  S.WriteInteger(10);
  S.SetPosition(0);
  try {
    F.Catalog.Load(S);
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_METADATA);
    EXPECT_NE(E.ErrorMsg().find(u"The object has been updated by a newer version of the engine"), std::u16string::npos);
  }
  EXPECT_EQ(F.Catalog.LastID(), 2) << "nothing of the refused catalog was taken";
}

TEST(CatalogRoot, StoredFormIsWrittenInTheNewestVersion) {
  TCatalogFixture F;
  // The version is set back to 2.04 first, so that finding 2.05 in the stream and in the catalog
  // afterwards shows that Save raised it.
  F.Catalog.SetVersion(VersionOf(204));
  TKVRMemoryStream S(csAnsi);
  // The first 16 bytes are compared: eight for the version, four for the last ID and four for the
  // schema count. HexDump prints them as 16 * 3 - 1 = 47 characters. Raw 20500 is 0x5014, which
  // reads 14 50 with the low byte first.
  F.Catalog.Save(S, false);
  // 2.05 as Currency (20500), LastID 2, one stored schema ("Default"; "Information" is a system one).
  EXPECT_EQ(HexDump(S).substr(0, 47), "14 50 00 00 00 00 00 00 02 00 00 00 01 00 00 00");
  EXPECT_EQ(F.Catalog.Version(), VersionOf(205));
  EXPECT_FALSE(F.Catalog.Modified());
  // The stream is read into a second catalog with its own configuration, so the comparison cannot
  // succeed through objects shared with the first one.
  TCatalogFixture G;
  S.SetPosition(0);
  G.Catalog.Load(S);
  EXPECT_TRUE(G.Catalog.Compare(F.Catalog, true));
}

TEST(CatalogBinding, RowNamesOfTriggersStandForTheTriggersTable) {
  TCatalogFixture F;
  TTable* Orders = F.Default().Add(F.Default().Tables, u"Orders");
  Orders->Add(u"Amount", dtInteger);
  // The two spellings differ in case on purpose: row names match without regard to it. No table
  // object is passed, so Orders has to be found through the table name in the last string
  // argument.
  for (const char16_t* Qualifier : {u"OldRow", u"newrow"}) {
    auto Ref = Token(ttROWCOLUMNREF, u"Amount", Qualifier);
    EXPECT_EQ(F.Catalog.FindTokenTable(Ref.get(), nullptr, nullptr, u"", u"Orders", true), Orders);
    F.Catalog.BindToken(Ref.get(), ttROWCOLUMNREF, true, nullptr, nullptr, u"", u"Orders");
    EXPECT_EQ(Ref->DataType(), dtInteger);
    EXPECT_EQ(Ref->Position(), 0);
  }
  // Lines is neither a row name nor the trigger's table, so the reference has no table to stand
  // for and the look-up raises.
  auto Other = Token(ttCOLUMNREF, u"Amount", u"Lines");
  EXPECT_THROW(F.Catalog.FindTokenTable(Other.get(), nullptr, nullptr, u"", u"Orders", true), EKVRException);
}

TEST(CatalogBinding, ATemporaryTableHidesAStoredOne) {
  TCatalogFixture F;
  TTable* Stored = F.Default().Add(F.Default().Tables, u"Work");
  TTable* Temporary = F.Default().Add(F.Default().TempTables, u"Work");
  TKVRConfigObject* Schema = F.Catalog.DefaultSchema();
  // The lower case name finds Work, and the last argument decides whether temporary tables take
  // part. With it the temporary table wins; without it the stored one of the same name is still
  // reachable.
  EXPECT_EQ(F.Catalog.FindTable(Schema, u"work", nullptr, true, true), Temporary);
  EXPECT_EQ(F.Catalog.FindTable(Schema, u"work", nullptr, true, false), Stored);
  EXPECT_EQ(F.Catalog.FindVirtualTable(Schema, u"Work", nullptr, true, true), Temporary);
  // The fourth argument chooses how a miss is reported: false returns null, true raises the
  // does-not-exist error checked below.
  EXPECT_EQ(F.Catalog.FindVirtualTable(Schema, u"Nothing", nullptr, false, true), nullptr);
  try {
    F.Catalog.FindVirtualTable(Schema, u"Nothing", nullptr, true, true);
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_DOES_NOT_EXIST);
  }
}

TEST(CatalogBinding, AnUpdateableViewsColumnBindsToItsBaseColumn) {
  TCatalogFixture F;
  TTable* Items = F.Default().Add(F.Default().Tables, u"Items");
  Items->Add(u"Code", dtInteger);
  TKVRCatalogColumn* Name = Items->Add(u"Name", dtCharacter, 20);
  // The description is set on the base column and not on Label, so seeing it on the bound token
  // shows that the binding went through to Items.
  Name->SetDescription(u"the item's name");
  TTable* View = F.Default().Add(F.Default().Views, u"ItemNames");
  View->View = true;
  View->Updateable = true;
  TKVRCatalogColumn* Label = View->Add(u"Label", dtCharacter, 20);
  // The origin is a dotted path to the base column. BaseColumn follows it by name at the time of
  // the call and needs no pointer between the two columns.
  Label->SetOrigin(u"Items.Name");
  Label->SetOriginPosition(2);
  EXPECT_EQ(Label->BaseColumn(), Name);
  auto Ref = Token(ttCOLUMNREF, u"Label");
  F.Catalog.BindToken(Ref.get(), ttCOLUMNREF, true, nullptr, View, u"", u"ItemNames");
  EXPECT_EQ(Ref->OriginName(), u"Name");
  // Positions count from 0: in Items, Code is 0 and Name is 1. Label itself is at 0 in the view,
  // so a 1 cannot have come from the view's own column.
  EXPECT_EQ(Ref->Position(), 1) << "the base column's place in its table";
  EXPECT_EQ(Ref->Length(), 20);
  EXPECT_EQ(Ref->CorrelationDescription(), u"the item's name");
  // Clearing this one flag makes IsUpdateableView false while the origin stays set. A new token is
  // bound because Ref already carries what the first binding wrote into it.
  View->Updateable = false;
  auto Plain = Token(ttCOLUMNREF, u"Label");
  F.Catalog.BindToken(Plain.get(), ttCOLUMNREF, true, nullptr, View, u"", u"ItemNames");
  EXPECT_EQ(Plain->OriginName(), u"");
}

TEST(CatalogBinding, CollationNamesBindTheBaseCollationAndFlags) {
  TCatalogFixture F;
  auto Ref = Token(ttCOLLATIONREF, u"DEU_CI");
  F.Catalog.BindToken(Ref.get(), ttCOLLATIONREF, true, nullptr, nullptr, u"", u"");
  // The low 20 bits hold the number of the base collation and the flags lie above them, so the
  // mask is needed before comparing with 1031.
  EXPECT_EQ(Ref->Collation() & 0xFFFFF, 1031);
  EXPECT_TRUE(Ref->IgnoreCase());
  EXPECT_FALSE(Ref->IgnoreAccent());
  // A known suffix does not help when the part before it names no collation: the base name is
  // looked up, and a miss raises.
  auto Unknown = Token(ttCOLLATIONREF, u"XYZ_AI");
  try {
    F.Catalog.BindToken(Unknown.get(), ttCOLLATIONREF, true, nullptr, nullptr, u"", u"");
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_DOES_NOT_EXIST);
  }
}

TEST(CatalogBinding, TextIndexesServeContainsOnTheirColumns) {
  TCatalogFixture F;
  TTable* Notes = F.Default().Add(F.Default().Tables, u"Notes");
  TKVRCatalogColumn* Body = Notes->Add(u"Body", dtCharacter, 200);
  Notes->Add(u"Title", dtCharacter, 20);
  std::unique_ptr<TKVRConfigObject> Made(Notes->Indexes.GetNewObject());
  auto* Words = static_cast<TKVRCatalogIndex*>(Made.get());
  Words->SetName(u"Words");
  Words->SetIndexType(itTextIndex);
  // The list takes ownership here, so Words stays usable below even though Made is now empty.
  Notes->Indexes.Add(Made.release());
  std::unique_ptr<TKVRConfigObject> Part(Words->IndexColumns().GetNewObject());
  // The index column refers to the table's own Body object. Body is owned by Notes->Columns, not
  // by the index.
  static_cast<TKVRCatalogIndexColumn*>(Part.get())->SetSourceColumn(Body);
  Words->IndexColumns().Add(Part.release());
  auto Ref = Token(ttCOLUMNREF, u"Body");
  // Bit 20 is the first bit above the 20 that hold the collation number, so this sets a flag and
  // leaves the number at 0.
  Ref->SetCollation(1 << 20);
  EXPECT_TRUE(F.Catalog.ColumnHasTextIndex(Ref.get(), nullptr, Notes, u"", u"Notes"));
  auto Title = Token(ttCOLUMNREF, u"Title");
  Title->SetCollation(1 << 20);
  // Title has the same table and the same collation as Body above, so the missing index column is
  // what makes the answer differ.
  EXPECT_FALSE(F.Catalog.ColumnHasTextIndex(Title.get(), nullptr, Notes, u"", u"Notes"));
}

TEST(CatalogBinding, ColumnExpressionsBindThroughTheCatalog) {
  TCatalogFixture F;
  TTable* Prices = F.Default().Add(F.Default().Tables, u"Prices");
  Prices->Add(u"Net", dtInteger);
  std::unique_ptr<TKVRConfigObject> Made(Prices->Columns.GetNewObject());
  auto* Gross = static_cast<TKVRCatalogColumn*>(Made.get());
  Gross->SetName(u"Gross");
  Gross->SetDataType(dtInteger);
  Gross->SetComputed(true);
  Gross->ComputeExpr()->SetExpression(u"Net * 2");
  Prices->Columns.Add(Made.release());
  // Compiling comes after Gross is in the list, when both names are present for the expression to
  // refer to. It records the reference in both directions: Gross lists Net, and Net knows that it
  // is referenced.
  Prices->Columns.Compile();
  ASSERT_TRUE(Gross->ComputeExpr()->Compiled());
  ASSERT_EQ(Gross->ReferencedColumns()->Count(), 1);
  EXPECT_EQ(Gross->ReferencedColumns()->GetColumn(0)->Name(), u"Net");
  EXPECT_TRUE(Prices->Columns.GetColumn(0)->HasReferencingColumns());

  Gross->ComputeExpr()->SetExpression(u"Net *\n Missing");
  try {
    Gross->ComputeExpr()->Compile();
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_COMPILE);
    const std::u16string Message = E.ErrorMsg();
    // Searching backwards from position 0 can match at position 0 alone, so this tests that the
    // message begins with the text. The bracket that follows is left open because the detail
    // inside it is checked separately.
    EXPECT_EQ(Message.rfind(u"An error was found in the Gross computed column expression at line 2 and column 2 (", 0), 0u)
        << std::string(Message.begin(), Message.end());
    EXPECT_NE(Message.find(u"Missing"), std::u16string::npos);
  }
}

TEST(CatalogRoutine, RenameKeepsTheQuotesOfTheName) {
  TCatalogFixture F;
  // No owner and no catalog are given: Rename works on the text alone.
  TKVRProcedureRoutine Quoted(nullptr);
  Quoted.SetExpression(u"PROCEDURE \"Old Name\" (IN A INTEGER)\r\nBEGIN\r\nEND");
  Quoted.Rename(u"New Name");
  // The new name is written with a space after it and the old space is kept, which gives two
  // before the bracket. In the second case Old() had none, so Fresh () has one. The quotes come
  // back just where the old name had them.
  EXPECT_EQ(Quoted.Expression(), u"PROCEDURE \"New Name\"  (IN A INTEGER)\r\nBEGIN\r\nEND");
  TKVRProcedureRoutine Plain(nullptr);
  Plain.SetExpression(u"FUNCTION Old() RETURNS INTEGER BEGIN RETURN 1; END");
  Plain.Rename(u"Fresh");
  EXPECT_EQ(Plain.Expression(), u"FUNCTION Fresh () RETURNS INTEGER BEGIN RETURN 1; END");
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// A procedure or function as its routine text sees it.
class TRoutineOwner : public TKVRConfigObject, public TKVRRoutineTextOwner {
 public:
  TRoutineOwner(TKVRConfig* Config, bool Function, int32_t Version)
      : TKVRConfigObject(Config), FFunction(Function), FVersion(VersionOf(Version)) {
    // The name shows up in the texts the routine makes from its owner, such as "P procedure" and
    // "P function" in the tests below.
    SetName(u"P");
  }
  bool RoutineIsFunction() const override { return FFunction; }
  Currency RoutineVersion() const override { return FVersion; }

 private:
  bool FFunction;
  Currency FVersion;
};

// Searches depth first: the token itself, then its left side, right side and arguments, and
// returns the first match or null. Operator and control type both have to match. The result points
// into the tree, so the caller must keep the tree alive while using it.
const TKVRExprToken* FindOperator(const TKVRExprToken* Token, TKVRTokenOperator Operator) {
  if (!Token) return nullptr;
  if (Token->TokenOperator() == Operator && Token->TokenType() == ttCONTROL) return Token;
  if (const TKVRExprToken* Found = FindOperator(Token->LeftToken(), Operator)) return Found;
  if (const TKVRExprToken* Found = FindOperator(Token->RightToken(), Operator)) return Found;
  for (int32_t I = 0; I < Token->NumArguments(); ++I)
    if (const TKVRExprToken* Found = FindOperator(Token->ArgumentTokens(I), Operator)) return Found;
  return nullptr;
}

TEST(CatalogRoutine, TextsOfOlderEnginesConvertDynamicNames) {
  TCatalogFixture F;
  // The two versions lie on either side of the change, and the text is the same for both, so the
  // difference in the tree comes from the owner's RoutineVersion alone.
  for (int32_t Version : {203, 204}) {
    SCOPED_TRACE(Version);
    TRoutineOwner Owner(&F.Config, false, Version);
    TKVRProcedureRoutine Routine(&Owner);
    Routine.SetCatalog(&F.Catalog);
    Routine.SetExpression(u"PROCEDURE \"P\" () BEGIN START TRANSACTION ON TABLES Orders; COMMIT; END");
    std::unique_ptr<TKVRExprToken> Tree = Routine.ParseTokens();
    const TKVRExprToken* Start = FindOperator(Tree.get(), toSTARTTRANS);
    ASSERT_NE(Start, nullptr);
    // The first argument of the statement is the list of tables, and the first argument of that
    // list is Orders. Below version 2.04 the name is turned into a constant; from 2.04 on it stays
    // a column reference.
    const TKVRExprToken* Table = Start->ArgumentTokens(0)->ArgumentTokens(0);
    EXPECT_EQ(Table->TokenType(), Version < 204 ? ttCONST : ttCOLUMNREF);
    EXPECT_EQ(Routine.TypeName(), u"P procedure");
  }
}

TEST(CatalogRoutine, OnlyProceduresReturnCursors) {
  TCatalogFixture F;
  const std::u16string Body = u" \"P\" () BEGIN DECLARE c CURSOR WITH RETURN FOR s; END";
  TRoutineOwner Procedure(&F.Config, false, 205);
  TKVRProcedureRoutine ProcedureText(&Procedure);
  ProcedureText.SetCatalog(&F.Catalog);
  ProcedureText.SetExpression(u"PROCEDURE" + Body);
  EXPECT_NE(ProcedureText.ParseTokens(), nullptr);
  TRoutineOwner Function(&F.Config, true, 205);
  TKVRFunctionRoutine FunctionText(&Function);
  FunctionText.SetCatalog(&F.Catalog);
  // The cursor declaration is the same as in the procedure's text, which parses. RoutineIsFunction
  // is what makes this one fail, and it fails while parsing, before anything is compiled.
  FunctionText.SetExpression(u"FUNCTION \"P\" () RETURNS INTEGER BEGIN DECLARE c CURSOR WITH RETURN FOR s; END");
  try {
    FunctionText.ParseTokens();
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_COMPILE);
    EXPECT_NE(E.ErrorMsg().find(u"An error was found in the P function"), std::u16string::npos);
    EXPECT_NE(E.ErrorMsg().find(u"result cursor declarations not allowed"), std::u16string::npos);
  }
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// Compiles a trigger on Orders that reads Amount through the given row name, and returns either
// the error text or "(compiled)". The caller must have made Orders first. Each call uses its own
// statement object, so no case is affected by the one before. Exceptions of other types pass
// through.
std::u16string CompileTrigger(TCatalogFixture& F, const std::u16string& Event, const std::u16string& Row) {
  TKVRCatalogStatement Statement(nullptr);
  Statement.SetCatalog(&F.Catalog);
  Statement.SetExpression(u"CREATE TRIGGER \"Check\" BEFORE " + Event + u" ON \"Orders\" BEGIN DECLARE x INTEGER; SET x = " +
                          Row + u".Amount; END");
  try {
    Statement.Compile();
  } catch (const EKVRException& E) {
    return E.ErrorMsg();
  }
  return u"(compiled)";
}

TEST(CatalogTrigger, RowNamesFollowTheTriggersEvent) {
  TCatalogFixture F;
  F.Default().Add(F.Default().Tables, u"Orders")->Add(u"Amount", dtInteger);
  struct TCase {
    const char16_t* Event;
    const char16_t* Row;
    bool Accepted;
  };
  // An insert has just a new row, a delete just an old one, and an update has both. The last case
  // shows that the table's own name is no substitute for a row name, even where both rows exist.
  const TCase Cases[] = {{u"INSERT", u"NewRow", true},     {u"INSERT", u"OldRow", false},
                         {u"DELETE", u"OldRow", true},     {u"DELETE", u"NewRow", false},
                         {u"UPDATE", u"OldRow", true},     {u"UPDATE", u"NewRow", true},
                         {u"ALL", u"OldRow", true},        {u"LOAD UPDATE", u"NewRow", true},
                         {u"UPDATE", u"Orders", false}};
  for (const TCase& Case : Cases) {
    const std::u16string Result = CompileTrigger(F, Case.Event, Case.Row);
    // Copies each 16-bit unit into a char, which is enough for the ASCII messages here but would
    // garble other text.
    SCOPED_TRACE(std::string(Result.begin(), Result.end()));
    if (Case.Accepted)
      EXPECT_EQ(Result, u"(compiled)");
    else
      EXPECT_NE(Result.find(u"the column reference must be prefaced with a row identifier"), std::u16string::npos);
  }
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

TEST(CatalogBinding, ADerivedTableGetsOneTemporaryView) {
  TCatalogFixture F;
  std::vector<TKVRConfigObject*> Added, Removed;
  // Both events just note the view they were given, so the tests can count how often the catalog
  // announces one. The remove event receives the pointer by reference and leaves it unchanged.
  F.Catalog.OnAddTemporaryView = [&](TKVRConfigObject* View) { Added.push_back(View); };
  F.Catalog.OnRemoveTemporaryView = [&](TKVRConfigObject*& View) { Removed.push_back(View); };
  F.Default().Add(F.Default().TempViews, u"d1");  // taken: the new view is d2
  auto Derived = Token(ttTABLEREF, u"d");
  // A derived table is a table reference with this operator and its query as the first argument.
  // Binding hands that query to DefineFromQuery of the new view.
  Derived->SetTokenOperator(toDERIVED);
  auto Query = std::make_unique<TKVRExprToken>();
  Query->SetTokenType(ttQUERY);
  Derived->AddArgument(std::move(Query));
  F.Catalog.BindToken(Derived.get(), ttTABLEREF, true, nullptr, nullptr, u"", u"");
  ASSERT_EQ(Added.size(), 1u);
  auto* View = static_cast<TTable*>(Added[0]);
  EXPECT_EQ(View->Name(), u"d2");
  // The view's name has a number added to make it unique, while InternalName keeps the name as
  // written. The token takes the unique name and the view's ID, which is how later look-ups reach
  // this view and not another one called d.
  EXPECT_EQ(View->InternalName(), u"d");
  EXPECT_TRUE(View->Temporary());
  EXPECT_EQ(View->DefinedFrom, ttQUERY);
  EXPECT_EQ(F.Default().TempViews.Count(), 2);
  EXPECT_EQ(Derived->Name(), u"d2");
  EXPECT_EQ(Derived->ID(), View->ID());
  EXPECT_NE(Derived->ID(), 0);
  EXPECT_FALSE(F.Catalog.Modified()) << "temporary objects leave the catalog as stored";

  F.Catalog.BindToken(Derived.get(), ttTABLEREF, true, nullptr, nullptr, u"", u"");
  EXPECT_EQ(Added.size(), 1u) << "a bound derived table is left alone";
  EXPECT_EQ(F.Default().TempViews.Count(), 2);

  // A look-up kept within one validation is good only while this count stands still.
  const uint32_t Before = TKVRCatalog::DerivedTableChanges();
  F.Catalog.ReleaseDerivedTable(Derived.get(), nullptr);
  ASSERT_EQ(Removed.size(), 1u);
  // The pointer is compared and not followed, so the check does not depend on whether the view
  // still exists.
  EXPECT_EQ(Removed[0], View);
  EXPECT_NE(TKVRCatalog::DerivedTableChanges(), Before);
  auto Another = Token(ttTABLEREF, u"e");
  Another->SetTokenOperator(toDERIVED);
  auto Second = std::make_unique<TKVRExprToken>();
  Second->SetTokenType(ttQUERY);
  Another->AddArgument(std::move(Second));
  // The count is read again after the release, so the change seen below comes from making the
  // second view. Only inequality is tested, and code that uses the count should rely on no more
  // than that.
  const uint32_t BeforeMade = TKVRCatalog::DerivedTableChanges();
  F.Catalog.BindToken(Another.get(), ttTABLEREF, true, nullptr, nullptr, u"", u"");
  EXPECT_EQ(Added.size(), 2u);
  EXPECT_NE(TKVRCatalog::DerivedTableChanges(), BeforeMade);
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

struct TItemsFixture : TCatalogFixture {
  TItemsFixture() {
    TTable* Items = Default().Add(Default().Tables, u"Items");
    // The hidden column comes first, so the visible ones start at position 1. Code that takes
    // columns by position without skipping hidden ones would pick this one up.
    Items->Add(std::u16string(KVRRowIDColumnName), dtInteger)->SetHidden(true);
    Items->Add(u"Code", dtInteger);
    Items->Add(u"Name", dtCharacter, 20);
  }
  // Uses a new statement for each text, so nothing carries over between calls. Tests that want one
  // statement to be compiled again and again use the overload below.
  std::u16string Compile(const std::u16string& Text, std::u16string* Built = nullptr) {
    TKVRCatalogStatement Statement(nullptr);
    Statement.SetCatalog(&Catalog);
    return Compile(Statement, Text, Built);
  }
  // Text compiled as Statement's new expression: a new validation of the same statement object.
  std::u16string Compile(TKVRCatalogStatement& Statement, const std::u16string& Text,
                         std::u16string* Built = nullptr) {
    Statement.SetExpression(Text);
    try {
      Statement.Compile();
      // Built is written after a successful compile. On an error it keeps its former content, so a
      // caller should check the returned text before reading it.
      if (Built) *Built = Statement.Build(nullptr, false, false, false);
    } catch (const EKVRException& E) {
      return E.ErrorMsg();
    }
    return u"(compiled)";
  }
};

TEST(CatalogBinding, SelectAllTakesTheVisibleColumns) {
  TItemsFixture F;
  std::u16string Built;
  ASSERT_EQ(F.Compile(u"SELECT * FROM Items", &Built), u"(compiled)");
  EXPECT_NE(Built.find(u"\"Code\""), std::u16string::npos) << std::string(Built.begin(), Built.end());
  EXPECT_NE(Built.find(u"\"Name\""), std::u16string::npos);
  EXPECT_EQ(Built.find(u"__RowID"), std::u16string::npos);
  EXPECT_EQ(Built.find(u"*"), std::u16string::npos);
  // The star is replaced by columns qualified with the correlation name I, not with Items.
  ASSERT_EQ(F.Compile(u"SELECT I.*, 1 FROM Items I", &Built), u"(compiled)");
  EXPECT_NE(Built.find(u"\"I\".\"Code\""), std::u16string::npos) << std::string(Built.begin(), Built.end());
  const std::u16string Missing = F.Compile(u"SELECT * FROM Nothing");
  EXPECT_NE(Missing.find(u"An error was found in the statement at line 1"), std::u16string::npos);
}

TEST(CatalogBinding, EveryValidationOfAStatementFindsItsSourcesAsTheCatalogHoldsThemThen) {
  TItemsFixture F;
  // The stored Work has Kept and the temporary one will have Fresh. With no column in common, the
  // column that resolves tells which of the two tables was used.
  F.Default().Add(F.Default().Tables, u"Work")->Add(u"Kept", dtInteger);
  // One statement object throughout: each compile is a new validation of it.
  TKVRCatalogStatement Statement(nullptr);
  Statement.SetCatalog(&F.Catalog);
  struct TCase {
    bool TemporaryWork;  // a temporary Work with column Fresh hides the stored one from here on
    const char16_t* Text;
    const char16_t* Expected;  // "(compiled)", else a part of the error text
  };
  // The fourth case repeats the first text word for word. It compiles against the stored table and
  // has to fail on Kept once the temporary table hides it, so a source remembered from an earlier
  // compile would show up as a wrong success.
  const TCase Cases[] = {
      {false, u"SELECT Work.Kept, Work.Kept + 1 FROM Work", u"(compiled)"},
      {false, u"SELECT W.Kept FROM Work W WHERE W.Kept = 1", u"(compiled)"},
      {false, u"SELECT Work.Fresh FROM Work", u"Fresh"},
      {true, u"SELECT Work.Kept, Work.Kept + 1 FROM Work", u"Kept"},
      {true, u"SELECT W.Fresh FROM Work W WHERE W.Fresh = 1", u"(compiled)"},
      {true, u"SELECT Items.Code, Work.Fresh FROM Items, Work WHERE Work.Fresh = Items.Code", u"(compiled)"},
      {true, u"SELECT Items.Code, Work.Kept FROM Items, Work WHERE Work.Kept = Items.Code", u"Kept"},
      {true, u"SELECT Fresh, Code FROM Items, Work WHERE Fresh = Code", u"(compiled)"},
      {true, u"SELECT Kept FROM Items, Work", u"Kept"},
      {true, u"SELECT Nothing.Code FROM Items, Nothing", u"Nothing"},
  };
  bool Made = false;
  for (const TCase& Case : Cases) {
    // The temporary table is made once and never removed, so cases that need the stored table have
    // to stand before the first one that sets TemporaryWork.
    if (Case.TemporaryWork && !Made) {
      F.Default().Add(F.Default().TempTables, u"Work")->Add(u"Fresh", dtInteger);
      Made = true;
    }
    const std::u16string Message = F.Compile(Statement, Case.Text);
    const std::u16string Expected = Case.Expected;
    const std::u16string Text = Case.Text;
    SCOPED_TRACE(std::string(Text.begin(), Text.end()) + " -> " + std::string(Message.begin(), Message.end()));
    if (Expected == u"(compiled)")
      EXPECT_EQ(Message, Expected);
    else
      EXPECT_NE(Message.find(Expected), std::u16string::npos);
  }
}

TEST(CatalogBinding, InsertWithoutColumnsTakesTheVisibleColumns) {
  TItemsFixture F;
  // Items has three columns, of which Code and Name are visible, so two values fit. If the hidden
  // row ID counted, this statement would be one value short.
  EXPECT_EQ(F.Compile(u"INSERT INTO Items VALUES (1, 'x')"), u"(compiled)");
  const std::u16string Short = F.Compile(u"INSERT INTO Items VALUES (1)");
  EXPECT_NE(Short, u"(compiled)");
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

TEST(CatalogBinding, AnOriginInAnotherDatabaseIsFollowedThroughItsCatalog) {
  TCatalogFixture F;
  // The second catalog shares the configuration but has schemas of its own. Being declared after
  // F, it is destroyed before the configuration that refers to it through the database container.
  TKVRCatalog Other{&F.Config, [](TKVRCatalog& Owner) { return std::make_unique<TSchemas>(Owner.Config(), &Owner); }};
  TTable* Remote = static_cast<TSchema*>(Other.DefaultSchema())->Add(static_cast<TSchema*>(Other.DefaultSchema())->Tables, u"Stock");
  TKVRCatalogColumn* Quantity = Remote->Add(u"Quantity", dtInteger);
  std::unique_ptr<TKVRPrivilegedConfigObject> Database(F.Config.Databases().GetNewObject(nullptr));
  Database->SetName(u"Depot");
  F.Config.Databases().Add(Database.get());
  auto* Container = static_cast<TKVRDatabaseContainer*>(Database.release());
  // The container is the link between the two catalogs: the database is found by name in the
  // configuration, and its tables through the catalog set here.
  Container->SetCatalog(&Other);

  TTable* View = F.Default().Add(F.Default().Views, u"Levels");
  View->View = true;
  View->Updateable = true;
  TKVRCatalogColumn* Level = View->Add(u"Level", dtInteger);
  // With four parts the origin reads database, schema, table, column. The first part sends the
  // look-up to Depot's catalog instead of the one that holds the view.
  Level->SetOrigin(u"Depot.Default.Stock.Quantity");
  EXPECT_EQ(Level->BaseColumn(), Quantity);
  // A known database without a catalog raises just like an unknown one, so BaseColumn does not
  // pass off an unreachable origin as a missing one. This also removes the container's pointer to
  // Other before Other is destroyed.
  Container->SetCatalog(nullptr);
  EXPECT_THROW(Level->BaseColumn(), EKVRException) << "a database whose catalog is not read";
  Level->SetOrigin(u"Nowhere.Default.Stock.Quantity");
  EXPECT_THROW(Level->BaseColumn(), EKVRException);
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

TEST(CatalogExprDatabases, UseAndQualifiedNamesReadTheOtherCatalog) {
  TCatalogFixture F;
  TKVRCatalog Other{&F.Config, [](TKVRCatalog& Owner) { return std::make_unique<TSchemas>(Owner.Config(), &Owner); }};
  std::unique_ptr<TKVRPrivilegedConfigObject> Made(F.Config.Databases().GetNewObject(nullptr));
  Made->SetName(u"Depot");
  F.Config.Databases().Add(Made.get());
  auto* Depot = static_cast<TKVRDatabaseContainer*>(Made.release());
  std::vector<std::string> Events;
  // The begin event supplies the catalog and the end event takes it away again, so Depot has one
  // just between the two. An end call that was left out would show both in Events and in the
  // container.
  F.Config.OnBeginReadCatalog = [&](TKVRDatabaseContainer* Db) {
    Events.push_back("read");
    Db->SetCatalog(&Other);
  };
  F.Config.OnEndReadCatalog = [&](TKVRDatabaseContainer* Db) {
    Events.push_back("end");
    Db->SetCatalog(nullptr);
  };
  TKVRCatalogExpr Expr(nullptr);
  Expr.SetCatalog(&F.Catalog);

  auto Use = Token(ttDATABASE, u"depot");
  // Opening the database swaps the expression's own catalog, so names that follow are looked up in
  // Other until EndUseDatabase puts the first one back. The token notes that it is open. The two
  // calls have to be paired.
  Expr.BeginUseDatabase(Use.get());
  EXPECT_EQ(Expr.Catalog(), &Other);
  EXPECT_TRUE(Use->DatabaseOpen());
  Expr.EndUseDatabase(Use.get());
  EXPECT_EQ(Expr.Catalog(), &F.Catalog);
  EXPECT_FALSE(Use->DatabaseOpen());
  EXPECT_EQ(Events, (std::vector<std::string>{"read", "end"}));

  auto Qualified = Token(ttTABLEREF, u"Stock");
  Qualified->SetDatabaseName(u"Depot");
  // A qualified name opens the database for its own token, and GetTokenCatalog then answers with
  // that catalog. It reads and ends separately from the use above, which brings the events to 2 +
  // 2 = 4.
  Expr.OpenQualifiedDatabase(Qualified.get());
  EXPECT_TRUE(Qualified->DatabaseOpen());
  EXPECT_EQ(Expr.GetTokenCatalog(Qualified.get()), &Other);
  Expr.CloseQualifiedDatabase(Qualified.get());
  EXPECT_FALSE(Qualified->DatabaseOpen());
  EXPECT_EQ(Events.size(), 4u);
  EXPECT_EQ(Depot->Catalog(), nullptr);

  auto Unknown = Token(ttDATABASE, u"Nowhere");
  try {
    Expr.BeginUseDatabase(Unknown.get());
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    // An unknown database is reported as a compile error of the expression, with the expression's
    // usual opening words, and not as the plain does-not-exist error that direct catalog look-ups
    // raise.
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_COMPILE);
    EXPECT_NE(E.ErrorMsg().find(u"An error was found in the expression"), std::u16string::npos);
  }
}

}  // namespace
}  // namespace kvr::test
