#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrprivilege.h"
#include "engine/catalog/kvruser.h"
#include "tests/catalog/catalog_schema_fixture.h"

namespace kvr::test {
namespace {

// "grantee:Kind" for every privilege of Object, in list order.
std::vector<std::u16string> GrantsOf(const TKVRPrivilegedConfigObject& Object) {
  std::vector<std::u16string> Result;
  for (int32_t I = 0; I < Object.Privileges().Count(); ++I) {
    TKVRPrivilege* P = Object.Privileges().GetPrivilege(I);
    Result.push_back(P->GrantedToName() + u":" + P->Name());
  }
  return Result;
}

// Grants the default privileges on Object the searching way: each grant looks for the same kind
// and grantee among what the object already holds.
std::vector<std::u16string> SearchedDefaultGrants(TKVRPrivilegedConfigObject& Object) {
  Object.GrantDefaultPrivileges();
  std::vector<std::u16string> Result = GrantsOf(Object);
  // A second pass finds every grant there already.
  Object.GrantDefaultPrivileges();
  EXPECT_EQ(GrantsOf(Object), Result);
  return Result;
}

struct DefaultPrivilegesTest : ::testing::Test {
  DefaultPrivilegesTest() {
    Owner = AddUser(u"Owner");
    Clerk = AddUser(u"Clerk");
  }
  TKVRUser* AddUser(std::u16string_view Name) {
    auto User = std::make_unique<TKVRUser>(&F.Config);
    User->SetName(Name);
    User->SetLockSlot(F.Config.GetNewUserLockSlot());
    User->GrantRole(F.Config.SystemUser(), F.Config.PublicRole());
    F.Config.Users().Add(User.get());
    return User.release();
  }
  // A query's result table as the database makes one: temporary, owned by the session's user.
  std::unique_ptr<TKVRBaseTable> ResultTable(TKVRUser* User) {
    TKVRPrivilegedConfigObjects& List = F.Default().TemporaryTables();
    std::unique_ptr<TKVRBaseTable> Table(static_cast<TKVRBaseTable*>(List.GetNewObject(User)));
    Table->SetTemporary(true);
    Table->SetName(u"Result");
    Table->GrantDefaultPrivileges();
    return Table;
  }
  // ResultTable with the default grants deferred, as the database makes it for a statement.
  std::unique_ptr<TKVRBaseTable> DeferredResultTable(TKVRUser* User) {
    TKVRPrivilegedConfigObjects& List = F.Default().TemporaryTables();
    std::unique_ptr<TKVRBaseTable> Table(static_cast<TKVRBaseTable*>(List.GetNewObject(User)));
    Table->SetTemporary(true);
    Table->SetName(u"Result");
    Table->DeferDefaultPrivileges();
    return Table;
  }
  // A table as CREATE TABLE makes one, before it joins its list.
  std::unique_ptr<TKVRBaseTable> StoredTable(TKVRUser* User) {
    std::unique_ptr<TKVRBaseTable> Table(static_cast<TKVRBaseTable*>(F.Default().Tables().GetNewObject(User)));
    Table->SetName(u"Orders");
    Table->GrantDefaultPrivileges();
    return Table;
  }

