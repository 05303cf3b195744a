// Triggers: the per-time, per-action lists, validation (with watched columns only on update
// triggers), the stored record, the SQL texts and the compile of bodies that read the rows.
#include <gtest/gtest.h>

#include <functional>

#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrvalidater.h"
#include "tests/catalog/table_fixture.h"

namespace kvr::test {
namespace {

TEST(TriggerLists, EachTriggerInTheListsOfItsTimeAndType) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  TKVRTrigger* BeforeAll = F.AddTrigger(T, u"BA", tatBefore, tatAll);
  TKVRTrigger* Instead = F.AddTrigger(T, u"IO", tatInsteadOf, tatInsert);
  TKVRTrigger* ErrorLoad = F.AddTrigger(T, u"EL", tatError, tatLoadUpdate);
  TKVRTriggers& L = T->Triggers();
  // An action type of All is expanded into one entry per action, so the same trigger pointer shows
  // up in the insert, update, delete and load lists of the Before time.
  for (TKVRReferencedTriggers* List :
       {&L.BeforeInsertTriggers(), &L.BeforeUpdateTriggers(), &L.BeforeDeleteTriggers(), &L.BeforeLoadTriggers()}) {
    // This has to be an ASSERT, because GetTrigger(0) below would index an empty list if the
    // trigger had not been placed.
    ASSERT_EQ(List->Count(), 1);
    EXPECT_EQ(List->GetTrigger(0), BeforeAll);
  }
  EXPECT_EQ(L.ErrorLoadTriggers().GetTrigger(0), ErrorLoad);
  int32_t Placed = 0;
  // The walk relies on the list kinds being consecutive from tlBeforeInsert to tlErrorLoad. A kind
  // added outside that range would go unchecked here, and the total below would not include it.
  for (int32_t Kind = tlBeforeInsert; Kind <= tlErrorLoad; ++Kind) {
    TKVRReferencedTriggers& List = L.Referenced(static_cast<TKVRTriggerListKind>(Kind));
    Placed += List.Count();
    for (int32_t I = 0; I < List.Count(); ++I) EXPECT_NE(List.GetTrigger(I), Instead);
  }
  EXPECT_EQ(Placed, 5) << "four for the All trigger, one for Error Load Update, none for Instead Of";
}

TEST(TriggerLists, ListOrderFollowsTheTriggerPositions) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  TKVRTrigger* First = F.AddTrigger(T, u"B1", tatBefore, tatInsert);
  TKVRTrigger* After = F.AddTrigger(T, u"A1", tatAfter, tatInsert);
  TKVRTrigger* Third = F.AddTrigger(T, u"B2", tatBefore, tatInsert);
  ASSERT_EQ(T->Triggers().BeforeInsertTriggers().Count(), 2);
  // The After trigger created between the two does not leave a gap: B1, A1, B2 becomes B1, B2 in
  // this list, at indexes 0 and 1.
  EXPECT_EQ(T->Triggers().BeforeInsertTriggers().GetTrigger(0), First);
  EXPECT_EQ(T->Triggers().BeforeInsertTriggers().GetTrigger(1), Third);
  EXPECT_EQ(T->Triggers().AfterInsertTriggers().GetTrigger(0), After);
  // Taking a trigger out rebuilds the lists.
  T->Triggers().Remove(First);
  // Remove detaches the trigger without freeing it, so the caller deletes it. Deleting must come
  // second, since until the rebuild the lists still hold its pointer.
  delete First;
  ASSERT_EQ(T->Triggers().BeforeInsertTriggers().Count(), 1);
  EXPECT_EQ(T->Triggers().BeforeInsertTriggers().GetTrigger(0), Third);
}

TEST(TriggerLists, ADisabledTriggerStaysAndLoadingEnablesAgain) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  TKVRTrigger* Tr = F.AddTrigger(T, u"Tr", tatAfter, tatDelete);
  Tr->SetEnabled(false);
  // The lists are rebuilt explicitly after disabling, so the count below shows that the rebuild
  // itself keeps disabled triggers rather than that the lists were merely stale.
  T->Triggers().SetupTriggerInformation();
  EXPECT_EQ(T->Triggers().AfterDeleteTriggers().Count(), 1);
  TKVRMemoryStream S(csAnsi);
  T->Save(S, false);
  // Saving leaves the stream position behind the written record, so it is moved back before the
  // same stream is read.
  S.SetPosition(0);
  TKVRBaseTable Fresh(&F.Config, nullptr, &F.Catalog);
  Fresh.Load(S);
  EXPECT_TRUE(Fresh.Triggers().GetTrigger(0)->Enabled()) << "Enabled is not stored";
  // The trigger is still disabled at this point, so false is what gets remembered. Setting it to
  // true in between makes the restore visible.
  Tr->SaveEnabled();
  Tr->SetEnabled(true);
  Tr->RestoreEnabled();
  EXPECT_FALSE(Tr->Enabled());
}

