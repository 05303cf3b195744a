// Constraints: kinds and their parts, validation, SQL texts, alteration states and scripts, records of
// the newest and an older version, and the reverse links of keys.
#include <gtest/gtest.h>

#include <functional>

#include "tests/catalog/table_fixture.h"

namespace kvr::test {
namespace {

// Customers(Id) with primary key PK, Orders(CustomerId, Amount) referencing it through FK.
struct TOrders : TTablesFixture {
  // The order matters: the foreign key needs the referenced table, its column and the key covering
  // that column to exist. Creating FK also leaves a link to it in the source constraints of PK,
  // which later cases rely on.
  TOrders() {
    Customers = AddTable(u"Customers");
    Id = AddColumn(Customers, u"Id", dtInteger);
    PK = AddConstraint(Customers, u"PK", ctPrimaryKey, {Id});
    Orders = AddTable(u"Orders");
    CustomerId = AddColumn(Orders, u"CustomerId", dtInteger);
    Amount = AddColumn(Orders, u"Amount", dtInteger);
    FK = AddForeignKey(Orders, u"FK", {CustomerId}, Customers, {Id});
  }
  TKVRBaseTable* Customers;
  TKVRCatalogColumn* Id;
  TKVRConstraint* PK;
  TKVRBaseTable* Orders;
  TKVRCatalogColumn* CustomerId;
  TKVRCatalogColumn* Amount;
  TKVRConstraint* FK;
};

TEST(ConstraintNames, KindsAndActions) {
  const std::u16string Kinds[][2] = {{u"Primary Key", u"primary key constraint"},
                                     {u"Foreign Key", u"foreign key constraint"},
                                     {u"Unique", u"unique constraint"},
                                     {u"Check", u"check constraint"}};
  // Kinds are numbered from 1 and the table of names from 0, hence the Kind - 1 below.
  for (int32_t Kind = 1; Kind <= 4; ++Kind) {
    EXPECT_EQ(GetCreateConstraintTypeName(Kind), Kinds[Kind - 1][0]);
    EXPECT_EQ(ConstraintTypeName(Kind), Kinds[Kind - 1][1]);
  }
  // A number past the last kind gives an empty name rather than an error, and the same goes for an
  // unknown action below.
  EXPECT_EQ(GetCreateConstraintTypeName(5), u"");
  EXPECT_EQ(GetCreateActionName(faRestrict), u"Restrict");
  EXPECT_EQ(GetCreateActionName(faSetDefault), u"Set Default");
  EXPECT_EQ(GetCreateActionName(9), u"");
}

TEST(ConstraintParts, TheKindDecidesWhichPartsExist) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  TKVRConstraint C(&F.Config, &F.Catalog);
  // Setting the type is what creates the parts. A unique key gets columns and source links, while
  // the parts of foreign keys and checks stay null, so callers must know the kind before they use
  // a part.
  C.SetConstraintType(ctUniqueKey);
  EXPECT_NE(C.ConstraintColumns(), nullptr);
  EXPECT_NE(C.SourceConstraints(), nullptr);
  EXPECT_EQ(C.TargetTableColumns(), nullptr);
  EXPECT_EQ(C.CheckExpr(), nullptr);
  // Loading another kind keeps only the parts of the stored kind.
  TKVRConstraint Check(&F.Config, &F.Catalog);
  Check.SetName(u"CK");
  Check.SetConstraintType(ctCheck);
  Check.SetCheckText(u"1 = 1");
  TKVRMemoryStream S(csAnsi);
  Check.Save(S, false);
  S.SetPosition(0);
  // C was a unique key until here. Loading a check has to discard its columns and source links,
  // and the stored kind wins over the one set before.
  C.Load(S);
  EXPECT_EQ(C.ConstraintType(), ctCheck);
  EXPECT_EQ(C.ConstraintColumns(), nullptr);
  EXPECT_EQ(C.SourceConstraints(), nullptr);
  EXPECT_EQ(C.CheckText(), u"1 = 1");
  (void)T;
}

TEST(ConstraintValidate, Refusals) {
  struct TCase {
    // Spoil changes a sound set of tables, Which picks the constraint to validate, and Message is
    // the expected error, with "(none)" for a case that must pass.
    std::function<void(TOrders&)> Spoil;
    std::function<TKVRConstraint*(TOrders&)> Which;
    std::u16string Message;
  };
  const TCase Cases[] = {
      {[](TOrders& F) { F.FK->SetUpdateAction(faCascade); }, [](TOrders& F) { return F.FK; },
       u"There is an error in the metadata for the constraint FK in the table Orders (The constraint update or "
       u"delete action is invalid or not supported)"},
      {[](TOrders& F) { F.FK->SetDeleteAction(faSetNull); }, [](TOrders& F) { return F.FK; },
       u"There is an error in the metadata for the constraint FK in the table Orders (The constraint update or "
       u"delete action is invalid or not supported)"},
      {[](TOrders& F) { F.FK->SetUpdateAction(faRestrict); }, [](TOrders& F) { return F.FK; }, u"(none)"},
  };
  for (const TCase& C : Cases) {
    // Built anew for each case, so that one spoiled action cannot affect the next.
    TOrders F;
    C.Spoil(F);
    int32_t Code = 0;
    EXPECT_EQ(ErrorOf([&] { C.Which(F)->Validate(); }, &Code), C.Message);
    EXPECT_EQ(Code, C.Message == u"(none)" ? 0 : 100);
  }
}

TEST(ConstraintValidate, ACascadingForeignKeyLoadsButFailsValidation) {
  TOrders F;
  F.FK->SetUpdateAction(faCascade);
  TKVRMemoryStream S(csAnsi);
  F.FK->Save(S, false);
  S.SetPosition(0);
  auto Loaded = F.NewConstraint(F.Orders, u"", ctForeignKey, {});
  // Load accepts the cascading action without complaint. Only Validate refuses it, so a constraint
  // read from a stream still has to be validated.
  Loaded->Load(S);
  EXPECT_EQ(Loaded->UpdateAction(), faCascade);
  EXPECT_NE(ErrorOf([&] { Loaded->Validate(); }).find(u"invalid or not supported"), std::u16string::npos);
}

TEST(ConstraintValidate, TypeAndBlobColumns) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  TKVRCatalogColumn* B = F.AddColumn(T, u"B", dtLargeObject);
  EXPECT_EQ(ErrorOf([&] { F.AddConstraint(T, u"U", ctUniqueKey, {B}); }),
            u"There is an error in the metadata for the constraint column B in the constraint U (The BLOB column B "
            u"cannot be used in a constraint)");
  // The kinds run from 1 to 4, so 7 is refused as a type before any column could matter.
  EXPECT_EQ(ErrorOf([&] { F.AddConstraint(T, u"X", 7, {}); }),
            u"There is an error in the metadata for the constraint X in the table T (The constraint type is "
            u"invalid)");
  // Column 0 is one the table has besides B; B itself would be refused again as a BLOB.
  TKVRConstraint* U = F.AddConstraint(T, u"U", ctUniqueKey, {T->Columns().GetColumn(0)});
  EXPECT_EQ(ErrorOf([&] { U->CheckConstraintTypeAlter(ctPrimaryKey); }),
            u"There is an error in the metadata for the constraint U in the table T (You cannot alter the "
            u"constraint type)");
  // Altering to the type the constraint already has is no change and passes.
  EXPECT_EQ(ErrorOf([&] { U->CheckConstraintTypeAlter(ctUniqueKey); }), u"(none)");
}

