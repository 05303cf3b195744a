// Procedures and functions: building from parsed statements, parameter counts, SQL texts, records
// of every version, lock space, names shared between procedures and functions, and the routines a
// body calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrtype.h"
#include "tests/catalog/routine_fixture.h"
#include "tests/catalog/table_fixture.h"

namespace kvr::test {
namespace {

std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

TEST(Routine, ParametersOfEveryKindAreBuiltInOrder) {
  TRoutineFixture F;
  TKVRProcedure* P = F.Procedure(
      u"CREATE PROCEDURE \"P\" (IN a INTEGER, INOUT b VARCHAR(20), OUT c CLOB, d DECIMAL(10,2) DESCRIPTION 'Amount')\r\n"
      u"BEGIN\r\nEND");
  ASSERT_EQ(P->Params().Count(), 4);
  struct TCase {
    const char16_t* Name;
    int32_t Kind, DataType, SubType, Length, Scale;
  };
  // The row for d shows two defaults: a parameter without a mode is an input, and DECIMAL(10,2)
  // keeps its scale of 2 but has a length of 0.
  const TCase Cases[] = {{u"a", ptInput, dtInteger, 0, 0, 0},
                         {u"b", ptInputOutput, dtCharacter, 0, 20, 0},
                         {u"c", ptOutput, dtLargeObject, subCLOB, 0, 0},
                         {u"d", ptInput, dtDecimal, 0, 0, 2}};
  for (int32_t I = 0; I < 4; ++I) {
    const TKVRRoutineParam& Param = *P->Params().GetParam(I);
    SCOPED_TRACE(Narrow(Cases[I].Name));
    EXPECT_EQ(Param.Name(), Cases[I].Name);
    EXPECT_EQ(Param.ParamType(), Cases[I].Kind);
    EXPECT_EQ(Param.DataType(), Cases[I].DataType);
    EXPECT_EQ(Param.SubType(), Cases[I].SubType);
    EXPECT_EQ(Param.Length(), Cases[I].Length);
    EXPECT_EQ(Param.Scale(), Cases[I].Scale);
  }
  EXPECT_EQ(P->Params().GetParam(3)->Description(), u"Amount");
  // The inputs are a, b and d and the outputs are b and c, so the INOUT parameter is in both
  // counts.
  EXPECT_EQ(P->NumInputParams(), 3);
  EXPECT_EQ(P->NumOutputParams(), 2);
  // A procedure also has a result parameter object; its kind stays unknown because nothing is
  // returned.
  EXPECT_EQ(P->ResultParam().ParamType(), ptUnknown);
  EXPECT_EQ(P->ImplementationType(), KVRRoutineSQL);
}

TEST(Routine, InOutAndOutCountBothWays) {
  TRoutineFixture F;
  TKVRProcedure* P = F.Procedure(u"CREATE PROCEDURE P (IN a INTEGER, INOUT b INTEGER, OUT c INTEGER) BEGIN END");
  // a and b make two inputs, b and c two outputs: the counts add up to 4 for three parameters.
  EXPECT_EQ(P->NumInputParams(), 2);
  EXPECT_EQ(P->NumOutputParams(), 2);
}

TEST(Routine, CreateTextsHaveTheResultAndVersionLines) {
  TRoutineFixture F;
  TKVRFunction* Fn = F.Function(
      u"CREATE FUNCTION \"Fn\" (IN \"x\" INTEGER, IN \"s\" VARCHAR(10)) RETURNS VARCHAR(30)\r\n"
      u"BEGIN\r\nRETURN s;\r\nEND");
  // The source names no collation and no version. The text made from it writes both out, with ANSI
  // for collation 0 and 1.00 for the version.
  EXPECT_EQ(Narrow(Fn->GetCreateSQL(false, false, false)),
            "CREATE FUNCTION \"Fn\" (IN \"x\" INTEGER, IN \"s\" VARCHAR(10) COLLATE \"ANSI\")\r\n"
            "RETURNS VARCHAR(30) COLLATE \"ANSI\"\r\n"
            "BEGIN\r\nRETURN s;\r\nEND\r\n"
            "VERSION 1.00");
  TKVRProcedure* P = F.Procedure(u"CREATE PROCEDURE \"P\" () BEGIN END");
  // The line break at the end is trimmed and the quote is doubled in the SQL text.
  P->SetDescription(u"It's done\r\n");
  // A raw currency value counts ten-thousandths, so 25000 is version 2.50.
  P->SetUserVersion(Currency::FromRaw(25000));
  P->SetAttributes(u"a=1");
  EXPECT_EQ(Narrow(P->GetCreateSQL(false, false, false)),
            "CREATE PROCEDURE \"P\" ()\r\nBEGIN END\r\nDESCRIPTION 'It''s done'\r\nVERSION 2.50\r\nATTRIBUTES 'a=1'");
  EXPECT_EQ(Fn->GetDropSQL(false, false), u"DROP FUNCTION \"Fn\"");
  EXPECT_EQ(P->GetDropSQL(false, false), u"DROP PROCEDURE \"P\"");
}

TEST(Routine, ParameterTexts) {
  TRoutineFixture F;
  struct TCase {
    int32_t Kind, DataType, SubType, Length, Collation;
    const char16_t* Description;
    const char* Expected;
  };
  // A collation is written for text types only: 0 gives ANSI and 1031 gives DEU, while INTEGER and
  // BLOB have none. A result is written as RETURNS with its type and without the name p. The blank
  // after "Note" is trimmed.
  const TCase Cases[] = {
      {ptInput, dtInteger, 0, 0, 0, u"", "IN \"p\" INTEGER"},
      {ptOutput, dtLargeObject, subCLOB, 0, 1031, u"", "OUT \"p\" CLOB COLLATE \"DEU\""},
      {ptInputOutput, dtCharacter, 0, 5, 0, u"Note ", "INOUT \"p\" VARCHAR(5) COLLATE \"ANSI\" DESCRIPTION 'Note'"},
      {ptResult, dtBoolean, 0, 0, 0, u"", "RETURNS BOOLEAN"},
      {ptInput, dtLargeObject, 0, 0, 0, u"", "IN \"p\" BLOB"},
  };
  for (const TCase& Case : Cases) {
    // A new parameter for each row keeps the settings of one case out of the next.
    TKVRRoutineParam Param(&F.Config, &F.Catalog);
    Param.SetName(u"p");
    Param.SetParamType(Case.Kind);
    // The type is set before length and collation, because a change of type can reset them to 0,
    // as DataTypeRulesApplyToParameters shows.
    Param.SetDataType(Case.DataType);
    Param.SetSubType(Case.SubType);
    Param.SetLength(Case.Length);
    Param.SetCollation(Case.Collation);
    Param.SetDescription(Case.Description);
    EXPECT_EQ(Narrow(Param.GetCreateSQL(false, false, false)), Case.Expected);
  }
}

TEST(Routine, DataTypeRulesApplyToParameters) {
  TRoutineFixture F;
  TKVRRoutineParam Param(&F.Config, &F.Catalog);
  Param.SetDataType(dtCharacter);
  Param.SetLength(20);
  Param.SetCollation(1031);
  EXPECT_EQ(Param.Size(), 22);  // the 2-byte length prefix of a variable text
  // Changing to a type without length or collation clears the values held so far.
  Param.SetDataType(dtInteger);
  EXPECT_EQ(Param.Length(), 0);
  EXPECT_EQ(Param.Collation(), 0);
  // An INTEGER takes no scale, so the value is dropped without an error.
  Param.SetScale(2);
  EXPECT_EQ(Param.Scale(), 0);
  Param.SetDataType(dtDecimal);
  // A scale that is too large gives 0; it is not cut down to the largest one allowed.
  Param.SetScale(9);
  EXPECT_EQ(Param.Scale(), 0);
  EXPECT_EQ(Param.DataTypeName(), u"Decimal");
}

TEST(Routine, LockSpace) {
  struct TCase {
    int32_t Slot;
    TKVRLockType Type;
    int32_t Offset, Range, Index;
  };
  // A slot covers 4096 positions, so the offset is 33570817 + (slot - 1) * 4096. Slot 4096 gives
  // 33570817 + 4095 * 4096 = 50343937. The index is 12290 + slot, from 12291 to 16386. Shared and
  // exclusive locks of a slot use the same space; the read, write and transaction types have none
  // here and give 0, 0 and -1.
  const TCase Cases[] = {
      {1, ltShared, 33570817, 4096, 12291},       {1, ltExclusive, 33570817, 4096, 12291},
      {4096, ltShared, 50343937, 4096, 16386},    {4096, ltExclusive, 50343937, 4096, 16386},
      {1, ltRead, 0, 0, -1},                      {1, ltWrite, 0, 0, -1},
      {4096, ltTransaction, 0, 0, -1},
  };
  TRoutineFixture F;
  // The function is in no list, so its slot is whatever the loop sets.
  TKVRFunction Fn(&F.Config, nullptr, &F.Catalog);
  for (const TCase& Case : Cases) {
    Fn.SetLockSlot(Case.Slot);
    EXPECT_EQ(Fn.GetLockSpaceOffset(Case.Type), Case.Offset) << Case.Slot << " " << int(Case.Type);
    EXPECT_EQ(Fn.GetLockSpaceRange(Case.Type), Case.Range);
    EXPECT_EQ(Fn.GetLockIndex(Case.Type), Case.Index);
  }
}

TEST(Routine, ProceduresAndFunctionsShareTheirNames) {
  TRoutineFixture F;
  F.Function(u"CREATE FUNCTION Total () RETURNS INTEGER BEGIN RETURN 1; END");
  F.Procedure(u"CREATE PROCEDURE Run () BEGIN END");
  struct TCase {
    bool AsProcedure;
    const char16_t* Name;
    const char* Message;
  };
  // The first two rows meet a name held by the other kind, the last two one of their own kind.
  // Names match without regard to case, and the message quotes the stored spelling: TOTAL is
  // reported as Total.
  const TCase Cases[] = {
      {true, u"TOTAL", "The function Total already exists in the schema Default"},
      {false, u"run", "The procedure Run already exists in the schema Default"},
      {true, u"Run", "The procedure Run already exists in the schema Default"},
      {false, u"Total", "The function Total already exists in the schema Default"},
  };
  for (const TCase& Case : Cases) {
    // The two lists are of different classes, so the cast gives both branches of the conditional
    // the common base type.
    TKVRPrivilegedCatalogObjects& List = Case.AsProcedure ? static_cast<TKVRPrivilegedCatalogObjects&>(F.Schema().Procedures)
                                                          : F.Schema().Functions;
    // Add is expected to fail, so ownership stays with Made and the refused object is deleted at
    // the end of the round.
    std::unique_ptr<TKVRPrivilegedConfigObject> Made(List.GetNewObject(nullptr));
    Made->SetName(Case.Name);
    int32_t Code = 0;
    EXPECT_EQ(Narrow(ErrorOf([&] { List.Add(Made.get()); }, &Code)), Case.Message);
    EXPECT_EQ(Code, KVR_ERROR_ALREADY_EXISTS);
    // Add left through an error, yet the flag must be down again in both lists, the one asked and
    // the other kind's.
    EXPECT_FALSE(F.Schema().Procedures.CheckingDuplicates());
    EXPECT_FALSE(F.Schema().Functions.CheckingDuplicates());
  }
  EXPECT_EQ(F.Schema().Procedures.Count(), 1);
  EXPECT_EQ(F.Schema().Functions.Count(), 1);
  // The Routines list shows procedures and functions together.
  ASSERT_EQ(F.Schema().Routines.Count(), 2);

  // A rename may not take the other kind's name either; its own name in another case is free.
  TKVRConfigObject* Run = F.Schema().Procedures.Objects(0);
  TKVRConfigObject* Total = F.Schema().Functions.Objects(0);
  int32_t Code = 0;
  EXPECT_EQ(Narrow(ErrorOf([&] { F.Schema().Procedures.CheckRename(Run, u"total"); }, &Code)),
            "The function Total already exists in the schema Default");
  EXPECT_EQ(Code, KVR_ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Narrow(ErrorOf([&] { F.Schema().Functions.CheckRename(Total, u"RUN"); })),
            "The procedure Run already exists in the schema Default");
  // ErrorOf gives "(none)" when nothing was raised: Run finds just itself under the name RUN,
  // which is no duplicate.
  EXPECT_EQ(Narrow(ErrorOf([&] { F.Schema().Procedures.CheckRename(Run, u"RUN"); })), "(none)");
  EXPECT_FALSE(F.Schema().Procedures.CheckingDuplicates());
  EXPECT_FALSE(F.Schema().Functions.CheckingDuplicates());
}

TEST(Routine, RecordRoundTripAndParameterBytes) {
  TRoutineFixture F;
  TKVRFunction* Fn = F.Function(u"CREATE FUNCTION Fn (IN a INTEGER) RETURNS INTEGER BEGIN RETURN a; END");
  // The security type is given a value of its own so that the copy can be seen to take it from the
  // record.
  Fn->SetSecurityType(3);
  TKVRMemoryStream Stream(csAnsi);
  Fn->Save(Stream, false);
  TKVRFunction Copy(&F.Config, nullptr, &F.Catalog);
  Stream.SetPosition(0);
  Copy.Load(Stream);
  // Ending exactly at the size shows that Load read the fields Save wrote, no more and no fewer.
  EXPECT_EQ(Stream.Position(), Stream.Size());
  EXPECT_TRUE(Copy.Compare(*Fn, true));
  EXPECT_EQ(Copy.LockSlot(), Fn->LockSlot());
  EXPECT_EQ(Copy.SecurityType(), 3);
  EXPECT_EQ(Copy.Definition().Expression(), Fn->Definition().Expression());
  // Saving the copy again must give the same bytes, which also covers fields that Compare might
  // pass over.
  EXPECT_EQ(SavedHex(Copy), HexDump(Stream));

  // A parameter: base record, then its seven Integers.
  const TKVRRoutineParam& A = *Fn->Params().GetParam(0);
  EXPECT_EQ(SavedHex(const_cast<TKVRRoutineParam&>(A)),
            HexInt(A.ID()) + " 01 00 00 00 61 00 00 00 00 00 00 " + HexInt(ptInput) + " " + HexInt(dtInteger) +
                " 00 00 00 00 00 00 00 00 " + HexInt(4) + " 00 00 00 00 00 00 00 00");
}

TEST(Routine, OlderRecordsTakeTheCatalogVersionAndKeepTheLockSlot) {
  TRoutineFixture F;
  TKVRProcedure* P = F.Procedure(u"CREATE PROCEDURE P (IN a INTEGER) BEGIN END");
  // Slot 77 is not the one a first routine gets, so finding it in Old proves that it came from the
  // record.
  P->SetLockSlot(77);
  // The record is read in the form of the catalog's version, so the version is lowered before
  // Load.
  F.Catalog.SetVersion(VersionOf(203));
  TKVRProcedure Old(&F.Config, nullptr, &F.Catalog);
  // The form of 2.03: no attributes and no user version after the privileged record, no routine
  // version before the lock slot.
  TKVRMemoryStream Stream(csAnsi);
  // The qualified call writes the base object's part alone. The rest is written by hand in the
  // order of the older form, because the procedure's own Save would use the present one.
  P->TKVRConfigObject::Save(Stream, false);
  Stream.WriteString(P->OwnerName());
  P->Privileges().Save(Stream, false);
  Stream.WriteInteger(0);
  Stream.WriteInteger(0);
  Stream.WriteString(P->Definition().Expression());
  Stream.WriteString(u"");
  P->Params().Save(Stream, false);
  P->ResultParam().Save(Stream, false);
  Stream.WriteInteger(77);
  Stream.SetPosition(0);
  Old.Load(Stream);
  // A reader that expected the newer fields would not stop exactly at the end of this record.
  EXPECT_EQ(Stream.Position(), Stream.Size());
  // The record holds no routine version, so the one of the catalog is taken.
  EXPECT_EQ(Old.RoutineVersion(), VersionOf(203));
  EXPECT_EQ(Old.LockSlot(), 77);
  EXPECT_EQ(Old.Params().Count(), 1);
}

TEST(Routine, BodiesCompareFromBegin) {
  TRoutineFixture F;
  TKVRProcedure A(&F.Config, nullptr, &F.Catalog), B(&F.Config, nullptr, &F.Catalog);
  A.SetName(u"P");
  B.SetName(u"P");
  A.Definition().SetExpression(u"PROCEDURE \"P\" ()\r\nBEGIN\r\n  SET x = 1;\r\nEND");
  // Quotes and spacing in the header, the case of "begin" and the blanks and line break after END
  // all differ from A, and still the two compare as equal.
  B.Definition().SetExpression(u"PROCEDURE   P(  )   begin\r\n  SET x = 1;\r\nEND  \r\n");
  EXPECT_TRUE(A.Compare(B, false));
  // Here the statement inside the body differs, 2 against 1, and that counts.
  B.Definition().SetExpression(u"PROCEDURE P() BEGIN\r\n  SET x = 2;\r\nEND");
  EXPECT_FALSE(A.Compare(B, false));
  // A comment naming begin before the body is not its start.
  A.Definition().SetExpression(u"PROCEDURE P() /* beginning */ BEGIN END");
  EXPECT_EQ(A.GetRoutineBody(), u"BEGIN END");
}

TEST(Routine, AlterTextsNameWhatDiffers) {
  TRoutineFixture F;
  TKVRProcedure* Current = F.Procedure(u"CREATE PROCEDURE P (IN a INTEGER) BEGIN END");
  TKVRProcedure Wanted(&F.Config, nullptr, &F.Catalog);
  Wanted.Assign(*Current, false);
  // Two equal definitions give an empty text, so no statement is needed.
  Current->PrepareAlterSQL(dkChanged, Wanted);
  EXPECT_EQ(Current->GetAlterSQL(), u"");
  Wanted.SetUserVersion(Currency::FromRaw(11000));
  Wanted.SetDescription(u"New");
  Current->PrepareAlterSQL(dkChanged, Wanted);
  // The text is asked of Current but takes description and version from Wanted. It states the
  // whole definition again, including the unchanged parameters and body.
  EXPECT_EQ(Narrow(Current->GetAlterSQL()),
            "ALTER PROCEDURE \"P\" (IN \"a\" INTEGER)\r\nBEGIN END\r\nDESCRIPTION 'New'\r\nVERSION 1.10");
  Current->PrepareAlterSQL(dkDropped, Wanted);
  EXPECT_EQ(Current->GetAlterSQL(), u"DROP PROCEDURE \"P\"");
  // For a new object the text is the CREATE statement of Current itself; Wanted's description and
  // version do not appear.
  Current->PrepareAlterSQL(dkNew, Wanted);
  EXPECT_EQ(Current->GetAlterSQL(), Current->GetCreateSQL(false, false, false));
}

TEST(Routine, BodiesRecordTheRoutinesTheyCall) {
  TRoutineFixture F;
  TKVRFunction* Twice = F.Function(u"CREATE FUNCTION Twice (IN a INTEGER) RETURNS INTEGER BEGIN RETURN a * 2; END");
  TKVRFunction* Self =
      F.Function(u"CREATE FUNCTION Fact (IN n INTEGER) RETURNS INTEGER BEGIN IF n < 2 THEN RETURN 1; END IF; "
                 u"RETURN n * Fact(n - 1); END");
  TKVRProcedure* Log = F.Procedure(u"CREATE PROCEDURE Log () BEGIN END");
  // Twice is called inside its own argument and Log is called twice, to show that a routine is
  // recorded once however often it is called. UPPER is built in and is not recorded.
  TKVRProcedure* P = F.Procedure(
      u"CREATE PROCEDURE P () BEGIN DECLARE x INTEGER; DECLARE s VARCHAR(5); SET s = UPPER('a'); "
      u"SET x = Twice(Twice(1)); CALL Log(); CALL Log(); END");

  P->Compile();
  ASSERT_EQ(P->ReferencedFunctions().Count(), 1);
  EXPECT_EQ(P->ReferencedFunctions().GetFunction(0), Twice);
  ASSERT_EQ(P->ReferencedProcedures().Count(), 1);
  EXPECT_EQ(P->ReferencedProcedures().GetProcedure(0), Log);
  P->Decompile();
  EXPECT_EQ(P->ReferencedFunctions().Count(), 0);
  EXPECT_EQ(P->ReferencedProcedures().Count(), 0);

  Self->Compile();
  // A recursive call does not make a function depend on itself.
  EXPECT_EQ(Self->ReferencedFunctions().Count(), 0);
  // Renaming a function renames the calls in its own body and in its callers.
  Self->AlterDependency(Self, u"Factorial");
  EXPECT_NE(Self->Definition().Expression().find(u"Factorial(n - 1)"), std::u16string::npos)
      << Narrow(Self->Definition().Expression());
  Log->UpdateDependencies();
  ASSERT_EQ(Log->Dependencies().Count(), 1);
  EXPECT_EQ(Log->Dependencies().Objects(0), P);
}

TEST(Routine, RenamingAFunctionFollowsItsCallers) {
  TRoutineFixture F;
  TKVRFunction* Twice = F.Function(u"CREATE FUNCTION Twice (IN a INTEGER) RETURNS INTEGER BEGIN RETURN a * 2; END");
  TKVRProcedure* P = F.Procedure(u"CREATE PROCEDURE P () BEGIN DECLARE x INTEGER; SET x = Twice(1); END");
  // The callers are collected first; the test then rewrites their texts and renames the function
  // last.
  Twice->UpdateDependencies();
  ASSERT_EQ(Twice->Dependencies().Count(), 1);
  EXPECT_EQ(Twice->Dependencies().Objects(0), P);
  Twice->AlterDependencies(u"Double");
  Twice->SetName(u"Double");
  EXPECT_NE(P->Definition().Expression().find(u"SET x = Double(1)"), std::u16string::npos)
      << Narrow(P->Definition().Expression());
  // The rewritten body is compiled afresh, and Double has to lead to the same function object as
  // Twice did.
  P->Decompile();
  P->Compile();
  ASSERT_EQ(P->ReferencedFunctions().Count(), 1);
  EXPECT_EQ(P->ReferencedFunctions().GetFunction(0), Twice);
}

TEST(Routine, TriggersAndCheckConstraintsRecordTheRoutinesTheyCall) {
  TRoutineFixture F;
  TKVRFunction* Twice = F.Function(u"CREATE FUNCTION Twice (IN a INTEGER) RETURNS INTEGER BEGIN RETURN a * 2; END");
  TKVRProcedure* Log = F.Procedure(u"CREATE PROCEDURE Log () BEGIN END");
  TKVRBaseTable* T = F.AddTable();

  auto* Tr = static_cast<TKVRTrigger*>(T->Triggers().GetNewObject());
  Tr->SetName(u"Tr");
  Tr->SetActionTime(tatBefore);
  Tr->SetActionType(tatInsert);
  // ABS is built in, so the expected references are Twice and Log alone.
  Tr->Definition().SetExpression(
      u"TRIGGER \"Tr\"\r\nBEGIN\r\nSET NewRow.x = Twice(NewRow.x) + ABS(1);\r\nCALL Log();\r\nEND");
  T->Triggers().Add(Tr);

  std::unique_ptr<TKVRConstraint> Check(static_cast<TKVRConstraint*>(T->Constraints().GetNewObject()));
  Check->SetName(u"C");
  Check->SetConstraintType(ctCheck);
  Check->CheckExpr()->SetExpression(u"Twice(x) < 100");
  // The plain pointer is taken before release() empties Check and hands the constraint to the
  // table.
  TKVRConstraint* C = Check.get();
  T->Constraints().Add(Check.release());

  Tr->Compile();
  ASSERT_EQ(Tr->ReferencedFunctions().Count(), 1);
  EXPECT_EQ(Tr->ReferencedFunctions().GetFunction(0), Twice);
  ASSERT_EQ(Tr->ReferencedProcedures().Count(), 1);
  EXPECT_EQ(Tr->ReferencedProcedures().GetProcedure(0), Log);
  C->Compile();
  // A constraint holds its function list through a pointer, so it is checked for null before use.
  ASSERT_NE(C->ReferencedCheckFunctions(), nullptr);
  ASSERT_EQ(C->ReferencedCheckFunctions()->Count(), 1);
  EXPECT_EQ(C->ReferencedCheckFunctions()->GetFunction(0), Twice);

  Log->UpdateDependencies();
  ASSERT_EQ(Log->Dependencies().Count(), 1);
  EXPECT_EQ(Log->Dependencies().Objects(0), Tr);
  // The trigger is the dependent object, and its parent for dependencies is the table it belongs
  // to.
  EXPECT_EQ(Tr->GetDependencyParentObject(), T);
  Twice->UpdateDependencies();
  // Twice is called from the trigger and from the check expression, which makes two dependents of
  // different kinds.
  ASSERT_EQ(Twice->Dependencies().Count(), 2);
  EXPECT_TRUE(Twice->DependencyExists(Tr, false));
  EXPECT_TRUE(Twice->DependencyExists(C, false));

  Twice->AlterDependencies(u"Double");
  Twice->SetName(u"Double");
  EXPECT_NE(Tr->Definition().Expression().find(u"Double(NewRow.x)"), std::u16string::npos)
      << Narrow(Tr->Definition().Expression());
  // The check expression is rewritten in the same pass as the trigger body.
  EXPECT_EQ(C->CheckExpr()->Expression(), u"Double(x) < 100");
  Tr->Decompile();
  EXPECT_EQ(Tr->ReferencedFunctions().Count(), 0);
  EXPECT_EQ(Tr->ReferencedProcedures().Count(), 0);
}

TEST(Routine, ModulesOfExternalRoutines) {
  TRoutineFixture F;
  int32_t Code = 0;
  const std::u16string Error = ErrorOf(
      [&] { F.Procedure(u"CREATE PROCEDURE Ext (IN a INTEGER) EXTERNAL NAME Missing"); }, &Code);
  // The module is looked up while the routine is built, so a wrong name fails at once and the
  // procedure is not added.
  EXPECT_EQ(Code, KVR_ERROR_DOES_NOT_EXIST) << Narrow(Error);
  EXPECT_EQ(F.Schema().Procedures.Count(), 0);

  // An SQL routine has no module to open.
  TKVRProcedure* P = F.Procedure(u"CREATE PROCEDURE P () BEGIN END");
  P->OpenModule();
  EXPECT_EQ(P->ModuleHandle(), 0u);
  P->CloseModule();
}

TEST(Routine, RoutinesSortByLockSlotAndHoldAtMostTheSlots) {
  TRoutineFixture F;
  TKVRProcedure* A = F.Procedure(u"CREATE PROCEDURE A () BEGIN END");
  TKVRFunction* B = F.Function(u"CREATE FUNCTION B () RETURNS INTEGER BEGIN RETURN 1; END");
  // Both kinds draw their slots from one sequence: the procedure gets 1 and the function 2.
  EXPECT_EQ(A->LockSlot(), 1);
  EXPECT_EQ(B->LockSlot(), 2);
  // Slot 9 puts A behind B, so the order after sorting differs from the order of creation.
  A->SetLockSlot(9);
  F.Schema().Routines.SortByLockSlot();
  EXPECT_EQ(F.Schema().Routines.GetRoutine(0), B);
  EXPECT_EQ(F.Schema().Routines.GetRoutine(1), A);
  EXPECT_EQ(F.Schema().Routines.GetMaxCount(), 4096);
  // The list merely refers to the routines; the schema's Procedures and Functions lists hold them
  // as well.
  EXPECT_FALSE(F.Schema().Routines.OwnsObjects());
}

TEST(Routine, PrivilegesAreExecuteOnly) {
  TRoutineFixture F;
  TKVRProcedure* P = F.Procedure(u"CREATE PROCEDURE P () BEGIN END");
  TKVRAuthorization* Public = static_cast<TKVRAuthorization*>(F.Config.Roles().FindByName(u"Public", true));
  // Privileges from building are cleared so that the count below comes from the two grants.
  P->Privileges().Clear();
  P->GrantAllPrivileges(nullptr, Public);
  P->GrantRestrictedPrivileges(nullptr, Public);
  // For a routine both grants come down to the same execute privilege, and it is held once.
  ASSERT_EQ(P->Privileges().Count(), 1);
  EXPECT_EQ(P->Privileges().GetPrivilege(0)->Number(), prExecute);
}

}  // namespace
}  // namespace kvr::test
