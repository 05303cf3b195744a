// Routine managers: compiled and prepared while in use, released by the last close, the module of
// an external routine loaded with it, and a failing close that still completes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvruser.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/storage/kvrroutinemgr.h"
#include "tests/catalog/module_fixtures.h"
#include "tests/catalog/table_fixture.h"
#include "tests/storage/schemamgr_fixtures.h"

namespace kvr::test {
namespace {

// One session's open database with its routine manager list; the effective user is Caller.
struct TRoutineWorld : TTablesFixture {
  TRoutineWorld() {
    Config.SetParser(&Parser);
    Config.SetValidater(&Validater);
    // System and Effective are different users, so a test can tell whose rights were in force
    // during compiling and that the caller's came back afterwards.
    Database.System = Config.SystemUser();
    auto User = std::make_unique<TKVRUser>(&Config);
    User->SetName(u"Caller");
    // The raw pointer is released only after Add returns, so the user is not leaked if Add throws.
    // Caller then stays a plain, non-owning pointer.
    Config.Users().Add(User.get());
    Caller = User.release();
    Database.Effective = Caller;
  }
  // The managers work on Database, so the list goes while every other member and the base are
  // still alive.
  ~TRoutineWorld() { List.reset(); }

  // A procedure with an SQL body (or, with Module, an external one).
  std::unique_ptr<TKVRProcedure> Procedure(const std::u16string& Body, TKVRModule* Module = nullptr) {
    auto Made = std::make_unique<TKVRProcedure>(&Config, nullptr, &Catalog);
    Made->SetName(u"P");
    Made->SetLockSlot(3);
    Made->Definition().SetExpression(Body);
    // The routine counts as external only with a module; without one the implementation type keeps
    // its default.
    if (Module) {
      Made->SetImplementationType(KVRRoutineExternal);
      Made->SetModule(Module);
    }
    return Made;
  }
  bool Holds(TKVRPrivilegedConfigObject& Object, TKVRLockState State) const {
    return Object.LockState().Contains(State);
  }

  TKVRExprParser Parser;
  TKVRExprValidater Validater;
  TScratchFolder Folder;
  TTestDatabase Database{Folder.Name("Data.KVRLck")};
  std::unique_ptr<TKVRRoutineManagers> List = std::make_unique<TKVRRoutineManagers>(&Database);
  TKVRUser* Caller = nullptr;
};

const std::u16string SqlBody = u"PROCEDURE P ()\r\nBEGIN\r\nEND";

TEST(RoutineManagers, ASecondUserKeepsTheRoutineCompiledUntilTheLastClose) {
  TRoutineWorld W;
  std::unique_ptr<TKVRProcedure> P = W.Procedure(SqlBody);
  TKVRSchemaObjectManager* First = W.List->Open(P.get(), ltShared);
  // Opening the same routine again gives the same manager with a higher use count. The single
  // entry in Prepared shows that the second open does not prepare the body again.
  EXPECT_EQ(W.List->Open(P.get(), ltShared), First);
  EXPECT_TRUE(P->Definition().Compiled());
  EXPECT_EQ(W.Database.Evaluation.Prepared, std::vector<TKVRExprToken*>{P->Definition().Tokens()});
  EXPECT_EQ(W.Database.EffectiveUsers, (std::vector<TKVRUser*>{W.Config.SystemUser(), W.Config.SystemUser()}))
      << "compiled and prepared as System";
  // The switch to System is temporary: after both opens the caller is the effective user again.
  EXPECT_EQ(W.Database.Effective, W.Caller);

  // The first of two closes only lowers the use count from 2 to 1; compiled body and shared lock
  // must survive it, as the other user still relies on them.
  First->Close(false, true, true);
  EXPECT_EQ(First->UseCount(), 1);
  EXPECT_TRUE(P->Definition().Compiled());
  EXPECT_TRUE(W.Holds(*P, lsSharedLocked));
  EXPECT_TRUE(W.Database.Evaluation.Released.empty());

  TKVRExprToken* Body = P->Definition().Tokens();
  First->Close(false, true, true);
  EXPECT_FALSE(First->Opened());
  EXPECT_FALSE(P->Definition().Compiled());
  EXPECT_FALSE(W.Holds(*P, lsSharedLocked)) << "a routine manager never stays open unused";
  EXPECT_EQ(W.Database.Evaluation.Released, std::vector<TKVRExprToken*>{Body});
  EXPECT_TRUE(W.Database.Evaluation.Installed.empty());
}

TEST(RoutineManagers, ARoutineThatDoesNotCompileIsNotOpened) {
  TRoutineWorld W;
  // SET without a target makes the body fail to compile, so Open throws partway and must undo the
  // manager, the lock and the switch of user.
  std::unique_ptr<TKVRProcedure> P = W.Procedure(u"PROCEDURE P ()\r\nBEGIN\r\nSET;\r\nEND");
  EXPECT_THROW(W.List->Open(P.get(), ltShared), EKVRException);
  EXPECT_EQ(P->ManagerHandle(), 0) << "the unused manager left the list";
  EXPECT_FALSE(W.Holds(*P, lsSharedLocked));
  EXPECT_EQ(W.Database.Effective, W.Caller);
  EXPECT_TRUE(W.Database.Users.empty());
}

TEST(RoutineManagers, AnExternalRoutineHoldsItsModuleWhileOpen) {
  for (bool CloseFails : {false, true}) {
    SCOPED_TRACE(CloseFails ? "the module cannot be closed" : "the module closes");
    TRoutineWorld W;
    // Steering is tied to the same library path as the module, which lets the test count its open
    // handles and make a chosen call fail.
    TSteering Steering(LibraryPath(AnsiLibrary));
    TKVRModule* Module = AddModule(W.Config, u"Ext", LibraryPath(AnsiLibrary));
    std::unique_ptr<TKVRProcedure> P = W.Procedure(u"PROCEDURE P ()\r\nEXTERNAL NAME Ext", Module);
    TKVRSchemaObjectManager* Manager = W.List->Open(P.get(), ltShared);
    EXPECT_EQ(Steering.OpenHandles(), 1);
    EXPECT_NE(P->ModuleHandle(), 0u);
    EXPECT_TRUE(W.Database.Evaluation.Prepared.empty()) << "an external routine has no body to prepare";
    // Set only after the open has succeeded, so the failure hits the close and nothing before it.
    if (CloseFails) Steering.SetText("fail", "CloseKVRModule");
    EXPECT_NO_THROW(Manager->Close(false, true, true));
    EXPECT_EQ(P->ModuleHandle(), 0u);
    EXPECT_FALSE(P->Definition().Compiled()) << "decompiled even after a failed module close";
    EXPECT_FALSE(Manager->Opened());
    EXPECT_FALSE(W.Holds(*P, lsSharedLocked));
    if (CloseFails) {
      ASSERT_EQ(W.Database.Logged.size(), 1u);
      EXPECT_EQ(W.Database.Logged[0].substr(0, 2), "0:");
      EXPECT_NE(W.Database.Logged[0].find("CloseKVRModule"), std::string::npos) << W.Database.Logged[0];
    } else {
      EXPECT_TRUE(W.Database.Logged.empty());
      // The handle count is checked only in the round where the module's close can succeed.
      EXPECT_EQ(Steering.OpenHandles(), 0);
    }
  }
}

}  // namespace
}  // namespace kvr::test