TEST(ConstraintTargets, TemporaryAndPermanentTablesAreNotJoined) {
  TOrders F;
  TKVRBaseTable* Temp = F.AddTable(u"Temp");
  Temp->SetTemporaryForSession(true);
  // The check is made when the target is set, not left to Validate. Orders is a permanent table
  // and Temp belongs to a session, so the two may not be joined.
  EXPECT_NE(ErrorOf([&] { F.FK->SetTargetTable(Temp); }).find(u"Foreign keys cannot be established"),
            std::u16string::npos);
  Temp->SetMaintenance(true);
  EXPECT_EQ(ErrorOf([&] { F.FK->SetTargetTable(Temp); }), u"(none)") << "a working copy may be referenced";
}

TEST(ConstraintSQL, ForeignKeyDefinitionEndsWithItsActions) {
  TOrders F;
  F.FK->SetUpdateAction(faRestrict);
  // The first flag asks for the definition as part of a table's own text, so there is no ADD in
  // front. The second, used further down, asks for foreign keys alone and writes ADD CONSTRAINT.
  EXPECT_EQ(F.FK->GetCreateSQL(true, false, false),
            u"CONSTRAINT \"FK\" FOREIGN KEY (\"CustomerId\") REFERENCES \"Customers\" (\"Id\")\r\n"
            u"   ON UPDATE RESTRICT ON DELETE NO ACTION");
  F.FK->SetErrorCode(5000);
  F.FK->SetErrorMessage(u"No 'customer'  ");
  F.FK->SetDescription(u"Orders' customer\r\n");
  // Trailing spaces and line breaks are cut from both texts and single quotes are doubled, so the
  // message No 'customer' becomes 'No ''customer'''. The error clause comes before the
  // description.
  EXPECT_EQ(F.FK->GetCreateSQL(false, true, false),
            u"ADD CONSTRAINT \"FK\" FOREIGN KEY (\"CustomerId\") REFERENCES \"Customers\" (\"Id\")\r\n"
            u"   ON UPDATE RESTRICT ON DELETE NO ACTION\r\nERROR CODE 5000 MESSAGE 'No ''customer'''\r\n"
            u"DESCRIPTION 'Orders'' customer'");
}