  TCatalogSchemaFixture F;
  TKVRUser* Owner = nullptr;
  TKVRUser* Clerk = nullptr;
};

TEST_F(DefaultPrivilegesTest, NewTablesAnswerAsTablesGrantedTheSearchingWay) {
  const std::vector<std::u16string> AllKinds = {u"Select", u"Insert", u"Update", u"Delete", u"Create", u"Alter",
                                                u"Drop",   u"Maintain", u"Backup", u"Restore", u"Execute"};
  for (bool Result : {true, false}) {
    SCOPED_TRACE(Result ? "result table" : "stored table");
    std::unique_ptr<TKVRBaseTable> Table = Result ? ResultTable(Owner) : StoredTable(Owner);
    // The same set a table that already held a grant receives by searching before each grant.
    std::unique_ptr<TKVRBaseTable> Searched(
        static_cast<TKVRBaseTable*>(F.Default().TemporaryTables().GetNewObject(Owner)));
    Searched->GrantPrivilege(F.Config.SystemUser(), Owner, prDrop);
    std::vector<std::u16string> Expected = SearchedDefaultGrants(*Searched);
    // The owner's Drop, granted first, stays first and is not granted twice.
    ASSERT_EQ(Expected.front(), u"Owner:Drop");
    Expected.erase(Expected.begin());
    Expected.insert(Expected.begin() + 22 + 6, u"Owner:Drop");
    EXPECT_EQ(GrantsOf(*Table), Expected);
    ASSERT_EQ(GrantsOf(*Table).size(), 3 * AllKinds.size() + 4);

    for (int32_t Kind = prSelect; Kind <= prExecute; ++Kind) {
      SCOPED_TRACE(Kind);
      EXPECT_TRUE(Table->CheckPrivilege(Owner, Kind));
      EXPECT_TRUE(Table->CheckPrivilege(F.Config.SystemUser(), Kind));
      // Another user holds what the Public role holds: reading and changing rows.
      EXPECT_EQ(Table->CheckPrivilege(Clerk, Kind), Kind <= prDelete);
    }
    EXPECT_TRUE(Table->ObjectVisible(Clerk));

    // Grants after the defaults search the list again.
    Table->GrantPrivilege(Owner, Clerk, prDrop);
    Table->GrantPrivilege(Owner, Clerk, prDrop);
    Table->GrantPrivilege(Owner, Owner, prSelect);
    EXPECT_EQ(GrantsOf(*Table).size(), 3 * AllKinds.size() + 5);
    EXPECT_TRUE(Table->CheckPrivilege(Clerk, prDrop));
    Table->RevokeAllPrivileges(Clerk);
    Table->RevokeAllPrivileges(F.Config.PublicRole());
    EXPECT_FALSE(Table->ObjectVisible(Clerk));
    EXPECT_TRUE(Table->CheckPrivilege(Owner, prSelect));
  }
}

// "grantee:Kind:grantor" for every privilege, and each user's answer for every kind.
std::vector<std::u16string> AnswersOf(TKVRPrivilegedConfigObject& Object, std::initializer_list<TKVRUser*> Users) {
  std::vector<std::u16string> Result;
  for (int32_t I = 0; I < Object.Privileges().Count(); ++I) {
    TKVRPrivilege* P = Object.Privileges().GetPrivilege(I);
    Result.push_back(P->GrantedToName() + u":" + P->Name() + u":" + P->GrantedByName());
  }
  for (TKVRUser* User : Users)
    for (int32_t Kind = prSelect; Kind <= prExecute; ++Kind)
      Result.push_back(User->Name() + (Object.CheckPrivilege(User, Kind) ? u"+" : u"-") + PrivilegeTypeName(Kind));
  Result.push_back(Object.OwnerName());
  return Result;
}

// Whatever is done to a result table first, deferred default grants give what grants made at its
// creation give: each step below must make the deferred grants before it changes what they would be.
TEST_F(DefaultPrivilegesTest, DeferredDefaultGrantsAnswerAsGrantsMadeAtCreation) {
  struct TStep {
    const char* Name;
    std::function<void(TKVRBaseTable&, DefaultPrivilegesTest&)> Run;
  };
  const TStep Steps[] = {
      {"nothing", [](TKVRBaseTable&, DefaultPrivilegesTest&) {}},
      {"owner changed", [](TKVRBaseTable& T, DefaultPrivilegesTest& S) { T.SetOwner(S.Clerk); }},
      {"owner removed", [](TKVRBaseTable& T, DefaultPrivilegesTest& S) { T.RemoveOwner(S.Owner); }},
      {"owner renamed", [](TKVRBaseTable& T, DefaultPrivilegesTest& S) { T.UpdateOwner(S.Owner, u"Boss"); }},
      {"owner dropped", [](TKVRBaseTable& T, DefaultPrivilegesTest& S) { T.DropDependency(S.Owner); }},
      {"owner altered", [](TKVRBaseTable& T, DefaultPrivilegesTest& S) { T.AlterDependency(S.Owner, u"Boss"); }},
      {"made a system object", [](TKVRBaseTable& T, DefaultPrivilegesTest&) { T.SetSystemObject(true); }},
      {"granted", [](TKVRBaseTable& T, DefaultPrivilegesTest& S) { T.GrantPrivilege(S.Owner, S.Clerk, prDrop); }},
      {"revoked",
       [](TKVRBaseTable& T, DefaultPrivilegesTest& S) { T.RevokePrivilege(S.F.Config.PublicRole(), prSelect); }},
      {"references reset", [](TKVRBaseTable& T, DefaultPrivilegesTest&) { T.ResetReferences(); }},
      {"validated", [](TKVRBaseTable& T, DefaultPrivilegesTest&) { T.Validate(); }},
      {"granted again", [](TKVRBaseTable& T, DefaultPrivilegesTest&) { T.GrantDefaultPrivileges(); }},
  };
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.Name);
    std::unique_ptr<TKVRBaseTable> Granted = ResultTable(Owner);
    std::unique_ptr<TKVRBaseTable> Deferred = DeferredResultTable(Owner);
    ASSERT_TRUE(Deferred->DefaultPrivilegesDeferred());
    Step.Run(*Granted, *this);
    Step.Run(*Deferred, *this);
    EXPECT_EQ(AnswersOf(*Deferred, {Owner, Clerk, F.Config.SystemUser()}),
              AnswersOf(*Granted, {Owner, Clerk, F.Config.SystemUser()}));
    EXPECT_FALSE(Deferred->DefaultPrivilegesDeferred());
    EXPECT_EQ(Deferred->MemorySize(), Granted->MemorySize());
  }