TEST(TriggerValidate, Refusals) {
  struct TCase {
    // Time and type are plain integers so that the table can hold values outside the valid range,
    // such as 0 and 5 for the time.
    int32_t Time, Type;
    bool Watch;
    // An empty detail marks the case that must be accepted.
    std::u16string Detail;
  };
  const TCase Cases[] = {
      {0, tatInsert, false, u"The trigger action time is invalid"},
      {5, tatInsert, false, u"The trigger action time is invalid"},
      {tatBefore, 6, false, u"The trigger action type is invalid"},
      // The record keeps watched columns for update triggers only.
      {tatBefore, tatAll, true, u"Only an UPDATE trigger can name the columns it watches"},
      {tatAfter, tatInsert, true, u"Only an UPDATE trigger can name the columns it watches"},
      {tatAfter, tatUpdate, true, u""},
  };
  for (const TCase& C : Cases) {
    TTablesFixture F;
    TKVRBaseTable* T = F.AddTable(u"T");
    TKVRCatalogColumn* A = F.AddColumn(T, u"A", dtInteger);
    // The test owns the trigger until the list accepts it, so a refused one is freed at the end of
    // the iteration.
    std::unique_ptr<TKVRConfigObject> Made(F.NewTrigger(T, u"Tr", C.Time, C.Type));
    auto* Tr = static_cast<TKVRTrigger*>(Made.get());
    if (C.Watch) {
      // The trigger is not in the list yet, so its parent is set by hand before a column of the
      // table is attached.
      Tr->SetParent(&T->Triggers());
      std::unique_ptr<TKVRConfigObject> Part(Tr->TriggerColumns().GetNewObject());
      static_cast<TKVRTriggerColumn*>(Part.get())->SetColumn(A);
      AddTo<TKVRTriggerColumn>(Tr->TriggerColumns(), std::move(Part));
    }
    const std::u16string Error = ErrorOf([&] { T->Triggers().Add(Tr); });
    if (C.Detail.empty()) {
      EXPECT_EQ(Error, u"(none)");
      // Once Add has succeeded, the list holds the trigger. Without the release, it would be
      // deleted here while the table still refers to it.
      Made.release();
      continue;
    }
    EXPECT_EQ(Error, u"There is an error in the metadata for the trigger Tr in the table T (" + C.Detail + u")");
    EXPECT_EQ(T->Triggers().Count(), 0);
  }
}

TEST(TriggerRecord, WatchedColumnsOnlyForUpdateTriggers) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  TKVRTrigger* Insert = F.AddTrigger(T, u"I", tatBefore, tatInsert, u"B");
  Insert->SetID(7);
  // A version is stored as a currency value, a 64-bit integer scaled by 10000 with the low byte
  // first: 2.05 becomes 20500, which is hex 5014, hence 14 50.
  const std::string Version = " 14 50 00 00 00 00 00 00";  // 2.05
  EXPECT_EQ(SavedHex(*Insert),
            "07 00 00 00 01 00 00 00 49 00 00 00 00 00 00 "  // ID, name, description, flags
            "01 00 00 00 01 00 00 00 "                       // before, insert
            "00 00 00 00 01 00 00 00 42" +                    // no condition, the body
                Version);
  TKVRTrigger* Update = F.AddTrigger(T, u"U", tatAfter, tatUpdate, u"B");
  Update->SetID(8);
  // The update record is four bytes longer than the insert record, 44 against 40, because the
  // watched column count is written even when it is zero. A reader must therefore know the action
  // type before it reaches the condition.
  EXPECT_EQ(SavedHex(*Update),
            "08 00 00 00 01 00 00 00 55 00 00 00 00 00 00 "
            "02 00 00 00 02 00 00 00 00 00 00 00 "  // after, update, no watched columns
            "00 00 00 00 01 00 00 00 42" +
                Version);
}

TEST(TriggerRecord, AnOlderBodyVersionConvertsUntilModified) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  TKVRTrigger* Tr = F.AddTrigger(T, u"Tr", tatBefore, tatInsert);
  TKVRMemoryStream S(csAnsi);
  Tr->Save(S, false);
  // The version is the record's last 8 bytes: write 2.03 there.
  S.SetPosition(S.Size() - 8);
  S.WriteCurrency(VersionOf(203));
  S.SetPosition(0);
  Tr->Load(S);
  EXPECT_EQ(Tr->RoutineVersion(), VersionOf(203));
  Tr->SetDescription(u"changed");
  EXPECT_EQ(Tr->RoutineVersion(), KVRCatalogVersion);

  // The catalog version has to be set before the trigger is constructed, because the constructor
  // is what picks it up.
  F.Catalog.SetVersion(VersionOf(203));
  TKVRTrigger Old(&F.Config, &F.Catalog);
  EXPECT_EQ(Old.RoutineVersion(), VersionOf(203)) << "a new trigger takes the catalog's version";
}