TEST(ConstraintSQL, WhichKindsWriteWhichTexts) {
  TOrders F;
  TKVRConstraint* Check = F.AddConstraint(F.Orders, u"CK", ctCheck, {});
  Check->SetCheckText(u"Amount > 0");
  struct TCase {
    TKVRConstraint* Constraint;
    bool Include, Only;
    std::u16string Create, Drop;
  };
  // The two modes complement each other: without flags the primary key and the check are written
  // and the foreign key is left out, and with Only the foreign key is written and the check is
  // left out. Running both covers each constraint once.
  const TCase Cases[] = {
      {F.FK, false, false, u"", u""},
      {F.FK, false, true, u"ADD CONSTRAINT \"FK\" FOREIGN KEY", u"DROP CONSTRAINT \"FK\""},
      {Check, false, true, u"", u""},
      {Check, false, false, u"CONSTRAINT \"CK\" CHECK Amount > 0", u"DROP CONSTRAINT \"CK\""},
      {F.PK, false, false, u"CONSTRAINT \"PK\" PRIMARY KEY (\"Id\")", u"DROP CONSTRAINT \"PK\""},
  };
  for (const TCase& C : Cases) {
    const std::u16string Create = C.Constraint->GetCreateSQL(C.Include, C.Only, false);
    EXPECT_EQ(Create.substr(0, C.Create.size()), C.Create) << C.Only;
    // The comparison above looks only at the beginning of the text, and an empty expectation would
    // match anything, so emptiness is checked separately.
    EXPECT_EQ(C.Create.empty(), Create.empty());
    EXPECT_EQ(C.Constraint->GetDropSQL(C.Include, C.Only), C.Drop);
  }
}

TEST(ConstraintAlter, StatesOfEachKind) {
  struct TCase {
    const char* What;
    std::function<void(TOrders&, TKVRConstraint&)> Change;
    std::function<TKVRConstraint*(TOrders&)> Which;
    unsigned long long Bits;
  };
  // The bit 0x2000 is set even when nothing differs. A changed action adds 0x8000, giving 0xA000,
  // and changed key columns add 0x8009, giving 0xA009.
  const TCase Cases[] = {
      {"same key", [](TOrders&, TKVRConstraint&) {}, [](TOrders& F) { return F.PK; }, 0x2000},
      {"key columns",
       [](TOrders& F, TKVRConstraint& Old) {
         // Column 0 is not Id but a column the table had before it, so the old key really covers a
         // different column.
         Old.ConstraintColumns()->GetConstraintColumn(0)->SetColumn(F.Customers->Columns().GetColumn(0));
       },
       [](TOrders& F) { return F.PK; }, 0xA009},
      {"foreign key action", [](TOrders&, TKVRConstraint& Old) { Old.SetDeleteAction(faRestrict); },
       [](TOrders& F) { return F.FK; }, 0xA000},
      {"foreign key columns",
       [](TOrders& F, TKVRConstraint& Old) {
         Old.ConstraintColumns()->GetConstraintColumn(0)->SetColumn(F.Amount);
       },
       [](TOrders& F) { return F.FK; }, 0xA009},
  };
  for (const TCase& C : Cases) {
    TOrders F;
    TKVRConstraint* Current = C.Which(F);
    auto Old = F.NewConstraint(Current->Table(), u"Old", Current->ConstraintType(), {});
    // Old begins as a copy of the current constraint and only then receives the change, so the
    // state reflects that single difference.
    Old->Assign(*Current, true);
    C.Change(F, *Old);
    EXPECT_EQ(Current->GetAlterState(*Old).ToBits(), C.Bits) << C.What;
    EXPECT_TRUE(Current->Altered());
  }
}