  // Copied from or into, or reset, a table whose grants wait is as one granted at once.
  for (bool Into : {false, true}) {
    SCOPED_TRACE(Into ? "copied into" : "copied from");
    std::unique_ptr<TKVRBaseTable> Granted = ResultTable(Owner);
    std::unique_ptr<TKVRBaseTable> Deferred = DeferredResultTable(Owner);
    std::unique_ptr<TKVRBaseTable> Other = ResultTable(Clerk);
    Other->GrantPrivilege(Clerk, Owner, prDrop);
    if (Into) {
      Granted->Assign(*Other, false);
      Deferred->Assign(*Other, false);
      EXPECT_EQ(AnswersOf(*Deferred, {Owner, Clerk}), AnswersOf(*Granted, {Owner, Clerk}));
    } else {
      std::unique_ptr<TKVRBaseTable> Copy = ResultTable(Clerk);
      Copy->Assign(*Deferred, false);
      Other->Assign(*Granted, false);
      EXPECT_EQ(AnswersOf(*Copy, {Owner, Clerk}), AnswersOf(*Other, {Owner, Clerk}));
    }
  }
  std::unique_ptr<TKVRBaseTable> ResetGranted = ResultTable(Owner);
  std::unique_ptr<TKVRBaseTable> ResetDeferred = DeferredResultTable(Owner);
  ResetGranted->Reset();
  ResetDeferred->Reset();
  EXPECT_EQ(AnswersOf(*ResetDeferred, {Owner, Clerk}), AnswersOf(*ResetGranted, {Owner, Clerk}));

  // A table that is not temporary is granted at once: its grants mark its catalog changed.
  std::unique_ptr<TKVRBaseTable> Stored(static_cast<TKVRBaseTable*>(F.Default().Tables().GetNewObject(Owner)));
  Stored->DeferDefaultPrivileges();
  EXPECT_FALSE(Stored->DefaultPrivilegesDeferred());
  EXPECT_EQ(Stored->Privileges().Count(), 3 * (prExecute + 1) + 4);
}

// A table name is found once and then checked for what the user may see: a hidden table reads as a
// missing one only when the lookup raises errors.
TEST_F(DefaultPrivilegesTest, ATableTheUserCannotSeeIsMissingToTheNameLookup) {
  std::unique_ptr<TKVRBaseTable> Owned = StoredTable(Owner);
  TKVRBaseTable* Table = Owned.get();
  F.Default().Tables().Add(Owned.release());
  TKVRConfigObject* Schema = F.Catalog.DefaultSchema();
  EXPECT_EQ(F.Catalog.FindVirtualTable(Schema, u"ORDERS ", Clerk, true, false), Table);
  Table->RevokeAllPrivileges(F.Config.PublicRole());
  for (TKVRUser* User : {Clerk, Owner}) {
    SCOPED_TRACE(User == Clerk ? "clerk" : "owner");
    EXPECT_EQ(F.Catalog.FindVirtualTable(Schema, u"orders", User, false, true), Table);
    if (User == Owner) {
      EXPECT_EQ(F.Catalog.FindVirtualTable(Schema, u"orders", User, true, true), Table);
      continue;
    }
    int32_t Code = 0;
    const std::u16string Message =
        ErrorOf([&] { F.Catalog.FindVirtualTable(Schema, u"orders", User, true, true); }, &Code);
    EXPECT_EQ(Code, KVR_ERROR_DOES_NOT_EXIST);
    EXPECT_NE(Message.find(u"orders"), std::u16string::npos);
  }
  EXPECT_EQ(F.Catalog.FindVirtualTable(Schema, u"Lines", Owner, false, true), nullptr);
  int32_t Code = 0;
  ErrorOf([&] { F.Catalog.FindVirtualTable(Schema, u"Lines", Owner, true, true); }, &Code);
  EXPECT_EQ(Code, KVR_ERROR_DOES_NOT_EXIST);
}

// An object whose own set grants one kind twice to one holder: the kinds granted since the list was
// empty stand in for the search, so the second grant must still be found.
class TTwiceGranted final : public TKVRBaseTable {
 public:
  using TKVRBaseTable::TKVRBaseTable;
  void GrantAllPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) override {
    GrantPrivilege(EffectiveUser, GrantTo, prSelect);
    GrantPrivilege(EffectiveUser, GrantTo, prAlter);
    GrantPrivilege(EffectiveUser, GrantTo, prSelect);
  }
};

TEST_F(DefaultPrivilegesTest, AKindGrantedTwiceWhileTheListWasEmptyIsHeldOnce) {
  TTwiceGranted Table(&F.Config, Owner, &F.Catalog);
  Table.GrantDefaultPrivileges();
  EXPECT_EQ(GrantsOf(Table),
            (std::vector<std::u16string>{u"System:Select", u"System:Alter", u"Administrators:Select",
                                         u"Administrators:Alter", u"Owner:Select", u"Owner:Alter", u"Public:Select",
                                         u"Public:Insert", u"Public:Update", u"Public:Delete"}));
  // Once the list holds grants the defaults are searched for: only the revoked one comes back.
  Table.RevokePrivilege(Owner, prAlter);
  Table.GrantDefaultPrivileges();
  EXPECT_EQ(GrantsOf(Table).size(), 10u);
  EXPECT_TRUE(Table.CheckPrivilege(Owner, prAlter));
}

}  // namespace
}  // namespace kvr::test