TEST(TriggerSQL, CreateTextNeverRepeatsTheHeaderLine) {
  struct TCase {
    std::u16string Body, Condition, Expected;
  };
  const TCase Cases[] = {
      {u"TRIGGER \"Tr\"\r\nBEGIN\r\nEND\r\n", u"",
       u"CREATE TRIGGER \"Tr\" AFTER UPDATE OF \"A\" ON \"T\"\r\nBEGIN\r\nEND"},
      {u"TRIGGER \"Tr\" BEGIN END", u"NewRow.A > 0 ",
       u"CREATE TRIGGER \"Tr\" AFTER UPDATE OF \"A\" ON \"T\"\r\nWHEN NewRow.A > 0\r\n"},
  };
  for (const TCase& C : Cases) {
    TTablesFixture F;
    TKVRBaseTable* T = F.AddTable(u"T");
    TKVRCatalogColumn* A = F.AddColumn(T, u"A", dtInteger);
    TKVRTrigger* Tr = F.AddTrigger(T, u"Tr", tatAfter, tatUpdate, C.Body);
    std::unique_ptr<TKVRConfigObject> Part(Tr->TriggerColumns().GetNewObject());
    static_cast<TKVRTriggerColumn*>(Part.get())->SetColumn(A);
    AddTo<TKVRTriggerColumn>(Tr->TriggerColumns(), std::move(Part));
    Tr->ConditionExpr().SetExpression(C.Condition);
    // The header is built from the trigger's properties, and the body is used only from behind its
    // first line break. In the second case the body has no line break, so all of it counts as
    // header and nothing follows the WHEN line. Trailing blanks of the condition and trailing line
    // breaks of the body are trimmed.
    EXPECT_EQ(Tr->GetCreateSQL(false, false, false), C.Expected);
    EXPECT_EQ(Tr->GetDropSQL(false, false), u"DROP TRIGGER \"Tr\" FROM \"T\"");
  }
}

TEST(TriggerSQL, AlterScripts) {
  TTablesFixture F;
  TKVRBaseTable* T = F.AddTable(u"T");
  TKVRTrigger* Tr = F.AddTrigger(T, u"Tr", tatBefore, tatDelete);
  std::unique_ptr<TKVRTrigger> Wanted(F.NewTrigger(T, u"Tr", tatBefore, tatDelete));
  Wanted->SetParent(&T->Triggers());
  // Both triggers are equal here, so the script comes out empty.
  Tr->BuildAlterSQL(dkChanged, Wanted.get(), u';');
  EXPECT_EQ(Tr->GetAlterSQL(), u"");
  Wanted->SetActionTime(tatAfter);
  Wanted->SetDescription(u"Log");
  Tr->BuildAlterSQL(dkChanged, Wanted.get(), u';');
  // The statement carries the whole header and body, although only the time and the description
  // differ. The separator passed in does not appear in this single statement.
  EXPECT_EQ(Tr->GetAlterSQL(), u"ALTER TRIGGER \"Tr\" AFTER DELETE ON \"T\"\r\nBEGIN\r\nEND\r\nDESCRIPTION 'Log'");
}

// The compiler objects a catalog's expressions use.
struct TCompiling : TTablesFixture {
  // The configuration gets the addresses of two members of this struct, so it must not free them.
  // They are destroyed before the base class that holds the configuration, so its teardown must
  // not use them.
  TCompiling() {
    Config.SetParser(&Parser);
    Config.SetValidater(&Validater);
  }
  TKVRExprParser Parser;
  TKVRExprValidater Validater;
};

TEST(TriggerCompile, OldRowIsRefusedInAnInsertTrigger) {
  TCompiling F;
  TKVRBaseTable* T = F.AddTable(u"T");
  F.AddColumn(T, u"x", dtInteger);
  const std::u16string Body = u"TRIGGER \"Tr\"\r\nBEGIN\r\nDECLARE V INTEGER;\r\nSET V = OldRow.x;\r\nEND";
  TKVRTrigger* Insert = F.AddTrigger(T, u"Tr", tatBefore, tatInsert, Body);
  // Adding the trigger accepted this body, so the bad row reference surfaces only when it is
  // compiled.
  const std::u16string Error = ErrorOf([&] { Insert->Compile(); });
  EXPECT_NE(Error.find(u"the column reference must be prefaced with a row identifier"), std::u16string::npos)
      << std::string(Error.begin(), Error.end());
  EXPECT_NE(Error.find(u"Tr trigger"), std::u16string::npos);
  EXPECT_FALSE(Insert->Definition().Compiled());
}

}  // namespace
}  // namespace kvr::test