TEST(ConstraintAlter, CheckTextsCompareIgnoringCaseAndTrailingBreaks) {
  struct TCase {
    std::u16string Old;
    unsigned long long Bits;
  };
  // The first text differs from Amount > 0 only in case, a trailing space and a line break and
  // counts as equal. The second is a real change and adds the bit 0x40000.
  const TCase Cases[] = {{u"amount > 0 \r\n", 0x2000}, {u"Amount > 1", 0x42000}};
  for (const TCase& C : Cases) {
    TOrders F;
    TKVRConstraint* Check = F.AddConstraint(F.Orders, u"CK", ctCheck, {});
    Check->SetCheckText(u"Amount > 0");
    auto Old = F.NewConstraint(F.Orders, u"CK", ctCheck, {});
    Old->SetCheckText(C.Old);
    EXPECT_EQ(Check->GetAlterState(*Old).ToBits(), C.Bits);
  }
}

TEST(ConstraintAlter, RenamingAPrimaryKeyRenamesAndAlters) {
  TOrders F;
  auto Wanted = F.NewConstraint(F.Customers, u"CustomersKey", ctPrimaryKey, {F.Id});
  EXPECT_TRUE(F.PK->Same(*Wanted)) << "primary keys pair up whatever their names";
  // BuildAlterSQL keeps its result in the constraint, where GetAlterSQL reads it. The rename comes
  // first, so the ALTER after it must already use the new name.
  F.PK->BuildAlterSQL(dkChanged, Wanted.get(), u';');
  EXPECT_EQ(F.PK->GetAlterSQL(),
            u"RENAME CONSTRAINT \"PK\" TO \"CustomersKey\",\r\nALTER CONSTRAINT \"CustomersKey\" AS PRIMARY KEY "
            u"(\"Id\")");
  Wanted->SetName(u"PK");
  // Building again replaces the earlier text; with name and columns equal it must end up empty
  // rather than keep the rename.
  F.PK->BuildAlterSQL(dkChanged, Wanted.get(), u';');
  EXPECT_EQ(F.PK->GetAlterSQL(), u"") << "nothing to change";
  Wanted->SetDescription(u"Key");
  F.PK->BuildAlterSQL(dkChanged, Wanted.get(), u';');
  // A changed description alone still writes the whole key definition again, but no rename.
  EXPECT_EQ(F.PK->GetAlterSQL(), u"ALTER CONSTRAINT \"PK\" AS PRIMARY KEY (\"Id\")\r\nDESCRIPTION 'Key'");
}

TEST(ConstraintAlter, RenamingAUniqueKeyDropsAndAdds) {
  TOrders F;
  TKVRConstraint* U = F.AddConstraint(F.Orders, u"U1", ctUniqueKey, {F.Amount});
  auto Wanted = F.NewConstraint(F.Orders, u"U2", ctUniqueKey, {F.Amount});
  EXPECT_FALSE(U->Same(*Wanted));
  // Constraints that do not pair up are handled one by one: the old one writes its own drop and
  // the new one its own add, and neither has a counterpart to pass.
  U->BuildAlterSQL(dkDropped, nullptr, u';');
  EXPECT_EQ(U->GetAlterSQL(), u"DROP CONSTRAINT \"U1\"");
  Wanted->BuildAlterSQL(dkNew, nullptr, u';');
  EXPECT_EQ(Wanted->GetAlterSQL(), u"ADD CONSTRAINT \"U2\" UNIQUE (\"Amount\")");
}

TEST(ConstraintRecord, NewestFormOfAKey) {
  TOrders F;
  // Fixed IDs make the expected bytes readable: 40, 41 and 42 appear as 28, 29 and 2A. The IDs of
  // tables, columns and FK are filled in through HexInt instead.
  F.PK->SetID(40);
  F.PK->SetEnforcingIndex(nullptr);
  auto* Link = F.PK->SourceConstraints()->GetSourceConstraint(0);
  Link->SetID(41);
  F.PK->ConstraintColumns()->GetConstraintColumn(0)->SetID(42);
  // Integers take four bytes, low byte first. A string is its length followed by its characters,
  // so PK is 02 00 00 00 50 4B and the empty description is four zero bytes.
  EXPECT_EQ(SavedHex(*F.PK),
            "28 00 00 00 02 00 00 00 50 4B 00 00 00 00 00 00 "                          // ID, name, description, flags
            "01 00 00 00 "                                                                // primary key
            "01 00 00 00 2A 00 00 00 00 00 " + HexInt(F.Id->ID()) + " "                   // key column
            "00 00 00 00 "                                                                // enforcing index
            "01 00 00 00 29 00 00 00 00 00 " + HexInt(F.Orders->ID()) + " " + HexInt(F.FK->ID()) + " "  // link
            "00 00 00 00 00 00 00 00");                                                   // error code, message
}

