/*
 * Drives the in-memory TClientDataSet through its two ways of getting rows: copied from another
 * data set by a provider, or created empty from field definitions and filled by hand. TProviderRig
 * and OpenCopyOf build the first kind, tying client and provider together by name under one owner;
 * their rows start as unchanged. MakeMembers builds the second from the Members table, where the
 * rows count as inserts. From there the tests follow edits, undo, old and new values, searching
 * and filtering, mostly comparing the visible IDs in order. Refusals are caught with
 * CatchDatabaseError and compared by message, often followed by a check that the former state
 * still stands.
 */
#include "platform/data/dbclientdataset.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/component/cmpregistry.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbfilter.h"
#include "platform/data/dbprovider.h"
#include "platform/rtl/rtlbcd.h"
#include "platform/rtl/rtlutf.h"
#include "tests/platform/data/db_test_dataset.h"
#include "tests/platform/data/db_test_support.h"

namespace kvr {
namespace {

// Every column family the slots know, BLOB and memo included.
struct TColumn {
  const char16_t* Name;
  TFieldType Type;
  int32_t Size;
};
const TColumn Families[] = {
    {u"ID", ftInteger, 0},      {u"Big", ftLargeint, 0},   {u"Small", ftSmallint, 0}, {u"Name", ftString, 12},
    {u"Wide", ftWideString, 8}, {u"Flag", ftBoolean, 0},   {u"Ratio", ftFloat, 0},    {u"Price", ftBCD, 2},
    {u"Day", ftDate, 0},        {u"Moment", ftDateTime, 0}, {u"Raw", ftVarBytes, 6},  {u"Picture", ftBlob, 0},
    {u"Notes", ftMemo, 0}};

// One source row: the values by column, Null for NULL.
using TSourceRow = std::vector<Variant>;

// The first row has ordinary values, the second is NULL in everything but its ID, and the third
// holds edges such as an empty string, 32767 and an empty byte array. 2^40 does not fit in 32
// bits, and the zeros inside the byte values would show a copy that stops at a zero.
std::vector<TSourceRow> SourceRows() {
  const Variant N = Variant::Null();
  return {
      {Variant::FromInteger(1), Variant::FromInt64(int64_t{1} << 40), Variant::FromSmallInt(-7),
       Variant::FromUString(u"Akosua \u00e9"), Variant::FromUString(u"\u0416\u4e2d"), Variant::FromBoolean(true),
       Variant::FromDouble(0.125), Variant::FromCurrency(Currency::FromRaw(123400)), Variant::FromDate(45000),
       Variant::FromDate(45000.5), Variant::FromBytes({0, 1, 255}), Variant::FromBytes({9, 0, 8, 0, 7}),
       Variant::FromUString(u"line one\r\nline two")},
      {Variant::FromInteger(2), N, N, N, N, N, N, N, N, N, N, N, N},
      {Variant::FromInteger(3), Variant::FromInt64(-5), Variant::FromSmallInt(32767), Variant::FromUString(u""),
       Variant::FromUString(u"x"), Variant::FromBoolean(false), Variant::FromDouble(-1e300),
       Variant::FromCurrency(Currency::FromRaw(-10000)), Variant::FromDate(1), Variant::FromDate(0.25),
       Variant::FromBytes({}), Variant::FromBytes({1}), Variant::FromUString(u"m")},
  };
}

// A client data set of Owner opened on a copy of Source through a provider "P" of Owner.
TClientDataSet* OpenCopyOf(TComponent& Owner, TDataSet& Source) {
  // Provider and client are made for Owner, so the caller gets a raw pointer and has to keep both
  // Owner and Source alive while using it.
  auto* Provider = Make<TDataSetProvider>(&Owner);
  Provider->SetName(u"P");
  Provider->SetDataSet(&Source);
  auto* C = Make<TClientDataSet>(&Owner);
  C->SetProviderName(u"P");
  C->Open();
  return C;
}

// An owner holding a source of every family, its provider "Provider" and a client data set over it.
struct TProviderRig {
  // Columns come before Open, and Open before the rows, as Append needs an open set. The client is
  // left closed so that a test can first change the source or the provider.
  TProviderRig() {
    Source = Make<TTestDataSet>(&Owner);
    for (const TColumn& C : Families) Source->AddColumn(C.Name, C.Type, C.Size);
    Source->Open();
    for (const TSourceRow& Row : SourceRows()) {
      Source->Append();
      for (size_t I = 0; I < Row.size(); ++I) Source->Fields(static_cast<int32_t>(I))->SetValue(Row[I]);
      Source->Post();
    }
    Provider = Make<TDataSetProvider>(&Owner);
    Provider->SetName(u"Provider");
    Provider->SetDataSet(Source);
    Client = Make<TClientDataSet>(&Owner);
    Client->SetProviderName(u"Provider");
  }
  // Owner holds the components; the pointers below just refer to them and are valid as long as the
  // rig lives.
  TComponent Owner{nullptr};
  TTestDataSet* Source = nullptr;
  TDataSetProvider* Provider = nullptr;
  TClientDataSet* Client = nullptr;
};

TEST(ClientDataSetProviderTest, CopiesEveryFamilyWithoutMovingTheSource) {
  TProviderRig R;
  // Leaves the source on its second row, so that a copy which rewinds it or runs it to the end
  // would be noticed.
  R.Source->First();
  R.Source->Next();
  // The copy must not pass the source's scroll rules, nor leave it elsewhere.
  int32_t Scrolls = 0;
  R.Source->AfterScroll = [&](TDataSet&) { ++Scrolls; };
  R.Source->BeforeScroll = [&](TDataSet&) { ++Scrolls; };
  // These two flags belong to the source. The client's definitions must come out without them, or
  // its copy could not be edited freely.
  R.Source->FieldDefs().Items(0)->SetRequired(true);
  R.Source->FieldDefs().Items(0)->SetReadOnly(true);

  R.Client->Open();

  EXPECT_EQ(Scrolls, 0);
  EXPECT_EQ(Id(*R.Source), 2);
  EXPECT_EQ(R.Source->State(), dsBrowse);
  // Stops the test on a mismatch, because the loop below uses the field number as an index into
  // Families.
  ASSERT_EQ(R.Client->FieldCount(), static_cast<int32_t>(std::size(Families)));
  for (int32_t I = 0; I < R.Client->FieldCount(); ++I) {
    const TFieldDef& Def = *R.Client->FieldDefs().Items(I);
    EXPECT_EQ(Def.Name(), Families[I].Name);
    EXPECT_EQ(Def.DataType(), Families[I].Type);
    EXPECT_EQ(Def.Size(), Families[I].Size);
    EXPECT_FALSE(Def.Required());
    EXPECT_FALSE(Def.ReadOnly());
    EXPECT_FALSE(R.Client->Fields(I)->ReadOnly());
  }
  const std::vector<TSourceRow> Expected = SourceRows();
  ASSERT_EQ(R.Client->RecordCount(), 3);
  int32_t RowNo = 0;
  for (R.Client->First(); !R.Client->Eof(); R.Client->Next(), ++RowNo) {
    for (int32_t I = 0; I < R.Client->FieldCount(); ++I) {
      SCOPED_TRACE(Utf16ToUtf8(Families[I].Name) + " row " + std::to_string(RowNo));
      const Variant& Want = Expected[RowNo][I];
      TField& F = *R.Client->Fields(I);
      // An empty BLOB reads as NULL, as in the source.
      if (Want.IsArray() && Want.Bytes().empty() && IsBlobFieldType(F.DataType())) {
        EXPECT_TRUE(F.IsNull());
        continue;
      }
      // The empty Raw value of the third row gets here, as it is no BLOB, and has to come back as
      // empty bytes.
      EXPECT_EQ(F.Value(), Want);
      // The raw number is compared too, so that an amount has to match to its last digit.
      if (Want.VarType() == vtCurrency) {
        EXPECT_EQ(F.AsCurrency().Raw(), Want.CurrencyValue().Raw());
      }
    }
  }
  EXPECT_EQ(RowNo, 3);
}

TEST(ClientDataSetProviderTest, OpensAClosedSourceAndHonoursItsFilter) {
  TProviderRig R;
  // Filter and flag are set while the source is closed. Opening the client opens the source, which
  // stays open, and the copy takes the rows that pass: 1 and 3.
  R.Source->Close();
  R.Source->OnFilterRecord = [](TDataSet& D, bool& Accept) { Accept = D.FieldByName(u"ID")->AsInteger() != 2; };
  R.Source->SetFiltered(true);
  R.Client->Open();
  EXPECT_TRUE(R.Source->Active());
  EXPECT_EQ(Ids(*R.Client), (std::vector<int32_t>{1, 3}));
}

TEST(ClientDataSetProviderTest, RefusesASourceInEditAndAMissingProvider) {
  TProviderRig R;
  R.Source->First();
  R.Source->Edit();
  EXPECT_EQ(CatchDatabaseError([&] { R.Client->Open(); }).Message(), SNotBrowsing);
  EXPECT_FALSE(R.Client->Active());
  // Brings the source back to browsing, so that the next refusals come from the provider's name
  // and its missing data set and not from the edit.
  R.Source->Cancel();

  R.Client->SetProviderName(u"Nobody");
  const EDatabaseError E = CatchDatabaseError([&] { R.Client->Open(); });
  EXPECT_EQ(E.Message(), u"Missing data provider 'Nobody'");
  EXPECT_FALSE(R.Client->Active());

  R.Client->SetProviderName(u"Provider");
  R.Provider->SetDataSet(nullptr);
  EXPECT_EQ(CatchDatabaseError([&] { R.Client->Open(); }).Message(), u"Provider 'Provider' has no data set");
}

TEST(ClientDataSetProviderTest, AFreedSourceLeavesTheProvider) {
  auto Source = std::make_unique<TTestDataSet>(nullptr);
  TDataSetProvider Provider(nullptr);
  Provider.SetDataSet(Source.get());
  // The provider does not own its source, so it has to forget the pointer when the source goes, or
  // it would keep one to freed memory.
  Source.reset();
  EXPECT_EQ(Provider.DataSet(), nullptr);
}

TEST(ClientDataSetProviderTest, RefreshRefillsAndDropsChanges) {
  TProviderRig R;
  R.Client->Open();
  R.Client->First();
  // Two changes are left pending before the refresh, an edited first row and a deleted last one,
  // to show that the refill drops both kinds.
  R.Client->Edit();
  R.Client->FieldByName(u"Name")->SetAsString(u"changed");
  R.Client->Post();
  R.Client->Last();
  R.Client->Delete();
  // The source grows meanwhile; the refill shows its rows as they are now.
  R.Source->Append();
  R.Source->FieldByName(u"ID")->SetAsInteger(4);
  R.Source->Post();

  R.Client->Refresh();

  EXPECT_EQ(Ids(*R.Client), (std::vector<int32_t>{1, 2, 3, 4}));
  R.Client->First();
  EXPECT_EQ(R.Client->FieldByName(u"Name")->AsString(), u"Akosua \u00e9");
  // A refilled copy counts as unchanged, so nothing remains that CancelUpdates could undo.
  EXPECT_EQ(R.Client->ChangeCount(), 0);
  EXPECT_EQ(R.Client->FieldCount(), static_cast<int32_t>(std::size(Families)));
}

TEST(ClientDataSetProviderTest, AFailedRefillKeepsTheRows) {
  TProviderRig R;
  R.Client->Open();
  R.Client->Last();
  // The source breaks off partway through the copy. The rows read by then must not replace those
  // in use, and the client has to stay open on its row 3.
  R.Source->FailFetchAtRow = 1;
  EXPECT_EQ(CatchDatabaseError([&] { R.Client->Refresh(); }).Message(), u"Fetch broke");
  EXPECT_TRUE(R.Client->Active());
  EXPECT_EQ(Id(*R.Client), 3);
  EXPECT_EQ(Ids(*R.Client), (std::vector<int32_t>{1, 2, 3}));
  R.Source->FailFetchAtRow = -1;
}

// ---- Without a provider ----

// A client data set of five definitions, created empty and filled with Rows (ID, Name, Farmer, Amount,
// Active); a NULL Name is given as nullptr.
struct TMemberRow {
  int32_t ID;
  const char16_t* Name;
  const char16_t* Farmer;
  double Amount;
  bool Active;
};

// The IDs run from 1 to 7 in the order of appending, and the searches and filters below expect
// them by number. Farmer has one name in three spellings for the case rules, O'Neil and the quoted
// K test quoting, row 3 has no name, and 10.5 occurs twice. Changing a value here changes expected
// results in many tests.
const TMemberRow Members[] = {
    {1, u"Ama", u"Kofi Mensah", 10.5, true},   {2, u"Abena", u"kofi mensah", 0, false},
    {3, nullptr, u"Yaw O'Neil", -3, true},     {4, u"Kwame", u"Esi", 1e6, false},
    {5, u"akua", u"KOFI MENSAH", 2.25, true},  {6, u"Kojo \"K\"", u"Esi", 10.5, true},
    {7, u"Afia", u"Adjoa", 7, false},
};

void AddMemberDefs(TFieldDefs& Defs) {
  Defs.Add(u"ID", ftInteger);
  Defs.Add(u"Name", ftString, 20);
  Defs.Add(u"Farmer", ftWideString, 30);
  Defs.Add(u"Amount", ftFloat);
  Defs.Add(u"Active", ftBoolean);
}

void AppendMembers(TClientDataSet& D) {
  for (const TMemberRow& M : Members) {
    D.Append();
    D.FieldByName(u"ID")->SetAsInteger(M.ID);
    // Leaving the field alone keeps it NULL, which differs from an empty string in filters and
    // searches.
    if (M.Name != nullptr) D.FieldByName(u"Name")->SetAsString(M.Name);
    D.FieldByName(u"Farmer")->SetAsString(M.Farmer);
    D.FieldByName(u"Amount")->SetAsFloat(M.Amount);
    D.FieldByName(u"Active")->SetAsBoolean(M.Active);
    D.Post();
  }
}

// CreateDataSet needs the definitions first and leaves the set open for appending. Since the rows
// are pending inserts, a test that needs unchanged rows has to copy them with OpenCopyOf.
std::unique_ptr<TClientDataSet> MakeMembers() {
  auto D = std::make_unique<TClientDataSet>(nullptr);
  AddMemberDefs(D->FieldDefs());
  D->CreateDataSet();
  AppendMembers(*D);
  return D;
}

TEST(ClientDataSetTest, FiveDefinitionsCreateAnEmptySetThatReopensEmpty) {
  TClientDataSet D(nullptr);
  // Without definitions there is nothing to create, and the refusal leaves the set closed, so the
  // definitions can still be added.
  EXPECT_EQ(CatchDatabaseError([&] { D.CreateDataSet(); }).Message(), SMissingFieldDefs);
  D.FieldDefs().Add(u"ID", ftInteger);
  D.FieldDefs().Add(u"Name", ftString, 40);
  D.FieldDefs().Add(u"Born", ftDate);
  D.FieldDefs().Add(u"Dues", ftCurrency);
  D.FieldDefs().Add(u"Notes", ftMemo);
  D.CreateDataSet();
  EXPECT_TRUE(D.Active());
  EXPECT_TRUE(D.IsEmpty());
  EXPECT_EQ(D.FieldCount(), 5);
  EXPECT_EQ(CatchDatabaseError([&] { D.CreateDataSet(); }).Message(), SDataSetOpen);
  D.Append();
  D.FieldByName(u"ID")->SetAsInteger(1);
  D.FieldByName(u"Notes")->SetAsString(u"kept");
  D.Post();
  EXPECT_EQ(D.RecordCount(), 1);
  EXPECT_EQ(D.FieldByName(u"Notes")->AsString(), u"kept");

  D.Close();
  // Closing drops the rows but keeps the definitions, so a set without a provider opens again with
  // its five fields and no rows.
  D.Open();
  EXPECT_TRUE(D.IsEmpty());
  EXPECT_EQ(D.RecordCount(), 0);
  EXPECT_EQ(D.FieldCount(), 5);

  D.Append();
  D.FieldByName(u"ID")->SetAsInteger(2);
  D.EmptyDataSet();  // the pending insert goes too
  EXPECT_TRUE(D.Active());
  EXPECT_EQ(D.State(), dsBrowse);
  EXPECT_TRUE(D.IsEmpty());
  EXPECT_EQ(D.ChangeCount(), 0);
  D.Close();
  EXPECT_EQ(CatchDatabaseError([&] { D.EmptyDataSet(); }).Message(), SDataSetClosed);
}

TEST(ClientDataSetTest, UpdateStatusFollowsEachChangeAndCancelUpdatesUndoesThem) {
  auto D = MakeMembers();
  D->CancelUpdates();  // the fill itself is a set of inserts: now they are gone
  EXPECT_TRUE(D->IsEmpty());

  // A provider's copy is the unchanged state.
  TComponent Owner(nullptr);
  auto* Source = Make<TClientDataSet>(&Owner);
  AddMemberDefs(Source->FieldDefs());
  Source->CreateDataSet();
  AppendMembers(*Source);
  TClientDataSet* C = OpenCopyOf(Owner, *Source);
  // In the source these rows are pending inserts, but that state is not copied: the client starts
  // with nothing changed.
  EXPECT_EQ(C->UpdateStatus(), usUnmodified);
  EXPECT_EQ(C->ChangeCount(), 0);

  ASSERT_TRUE(C->Locate(u"ID", {Variant::FromInteger(2)}, {}));
  C->Edit();
  C->FieldByName(u"Farmer")->SetAsString(u"Edited");
  C->Post();
  EXPECT_EQ(C->UpdateStatus(), usModified);

  // The new row goes in front of the current one, ID 2, which is why 100 stands between 1 and 2
  // below. It counts as inserted even before Post.
  C->Insert();
  EXPECT_EQ(C->UpdateStatus(), usInserted);
  C->FieldByName(u"ID")->SetAsInteger(100);
  C->Post();
  EXPECT_EQ(C->UpdateStatus(), usInserted);
  EXPECT_EQ(Id(*C), 100);

  ASSERT_TRUE(C->Locate(u"ID", {Variant::FromInteger(5)}, {}));
  C->Delete();
  EXPECT_EQ(Ids(*C), (std::vector<int32_t>{1, 100, 2, 3, 4, 6, 7}));
  // One edited, one inserted and one deleted row.
  EXPECT_EQ(C->ChangeCount(), 3);
  // Deleted rows are hidden, yet kept with their state.
  C->SetStatusFilter({usDeleted});
  EXPECT_EQ(Ids(*C), (std::vector<int32_t>{5}));
  EXPECT_EQ(C->UpdateStatus(), usDeleted);
  // A deleted row can be looked at but not edited.
  EXPECT_FALSE(C->CanModify());
  C->SetStatusFilter({usModified, usInserted});
  // The rows come in their order in the set, not in the order they were changed: 2 was edited
  // before 100 was inserted.
  EXPECT_EQ(Ids(*C), (std::vector<int32_t>{100, 2}));
  // An empty set of states brings back the usual view, so row 3 can be found again.
  C->SetStatusFilter({});

  ASSERT_TRUE(C->Locate(u"ID", {Variant::FromInteger(3)}, {}));
  C->CancelUpdates();
  EXPECT_EQ(Id(*C), 3);  // stays on its row
  EXPECT_EQ(C->ChangeCount(), 0);
  // Undoing takes 100 out, puts 5 back between 4 and 6, and below gives row 2 its old farmer.
  EXPECT_EQ(Ids(*C), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  ASSERT_TRUE(C->Locate(u"ID", {Variant::FromInteger(2)}, {}));
  EXPECT_EQ(C->FieldByName(u"Farmer")->AsString(), u"kofi mensah");
  EXPECT_EQ(C->UpdateStatus(), usUnmodified);
}

TEST(ClientDataSetTest, CancelUpdatesDropsInsertedRows) {
  auto D = MakeMembers();
  D->Last();
  D->CancelUpdates();
  EXPECT_TRUE(D->IsEmpty());
  // With no rows left there is no current record, which RecNo reports as -1.
  EXPECT_EQ(D->RecNo(), -1);
}

TEST(ClientDataSetTest, RefreshWithoutAProviderUndoesChanges) {
  auto D = MakeMembers();
  // With no provider to copy from, Refresh acts as an undo, and the seven rows are all pending
  // inserts.
  D->Refresh();
  EXPECT_TRUE(D->IsEmpty());
}

TEST(ClientDataSetTest, DeltaRowGivesOldAndNewValues) {
  TComponent Owner(nullptr);
  auto* Source = Make<TTestDataSet>(&Owner);
  Source->AddColumn(u"ID", ftInteger);
  Source->AddColumn(u"Name", ftString, 10);
  Source->AddColumn(u"Notes", ftMemo);
  Source->AddIntegerRow(1);
  Source->AddIntegerRow(2);
  Source->Open();
  // Open leaves the source on its first row, so the texts go to ID 1, the row the copy also starts
  // on.
  Source->Edit();
  Source->FieldByName(u"Name")->SetAsString(u"before");
  Source->FieldByName(u"Notes")->SetAsString(u"old text");
  Source->Post();
  TClientDataSet* C = OpenCopyOf(Owner, *Source);
  TField& ID = *C->FieldByName(u"ID");
  TField& Name = *C->FieldByName(u"Name");
  TField& Notes = *C->FieldByName(u"Notes");

  // Unchanged row: every new value is Unassigned, the old values are the values.
  EXPECT_EQ(Name.NewValue().VarType(), vtEmpty);
  EXPECT_EQ(Name.OldValue(), Variant::FromUString(u"before"));

  C->Edit();
  Name.SetAsString(u"after");
  Notes.SetAsString(u"new text");
  // While editing the change is seen already.
  EXPECT_EQ(Name.NewValue(), Variant::FromUString(u"after"));
  C->Post();

  // New is an Unassigned Variant where the field was not changed, as for ID.
  struct TCase {
    TField* Field;
    Variant Old;
    Variant New;
  };
  const TCase Cases[] = {
      {&ID, Variant::FromInteger(1), Variant()},
      {&Name, Variant::FromUString(u"before"), Variant::FromUString(u"after")},
      {&Notes, Variant::FromUString(u"old text"), Variant::FromUString(u"new text")},
  };
  for (const TCase& T : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(T.Field->FieldName()));
    EXPECT_EQ(T.Field->OldValue(), T.Old);
    EXPECT_EQ(T.Field->NewValue(), T.New);
    // The type is checked besides the value, so that a NULL cannot pass for Unassigned, which
    // means unchanged.
    EXPECT_EQ(T.Field->NewValue().VarType(), T.New.VarType());
  }
  // Changing a value back leaves it unchanged again.
  C->Edit();
  Name.SetAsString(u"before");
  C->Post();
  // Whether a field is changed depends on its value and not on having been assigned: Name equals
  // its old text again, while Notes in the same row still differs.
  EXPECT_EQ(Name.NewValue().VarType(), vtEmpty);
  EXPECT_EQ(Notes.NewValue(), Variant::FromUString(u"new text"));

  // An inserted row has no old values; its NULL fields no new ones.
  C->Append();
  ID.SetAsInteger(9);
  C->Post();
  // NULL stands for the missing old value. Name was not set in the new row, so it reports no new
  // value either.
  EXPECT_EQ(ID.OldValue().VarType(), vtNull);
  EXPECT_EQ(ID.NewValue(), Variant::FromInteger(9));
  EXPECT_EQ(Name.NewValue().VarType(), vtEmpty);
}

TEST(ClientDataSetTest, EditInsertAndDeleteKeepOrderAndBlobs) {
  TClientDataSet D(nullptr);
  D.FieldDefs().Add(u"ID", ftInteger);
  D.FieldDefs().Add(u"Data", ftBlob);
  D.CreateDataSet();
  D.Append();
  D.FieldByName(u"ID")->SetAsInteger(1);
  D.FieldByName(u"Data")->SetAsBytes({1, 2, 3});
  D.Post();
  D.Append();
  D.FieldByName(u"ID")->SetAsInteger(3);
  D.Post();
  D.Insert();  // before 3
  D.FieldByName(u"ID")->SetAsInteger(2);
  D.Post();
  EXPECT_EQ(Ids(D), (std::vector<int32_t>{1, 2, 3}));
  D.First();
  EXPECT_EQ(D.FieldByName(u"Data")->AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
  // A cancelled edit leaves the BLOB as it was.
  D.Edit();
  D.FieldByName(u"Data")->SetAsBytes({7});
  // While editing, the field reads the new bytes; the old ones must be kept aside for Cancel.
  EXPECT_EQ(D.FieldByName(u"Data")->AsBytes(), (std::vector<uint8_t>{7}));
  D.Cancel();
  EXPECT_EQ(D.FieldByName(u"Data")->AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
  D.Next();
  // Row 2 got no data of its own, so it must read as NULL and not show the bytes of the row before
  // it.
  EXPECT_TRUE(D.FieldByName(u"Data")->IsNull());
  D.Delete();
  // After a delete the following row is current.
  EXPECT_EQ(Id(D), 3);
  EXPECT_EQ(Ids(D), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(D.RecordCount(), 2);
}

// A set of BLOB fields alone keeps no fixed-size row bytes at all.
TEST(ClientDataSetTest, ASetOfOnlyBlobFieldsKeepsItsRows) {
  TClientDataSet D(nullptr);
  D.FieldDefs().Add(u"Notes", ftMemo);
  D.CreateDataSet();
  for (const char16_t* Text : {u"first", u"second"}) {
    D.Append();
    D.FieldByName(u"Notes")->SetAsString(Text);
    D.Post();
  }
  D.First();
  // With no row bytes the rows cannot be told apart by their place in a buffer, so changing the
  // first must be seen to leave the second alone.
  D.Edit();
  D.FieldByName(u"Notes")->SetAsString(u"changed");
  D.Post();
  D.First();
  EXPECT_EQ(D.FieldByName(u"Notes")->AsString(), u"changed");
  D.Next();
  EXPECT_EQ(D.FieldByName(u"Notes")->AsString(), u"second");
  EXPECT_EQ(D.RecordCount(), 2);
}

TEST(ClientDataSetTest, LocateMovesOnlyWhenItFinds) {
  auto D = MakeMembers();
  D->First();
  std::vector<int32_t> Scrolled;
  // Set after First, so that the list holds the moves made by Locate alone.
  D->AfterScroll = [&](TDataSet& S) { Scrolled.push_back(Id(S)); };

  EXPECT_TRUE(D->Locate(u"ID", {Variant::FromInteger(7)}, {}));
  EXPECT_EQ(Id(*D), 7);
  EXPECT_EQ(Scrolled, (std::vector<int32_t>{7}));

  EXPECT_FALSE(D->Locate(u"ID", {Variant::FromInteger(70)}, {}));
  EXPECT_EQ(Id(*D), 7);
  // A search that finds nothing must not report a scroll either.
  EXPECT_EQ(Scrolled.size(), 1u);

  struct TCase {
    const char16_t* Fields;
    std::vector<Variant> Values;
    TLocateOptions Options;
    int32_t Found;  // 0: none
  };
  // Several fields are separated by semicolons and take one value each: row 4 is also Esi but not
  // active, so 6 is found. Of the two rows with 10.5 the first wins, a number given as text is
  // converted, and a NULL matches row 3. Two values for one field find nothing and raise no error.
  const TCase Cases[] = {
      {u"Name", {Variant::FromUString(u"akua")}, {}, 5},
      {u"Name", {Variant::FromUString(u"AKUA")}, {}, 0},
      {u"Name", {Variant::FromUString(u"AKUA")}, {loCaseInsensitive}, 5},
      {u"Name", {Variant::FromUString(u"Ab")}, {}, 0},
      {u"Name", {Variant::FromUString(u"Ab")}, {loPartialKey}, 2},
      {u"Name", {Variant::FromUString(u"ak")}, {loPartialKey, loCaseInsensitive}, 5},
      {u"Farmer;Active", {Variant::FromUString(u"Esi"), Variant::FromBoolean(true)}, {}, 6},
      {u"Name", {Variant::Null()}, {}, 3},
      {u"Amount", {Variant::FromDouble(10.5)}, {}, 1},
      {u"Amount", {Variant::FromUString(u"2.25")}, {}, 5},
      {u"ID", {Variant::FromInteger(1), Variant::FromInteger(2)}, {}, 0},
  };
  for (const TCase& T : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(T.Fields));
    // Starting from row 1 makes a miss visible, since the set must then still be on ID 1. Where
    // row 1 is itself the answer, the returned flag tells the two apart.
    D->First();
    EXPECT_EQ(D->Locate(T.Fields, T.Values, T.Options), T.Found != 0);
    EXPECT_EQ(Id(*D), T.Found != 0 ? T.Found : 1);
  }
  EXPECT_EQ(CatchDatabaseError([&] { D->Locate(u"Nope", {Variant::FromInteger(1)}, {}); }).Message(),
            u"Field 'Nope' not found");
}

TEST(ClientDataSetTest, RecNoCountsThePassingRows) {
  auto D = MakeMembers();
  D->OnFilterRecord = [](TDataSet& S, bool& Accept) { Accept = S.FieldByName(u"ID")->AsInteger() % 2 == 1; };
  D->SetFiltered(true);
  EXPECT_EQ(D->RecordCount(), 4);
  EXPECT_EQ(Ids(*D), (std::vector<int32_t>{1, 3, 5, 7}));
  ASSERT_TRUE(D->Locate(u"ID", {Variant::FromInteger(5)}, {}));
  // Passing rows are 1, 3, 5 and 7, so ID 5 is the third of them although it is the fifth row of
  // the set.
  EXPECT_EQ(D->RecNo(), 3);
  D->SetRecNo(2);
  EXPECT_EQ(Id(*D), 3);
  // There are just four passing rows, so 9 is out of range and the position stays.
  D->SetRecNo(9);
  EXPECT_EQ(Id(*D), 3);
  // Row 4 exists but does not pass the filter, so a search cannot reach it.
  EXPECT_FALSE(D->Locate(u"ID", {Variant::FromInteger(4)}, {}));
  D->SetFiltered(false);
  EXPECT_EQ(D->RecordCount(), 7);
  D->Last();
  EXPECT_EQ(D->RecNo(), 7);
}

// ---- Filter text ----

struct TFilterCase {
  // Ids lists the rows expected to pass, in their order in the set.
  const char16_t* Text;
  bool CaseInsensitive;
  std::vector<int32_t> Ids;
};

class ClientDataSetFilterTest : public ::testing::TestWithParam<TFilterCase> {};

TEST_P(ClientDataSetFilterTest, ShowsThePassingRows) {
  const TFilterCase& C = GetParam();
  auto D = MakeMembers();
  // Text and options are in place before filtering starts, so the text is read once with the right
  // case rule.
  D->SetFilterText(C.Text);
  if (C.CaseInsensitive) D->SetFilterOptions({foCaseInsensitive});
  D->SetFiltered(true);
  EXPECT_EQ(Ids(*D), C.Ids);
  EXPECT_EQ(D->RecordCount(), static_cast<int32_t>(C.Ids.size()));
}

// Two quotes inside a quoted text stand for one, and field names and keywords ignore case. Without
// the case option texts compare by character, so Name > 'Ak' takes Ama, Kwame, akua and Kojo but
// not Abena or Afia. NOT applies to the whole comparison after it. Name <> 'Ama' leaves out row 3,
// whose name is NULL. A text that is no number, such as 'three', matches no ID and is not an
// error.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ClientDataSetFilterTest,
    ::testing::Values(
        // The membership window's filter on the current farmer, ignoring case.
        TFilterCase{u"Farmer = 'Kofi Mensah'", true, {1, 2, 5}}, TFilterCase{u"Farmer = 'Kofi Mensah'", false, {1}},
        TFilterCase{u"Farmer = 'Yaw O''Neil'", false, {3}}, TFilterCase{u"\"Farmer\" = 'Esi'", false, {4, 6}},
        TFilterCase{u"Name = 'Kojo \"K\"'", false, {6}}, TFilterCase{u"ID <> 4", false, {1, 2, 3, 5, 6, 7}},
        TFilterCase{u"ID < 3", false, {1, 2}}, TFilterCase{u"ID > 5", false, {6, 7}},
        TFilterCase{u"ID <= 2", false, {1, 2}}, TFilterCase{u"ID >= 6", false, {6, 7}},
        TFilterCase{u"Amount = 10.5", false, {1, 6}}, TFilterCase{u"Amount < -2.5", false, {3}},
        TFilterCase{u"Amount >= 1E6", false, {4}}, TFilterCase{u"Amount > +0", false, {1, 4, 5, 6, 7}},
        TFilterCase{u"Name IS NULL", false, {3}}, TFilterCase{u"name is not null and id < 3", false, {1, 2}},
        TFilterCase{u"Active = TRUE", false, {1, 3, 5, 6}}, TFilterCase{u"Active = false", false, {2, 4, 7}},
        TFilterCase{u"ID = 1 OR ID = 7 OR ID = 4", false, {1, 4, 7}},
        TFilterCase{u"ID > 1 AND ID < 7 AND NOT Active = TRUE", false, {2, 4}},
        TFilterCase{u"NOT (ID = 2 OR ID = 3)", false, {1, 4, 5, 6, 7}},
        TFilterCase{u"(ID = 1 OR ID = 2) AND (Active = TRUE)", false, {1}},
        TFilterCase{u"ID = 1 OR ID = 2 AND Active = TRUE", false, {1}},
        // A comparison with NULL is false, and so its NOT is true.
        TFilterCase{u"Name = 'x'", false, {}}, TFilterCase{u"NOT Name = 'x'", false, {1, 2, 3, 4, 5, 6, 7}},
        TFilterCase{u"Name <> 'Ama'", false, {2, 4, 5, 6, 7}}, TFilterCase{u"Name = 'AMA'", true, {1}},
        TFilterCase{u"Name > 'Ak'", false, {1, 4, 5, 6}}, TFilterCase{u"Name < 'B' ", true, {1, 2, 5, 7}},
        TFilterCase{u"  ID=3  ", false, {3}}, TFilterCase{u"ID = '3'", false, {3}},
        TFilterCase{u"ID = 'three'", false, {}}));

TEST(ClientDataSetFilterRefusalTest, RefusesTextOutsideTheGrammarWhenFilteringStarts) {
  // The field has to stand on the left and a constant on the right, so 'A' = Name and ID = Amount
  // are refused. A sign must touch its digits and a number must end before the next word: - 1 and
  // 12AND fail, while -2.5 and +0 pass in the cases above.
  const char16_t* Refused[] = {
      u"Name LIKE 'A%'", u"ID = ", u"ID = 1 AND", u"(ID = 1", u"ID = 1)", u"ID == 1", u"ID IN (1, 2)",
      u"UPPER(Name) = 'A'", u"'A' = Name", u"ID = Amount", u"Name = 'abc", u"ID = 1.", u"ID = 1e",
      u"ID = 12AND ID = 1", u"ID IS 1", u"ID IS NOT", u"AND = 1", u"\"ID = 1", u"ID = - 1", u"ID ! 1",
      u"ID = 1 XOR ID = 2", u"ID BETWEEN 1 AND 2", u"NOT", u"()"};
  for (const char16_t* Text : Refused) {
    SCOPED_TRACE(Utf16ToUtf8(Text));
    auto D = MakeMembers();
    D->SetFilterText(Text);  // not yet filtering: nothing is said
    EXPECT_EQ(D->Filter(), Text);
    const EDatabaseError E = CatchDatabaseError([&] { D->SetFiltered(true); });
    EXPECT_EQ(E.Message(), FormatDatabaseMessage(SFilterNotSupported, Text));
    // The refusal leaves filtering off with all seven rows in view, not a half-applied filter.
    EXPECT_FALSE(D->Filtered());
    EXPECT_EQ(D->RecordCount(), 7);
  }
}

TEST(ClientDataSetFilterRefusalTest, ARefusedChangeKeepsTheFilterThatWorks) {
  auto D = MakeMembers();
  D->SetFilterText(u"ID < 3");
  D->SetFiltered(true);
  // While filtering is on, a new text is checked at once. If it is refused, both the old text and
  // the old rows stay.
  const EDatabaseError E = CatchDatabaseError([&] { D->SetFilterText(u"Name LIKE 'A%'"); });
  EXPECT_EQ(E.Message(), u"Filter expression not supported by the in-memory data set:\n Name LIKE 'A%'");
  EXPECT_EQ(D->Filter(), u"ID < 3");
  EXPECT_EQ(Ids(*D), (std::vector<int32_t>{1, 2}));
  // This text fits the grammar but names no field of the set, so the error is about the field and
  // not about the expression.
  EXPECT_EQ(CatchDatabaseError([&] { D->SetFilterText(u"Nope = 1"); }).Message(), u"Field 'Nope' not found");
  EXPECT_EQ(Ids(*D), (std::vector<int32_t>{1, 2}));
}

TEST(ClientDataSetFilterRefusalTest, NestingStopsAt256) {
  auto D = MakeMembers();
  std::u16string Deep;
  // 255 pairs of parentheses still pass; one more pair around them is refused.
  for (int I = 0; I < 255; ++I) Deep += u"(";
  Deep += u"ID = 1";
  for (int I = 0; I < 255; ++I) Deep += u")";
  D->SetFilterText(Deep);
  D->SetFiltered(true);
  EXPECT_EQ(Ids(*D), (std::vector<int32_t>{1}));
  // Filtering must be off before the text changes. Otherwise SetFilterText itself would raise the
  // error, outside the check, and the old text would remain.
  D->SetFiltered(false);
  D->SetFilterText(u"(" + Deep + u")");
  EXPECT_EQ(CatchDatabaseError([&] { D->SetFiltered(true); }).Message(),
            FormatDatabaseMessage(SFilterNotSupported, D->Filter()));
  std::u16string Nots;
  // NOT nests as well, so a long row of them meets the limit without a single parenthesis.
  for (int I = 0; I < 300; ++I) Nots += u"NOT ";
  D->SetFilterText(Nots + u"ID = 1");
  EXPECT_EQ(CatchDatabaseError([&] { D->SetFiltered(true); }).Message(),
            FormatDatabaseMessage(SFilterNotSupported, D->Filter()));
}

TEST(ClientDataSetFilterRefusalTest, AFilterOfAClosedSetBindsAtOpen) {
  auto D = MakeMembers();
  D->Close();
  // Text and flag are accepted while the set is closed; the field names are looked up when it
  // opens.
  D->SetFilterText(u"Active = TRUE AND Amount > 5");
  D->SetFiltered(true);
  D->Open();  // empty again: rows are added, the filter applies to them
  AppendMembers(*D);
  // Rows 1, 3, 5 and 6 are active, but the amounts of 3 and 5 are -3 and 2.25, so 1 and 6 remain.
  EXPECT_EQ(Ids(*D), (std::vector<int32_t>{1, 6}));
}

TEST(ClientDataSetRegistryTest, IsFoundByItsClassName) {
  RegisterClientDataSetClasses();
  auto Class = FindClass(u"TClientDataSet");
  ASSERT_NE(Class, nullptr);
  TComponent Owner(nullptr);
  TComponent* Made = MakeComponent(*Class, &Owner);
  EXPECT_NE(dynamic_cast<TClientDataSet*>(Made), nullptr);
  EXPECT_EQ(Made->Owner(), &Owner);
  // No fixture clears the shared registry here, so the test does it itself.
  UnregisterAllClasses();
}

}  // namespace
}  // namespace kvr