TEST(ConstraintRecord, Version203EndsAfterTheKindFields) {
  TOrders F;
  F.FK->SetErrorCode(9);
  F.FK->SetErrorMessage(u"E");
  TKVRMemoryStream Newest(csAnsi);
  F.FK->Save(Newest, false);
  // The version is lowered only after the newest form has been saved. Load goes by the catalog's
  // version to decide whether the last two fields are expected.
  F.Catalog.SetVersion(VersionOf(203));
  TKVRMemoryStream Old(csAnsi);
  // What a 2.03 catalog held: the record without its last two fields.
  Old.Write(Newest.Memory(), Newest.Size() - 9);
  Old.SetPosition(0);
  auto Loaded = F.NewConstraint(F.Orders, u"", ctCheck, {});
  // Set beforehand so that the check for 0 proves that Load resets a field the old record lacks
  // instead of leaving the earlier value.
  Loaded->SetErrorCode(3);
  Loaded->Load(Old);
  EXPECT_EQ(Old.Position(), Old.Size());
  EXPECT_EQ(Loaded->ErrorCode(), 0);
  EXPECT_EQ(Loaded->ErrorMessage(), u"");
  EXPECT_EQ(Loaded->TargetTableID(), F.Customers->ID());
  EXPECT_EQ(Loaded->TargetTableColumns()->GetTargetTableColumn(0)->TargetColumnID(), F.Id->ID());
}

TEST(ConstraintLinks, AStaleLinkVanishesWithoutMarkingTheCatalog) {
  // Run with both values, since the clean-up must neither set the modified flag nor clear it.
  for (bool Modified : {false, true}) {
    TOrders F;
    ASSERT_EQ(F.PK->SourceConstraints()->Count(), 1);
    // The foreign key now points elsewhere: its link on PK is stale.
    TKVRConstraint* U = F.AddConstraint(F.Customers, u"U", ctUniqueKey, {F.Customers->Columns().GetColumn(0)});
    F.FK->SetTargetTableConstraint(U);
    // Set after the edits above, so that from here on a difference in the flag can only come from
    // the validation.
    F.Catalog.SetModified(Modified);
    F.PK->SourceConstraints()->SetLoaded(true);
    F.PK->Validate();
    EXPECT_EQ(F.PK->SourceConstraints()->Count(), 1) << "a freshly loaded list is kept";
    // The same call now removes the link, because the list no longer counts as just loaded.
    // Clearing this flag is what lets Validate drop links whose foreign key points elsewhere.
    F.PK->SourceConstraints()->SetLoaded(false);
    F.PK->Validate();
    EXPECT_EQ(F.PK->SourceConstraints()->Count(), 0);
    EXPECT_EQ(F.Catalog.Modified(), Modified);
  }
}

TEST(ConstraintDependencies, KeysAndForeignKeysRecordWhatTheyUse) {
  TOrders F;
  // Customers passes the column on to its own constraints, so PK is recorded as using Id. FK
  // belongs to Orders and is not reached by this call.
  F.Customers->UpdateDependency(F.Id);
  EXPECT_NE(F.Id->Dependencies().FindByID(F.PK->ID(), false), nullptr);
  EXPECT_EQ(F.Id->Dependencies().FindByID(F.FK->ID(), false), nullptr) << "not one of FK's key columns";
  F.FK->TargetTableColumns()->UpdateDependency(F.Id);
  EXPECT_NE(F.Id->Dependencies().FindByID(F.FK->ID(), false), nullptr) << "as a target column";
  F.Customers->UpdateDependency(F.Orders);
  // This is the call that records FK, since it belongs to Orders and refers to Customers.
  F.Orders->UpdateDependency(F.Customers);
  EXPECT_NE(F.Customers->Dependencies().FindByID(F.FK->ID(), false), nullptr) << "FK references the table";
  // Only the stored ID is exchanged; no table with the ID 999 has to exist for this.
  F.FK->ChangeDependencyID(F.Customers, 999);
  EXPECT_EQ(F.FK->TargetTableID(), 999);
}

}  // namespace
}  // namespace kvr::test
