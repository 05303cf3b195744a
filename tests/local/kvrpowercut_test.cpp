// Commits that survive a power cut. A database on the power-cut disk (tests/base/kvr_test_powercut.h)
// runs a fixed mix of transactions and autocommit statements over two indexed tables, one with CLOB
// and BLOB values long enough for chains in the BLOB file, with FlushWrites on; a model in the test
// keeps the exact contents after each committed step. The power goes off before a chosen write: each
// write of one commit over both tables in turn, each write of one autocommit statement in turn, and a
// random write of the whole mix for each of a number of seeds. After the reboot a new engine must find
// every committed step whole, the step in doubt whole or absent, VERIFY TABLE clean without REPAIR,
// and twenty more steps must leave VERIFY clean and the contents equal to the model.
// KVR_STRESS_POWERCUT_SEEDS sets the number of random cuts (20, shared by two test cases).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/base/kvr_test_powercut.h"
#include "tests/base/kvr_test_process.h"
#include "tests/base/kvr_test_stress.h"
#include "tests/process/process_db.h"

namespace kvr::test {
namespace {

constexpr const char* Root = "/powercut";
constexpr int32_t DefaultSeeds = 20;
constexpr int32_t MixSteps = 30;
constexpr int32_t FurtherSteps = 20;

const std::vector<const char*> Tables = {
    "CREATE TABLE Orders (ID INTEGER NOT NULL, Customer VARCHAR(40) NOT NULL, Amount INTEGER, Note CLOB, "
    "Picture BLOB, PRIMARY KEY (ID))",
    "CREATE INDEX ByCustomer ON Orders (Customer)",
    "CREATE TABLE Lines (OrderID INTEGER NOT NULL, Line INTEGER NOT NULL, Qty INTEGER NOT NULL, Label VARCHAR(30), "
    "PRIMARY KEY (OrderID, Line))",
    "CREATE INDEX ByQty ON Lines (Qty)",
};

// ---- The model ----

using TText = std::optional<std::u16string>;
using TBytes = std::optional<std::string>;

struct TOrder {
  std::u16string Customer;
  std::optional<int32_t> Amount;
  TText Note;
  TBytes Picture;
  bool operator==(const TOrder&) const = default;
};
struct TLine {
  int32_t Qty = 0;
  TText Label;
  bool operator==(const TLine&) const = default;
};
using TLineKey = std::pair<int32_t, int32_t>;

struct TContents {
  std::map<int32_t, TOrder> Orders;
  std::map<TLineKey, TLine> Lines;
  // Keys that reading met more than once (never in the model).
  std::vector<std::string> Duplicates;
  bool operator==(const TContents&) const = default;
};

// One statement of a step.
enum TOpKind : uint8_t {
  okInsertOrder,  // Order at ID
  okUpdateOrder,  // Amount and Note of ID
  okSetPicture,   // Picture of ID
  okDeleteOrder,  // ID
  okInsertLine,   // Line at (ID, Line)
  okBumpLines,    // Qty + Delta of every line of ID: one statement over several rows
  okDeleteLines   // every line of ID
};
struct TOp {
  TOp(TOpKind AKind, int32_t AID, int32_t ALine = 0, int32_t ADelta = 0) : Kind(AKind), ID(AID), Line(ALine), Delta(ADelta) {}
  TOpKind Kind;
  int32_t ID;
  int32_t Line;
  int32_t Delta;
  TOrder Order;
  TLine LineRow;
};
struct TStep {
  TStep(std::string ALabel, bool AAutocommit) : Label(std::move(ALabel)), Autocommit(AAutocommit) {}
  std::string Label;
  bool Autocommit;  // one statement without a transaction
  std::vector<TOp> Ops;
};

void Apply(TContents& Contents, const TOp& Op) {
  switch (Op.Kind) {
    case okInsertOrder:
      Contents.Orders[Op.ID] = Op.Order;
      break;
    case okUpdateOrder:
      Contents.Orders[Op.ID].Amount = Op.Order.Amount;
      Contents.Orders[Op.ID].Note = Op.Order.Note;
      break;
    case okSetPicture:
      Contents.Orders[Op.ID].Picture = Op.Order.Picture;
      break;
    case okDeleteOrder:
      Contents.Orders.erase(Op.ID);
      break;
    case okInsertLine:
      Contents.Lines[{Op.ID, Op.Line}] = Op.LineRow;
      break;
    case okBumpLines:
      for (auto& [Key, Line] : Contents.Lines)
        if (Key.first == Op.ID) Line.Qty += Op.Delta;
      break;
    case okDeleteLines:
      std::erase_if(Contents.Lines, [&Op](const auto& Entry) { return Entry.first.first == Op.ID; });
      break;
  }
}

TContents After(TContents Contents, const TStep& Step) {
  for (const TOp& Op : Step.Ops) Apply(Contents, Op);
  return Contents;
}

// ---- The mix: steps made from the contents they start from, so that a run can go on from whatever
// a reboot left ----

class TMixMaker {
 public:
  explicit TMixMaker(uint64_t Seed) : FRandom(Seed) {}

  // Step Index of a mix over Contents; the kinds take turns so that every kind comes up often.
  TStep Next(const TContents& Contents, int32_t Index) {
    for (const auto& Entry : Contents.Orders) FNextID = std::max(FNextID, Entry.first + 1);
    const std::vector<int32_t> IDs = OrderIDs(Contents);
    switch (IDs.size() < 3 ? 0 : Index % 6) {
      case 0:
        return NewOrders(Index);
      case 1:
        return Autocommit(Index, "new picture", SetPicture(Pick(IDs)));
      case 2:
        return Change(Contents, IDs, Index);
      case 3: {
        const int32_t ID = Pick(IDs);
        if (FRandom.Below(2) == 0)
          return Autocommit(Index, "bump lines", TOp(okBumpLines, ID, 0, static_cast<int32_t>(FRandom.Below(9)) + 1));
        return Autocommit(Index, "new line", NewLine(ID, NextLine(Contents, ID)));
      }
      case 4:
        return Replace(Pick(IDs), Index);
      default:
        return Autocommit(Index, "order with BLOBs", NewOrder(FNextID++, true));
    }
  }

 private:
  static std::vector<int32_t> OrderIDs(const TContents& Contents) {
    std::vector<int32_t> IDs;
    for (const auto& Entry : Contents.Orders) IDs.push_back(Entry.first);
    return IDs;
  }
  int32_t Pick(const std::vector<int32_t>& IDs) { return IDs[FRandom.Below(IDs.size())]; }
  static int32_t NextLine(const TContents& Contents, int32_t ID) {
    int32_t Line = 1;
    for (const auto& Entry : Contents.Lines)
      if (Entry.first.first == ID) Line = std::max(Line, Entry.first.second + 1);
    return Line;
  }
  // Letters with a few characters beyond Latin-1, so that a torn value cannot pass for another.
  std::u16string Text(size_t Count) {
    std::u16string Result(Count, u' ');
    for (char16_t& C : Result) {
      const uint64_t R = FRandom.Below(40);
      C = R < 26 ? static_cast<char16_t>(u'a' + R) : (R < 36 ? static_cast<char16_t>(u'0' + R - 26) : u'\u0416');
    }
    return Result;
  }
  std::string Bytes(size_t Count) {
    std::string Result(Count, '\0');
    for (char& B : Result) B = static_cast<char>(FRandom.Below(256));
    return Result;
  }
  // NULL, or a length from a short one kept in one block to several blocks of the BLOB file.
  TText Note() {
    static constexpr size_t Lengths[] = {0, 40, 700, 3000};
    const size_t Length = Lengths[FRandom.Below(4)];
    return Length == 0 ? TText() : TText(Text(Length));
  }
  TBytes Picture() {
    static constexpr size_t Lengths[] = {0, 200, 1800, 6000};
    const size_t Length = Lengths[FRandom.Below(4)];
    return Length == 0 ? TBytes() : TBytes(Bytes(Length));
  }
  TOp NewOrder(int32_t ID, bool WithBlobs) {
    TOp Op{okInsertOrder, ID};
    Op.Order.Customer = u"Customer " + Text(1 + FRandom.Below(8));
    if (FRandom.Below(4) != 0) Op.Order.Amount = static_cast<int32_t>(FRandom.Below(100000));
    Op.Order.Note = WithBlobs ? TText(Text(1500 + FRandom.Below(2500))) : Note();
    Op.Order.Picture = WithBlobs ? TBytes(Bytes(2000 + FRandom.Below(5000))) : Picture();
    return Op;
  }
  TOp NewLine(int32_t ID, int32_t Line) {
    TOp Op{okInsertLine, ID, Line};
    Op.LineRow.Qty = static_cast<int32_t>(FRandom.Below(50)) + 1;
    if (FRandom.Below(3) != 0) Op.LineRow.Label = u"line " + Text(1 + FRandom.Below(20));
    return Op;
  }
  TOp SetPicture(int32_t ID) {
    TOp Op{okSetPicture, ID};
    Op.Order.Picture = Picture();
    return Op;
  }
  static TStep Autocommit(int32_t Index, const char* What, TOp Op) {
    TStep Step("step " + std::to_string(Index) + " (autocommit: " + What + ")", true);
    Step.Ops.push_back(std::move(Op));
    return Step;
  }
  // New orders, each with its lines: a transaction over both tables.
  TStep NewOrders(int32_t Index) {
    TStep Step("step " + std::to_string(Index) + " (transaction: new orders)", false);
    for (uint64_t N = 1 + FRandom.Below(2); N > 0; --N) {
      const int32_t ID = FNextID++;
      Step.Ops.push_back(NewOrder(ID, false));
      for (int32_t Line = 1 + static_cast<int32_t>(FRandom.Below(3)); Line > 0; --Line) Step.Ops.push_back(NewLine(ID, Line));
    }
    return Step;
  }
  // An order's amount and note (a longer or shorter chain, or NULL), the quantities of its lines, and a
  // new line of another order.
  TStep Change(const TContents& Contents, const std::vector<int32_t>& IDs, int32_t Index) {
    TStep Step("step " + std::to_string(Index) + " (transaction: change an order)", false);
    const int32_t ID = Pick(IDs);
    TOp Update{okUpdateOrder, ID};
    Update.Order.Amount = static_cast<int32_t>(FRandom.Below(100000));
    Update.Order.Note = Note();
    Step.Ops.push_back(Update);
    Step.Ops.push_back(TOp(okBumpLines, ID, 0, 100));
    const int32_t Other = Pick(IDs);
    Step.Ops.push_back(NewLine(Other, NextLine(After(Contents, Step), Other)));
    return Step;
  }
  // Deletes an order and its lines, then inserts a new order with lines, which may take the row slots,
  // index keys and BLOB blocks they freed.
  TStep Replace(int32_t ID, int32_t Index) {
    TStep Step("step " + std::to_string(Index) + " (transaction: replace order " + std::to_string(ID) + ")", false);
    Step.Ops.push_back(TOp(okDeleteLines, ID));
    Step.Ops.push_back(TOp(okDeleteOrder, ID));
    const int32_t New = FNextID++;
    Step.Ops.push_back(NewOrder(New, true));
    for (int32_t Line = 1; Line <= 3; ++Line) Step.Ops.push_back(NewLine(New, Line));
    return Step;
  }

  TPowerCutRandom FRandom;
  int32_t FNextID = 1;
};

// The fixed mix, and the contents before each of its steps (Before[i] before step i, Before[n] at the end).
struct TMix {
  std::vector<TStep> Steps;
  std::vector<TContents> Before;
};

TMix MakeMix() {
  TMix Mix;
  TMixMaker Maker(20240601);
  Mix.Before.emplace_back();
  for (int32_t I = 0; I < MixSteps; ++I) {
    Mix.Steps.push_back(Maker.Next(Mix.Before.back(), I));
    Mix.Before.push_back(After(Mix.Before.back(), Mix.Steps.back()));
  }
  return Mix;
}

// ---- Running steps and reading the tables back ----

class TStatements {
 public:
  explicit TStatements(TKVRDatabaseManager& Database)
      : InsertOrder(Database, "INSERT INTO Orders (ID, Customer, Amount, Note, Picture) VALUES (?, ?, ?, ?, ?)"),
        UpdateOrder(Database, "UPDATE Orders SET Amount = ?, Note = ? WHERE ID = ?"),
        SetPicture(Database, "UPDATE Orders SET Picture = ? WHERE ID = ?"),
        DeleteOrder(Database, "DELETE FROM Orders WHERE ID = ?"),
        InsertLine(Database, "INSERT INTO Lines (OrderID, Line, Qty, Label) VALUES (?, ?, ?, ?)"),
        BumpLines(Database, "UPDATE Lines SET Qty = Qty + ? WHERE OrderID = ?"),
        DeleteLines(Database, "DELETE FROM Lines WHERE OrderID = ?"),
        ReadOrders(Database, "SELECT ID, Customer, Amount, Note, Picture FROM Orders"),
        ReadLines(Database, "SELECT OrderID, Line, Qty, Label FROM Lines") {}

  void Run(const TOp& Op) {
    switch (Op.Kind) {
      case okInsertOrder:
        InsertOrder.Param(0).SetAsInteger(Op.ID);
        InsertOrder.Param(1).SetAsString(Op.Order.Customer);
        SetInteger(InsertOrder.Param(2), Op.Order.Amount);
        SetText(InsertOrder.Param(3), Op.Order.Note);
        SetBytes(InsertOrder.Param(4), Op.Order.Picture);
        InsertOrder.Run();
        break;
      case okUpdateOrder:
        SetInteger(UpdateOrder.Param(0), Op.Order.Amount);
        SetText(UpdateOrder.Param(1), Op.Order.Note);
        UpdateOrder.Param(2).SetAsInteger(Op.ID);
        UpdateOrder.Run();
        break;
      case okSetPicture:
        SetBytes(SetPicture.Param(0), Op.Order.Picture);
        SetPicture.Param(1).SetAsInteger(Op.ID);
        SetPicture.Run();
        break;
      case okDeleteOrder:
        DeleteOrder.Param(0).SetAsInteger(Op.ID);
        DeleteOrder.Run();
        break;
      case okInsertLine:
        InsertLine.Param(0).SetAsInteger(Op.ID);
        InsertLine.Param(1).SetAsInteger(Op.Line);
        InsertLine.Param(2).SetAsInteger(Op.LineRow.Qty);
        SetText(InsertLine.Param(3), Op.LineRow.Label);
        InsertLine.Run();
        break;
      case okBumpLines:
        BumpLines.Param(0).SetAsInteger(Op.Delta);
        BumpLines.Param(1).SetAsInteger(Op.ID);
        BumpLines.Run();
        break;
      case okDeleteLines:
        DeleteLines.Param(0).SetAsInteger(Op.ID);
        DeleteLines.Run();
        break;
    }
  }

  TContents Read() {
    TContents Contents;
    ReadOrders.ForEachRow([&Contents](const std::vector<TKVRValue*>& V) {
      TOrder Order;
      Order.Customer = V[1]->AsString();
      if (!V[2]->IsNull()) Order.Amount = V[2]->AsInteger();
      if (!V[3]->IsNull()) Order.Note = V[3]->AsString();
      if (!V[4]->IsNull()) {
        const TKVRBytes Bytes = V[4]->AsBytes();
        Order.Picture = std::string(Bytes.begin(), Bytes.end());
      }
      const int32_t ID = V[0]->AsInteger();
      if (!Contents.Orders.emplace(ID, std::move(Order)).second)
        Contents.Duplicates.push_back("Orders row ID " + std::to_string(ID) + " read twice");
    });
    ReadLines.ForEachRow([&Contents](const std::vector<TKVRValue*>& V) {
      TLine Line;
      Line.Qty = V[2]->AsInteger();
      if (!V[3]->IsNull()) Line.Label = V[3]->AsString();
      const TLineKey Key{V[0]->AsInteger(), V[1]->AsInteger()};
      if (!Contents.Lines.emplace(Key, std::move(Line)).second)
        Contents.Duplicates.push_back("Lines row OrderID " + std::to_string(Key.first) + ", Line " +
                                      std::to_string(Key.second) + " read twice");
    });
    return Contents;
  }

 private:
  static void SetInteger(TKVRValue& Value, const std::optional<int32_t>& From) {
    if (From)
      Value.SetAsInteger(*From);
    else
      Value.SetNull(true);
  }
  static void SetText(TKVRValue& Value, const TText& From) {
    if (From)
      Value.SetAsString(*From);
    else
      Value.SetNull(true);
  }
  static void SetBytes(TKVRValue& Value, const TBytes& From) {
    if (From)
      Value.SetAsBytes(TKVRBytes(From->begin(), From->end()));
    else
      Value.SetNull(true);
  }

  TProcessStatement InsertOrder, UpdateOrder, SetPicture, DeleteOrder, InsertLine, BumpLines, DeleteLines, ReadOrders,
      ReadLines;
};

// An engine on the disk with the shared database open and the statements prepared.
class TDiskSession {
 public:
  TDiskSession(TPowerCutDisk& Disk, bool Create)
      : FDatabase(std::make_unique<TPowerCutEngine>(Disk), Root, u"PowerCut",
                  TProcessDatabaseOptions{true, Create, Create ? Tables : std::vector<const char*>{}}),
        FStatements(std::make_unique<TStatements>(FDatabase.Database())) {}
  ~TDiskSession() { FStatements.reset(); }
  TDiskSession(const TDiskSession&) = delete;
  TDiskSession& operator=(const TDiskSession&) = delete;

  TProcessDatabase& Database() { return FDatabase; }
  TStatements& Statements() { return *FStatements; }

  void Run(const TStep& Step) {
    TKVRLocalDatabaseManager& Database = FDatabase.Database();
    if (!Step.Autocommit) Database.StartTransaction({}, -1);
    for (const TOp& Op : Step.Ops) FStatements->Run(Op);
    if (!Step.Autocommit) Database.Commit(false, false);
  }
  // What a process that lost its disk leaves behind: nothing it closes can be written.
  void Abandon() {
    FStatements.reset();
    FDatabase.CloseDroppingFailures();
  }

 private:
  TProcessDatabase FDatabase;
  std::unique_ptr<TStatements> FStatements;
};

// ---- Describing differences ----

std::string Show(const std::u16string& Text) {
  std::string Utf8 = Utf16ToUtf8(Text);
  if (Utf8.size() > 24) Utf8 = Utf8.substr(0, 24) + "...";
  return "'" + Utf8 + "'";
}
std::string Show(const TText& Text) {
  return Text ? std::to_string(Text->size()) + " characters " + Show(*Text) : std::string("NULL");
}
std::string Show(const TBytes& Bytes) { return Bytes ? std::to_string(Bytes->size()) + " bytes" : std::string("NULL"); }
std::string Show(const std::optional<int32_t>& Value) { return Value ? std::to_string(*Value) : std::string("NULL"); }

// Where two values of a large object first differ, as " (differs from position N on)".
template <class T>
std::string FirstDifference(const std::optional<T>& Expected, const std::optional<T>& Found) {
  if (!Expected || !Found) return {};
  const size_t Common = std::min(Expected->size(), Found->size());
  size_t I = 0;
  while (I < Common && (*Expected)[I] == (*Found)[I]) ++I;
  return " (differs from position " + std::to_string(I) + " on)";
}

template <class T>
void CompareColumn(std::vector<std::string>& Out, const char* Column, const T& Expected, const T& Found) {
  if (Expected != Found) Out.push_back(std::string(Column) + ": expected " + Show(Expected) + ", found " + Show(Found));
}
template <class T>
void CompareLargeColumn(std::vector<std::string>& Out, const char* Column, const std::optional<T>& Expected,
                        const std::optional<T>& Found) {
  if (Expected != Found)
    Out.push_back(std::string(Column) + ": expected " + Show(Expected) + ", found " + Show(Found) +
                  FirstDifference(Expected, Found) + " - a torn or stale value");
}

std::string Joined(const std::vector<std::string>& Parts) {
  std::string Text;
  for (const std::string& Part : Parts) Text += (Text.empty() ? "" : "; ") + Part;
  return Text;
}
std::string Columns(const TOrder& Expected, const TOrder& Found) {
  std::vector<std::string> Out;
  CompareColumn(Out, "Customer", Expected.Customer, Found.Customer);
  CompareColumn(Out, "Amount", Expected.Amount, Found.Amount);
  CompareLargeColumn(Out, "Note (CLOB)", Expected.Note, Found.Note);
  CompareLargeColumn(Out, "Picture (BLOB)", Expected.Picture, Found.Picture);
  return Joined(Out);
}
std::string Columns(const TLine& Expected, const TLine& Found) {
  std::vector<std::string> Out;
  CompareColumn(Out, "Qty", std::optional<int32_t>(Expected.Qty), std::optional<int32_t>(Found.Qty));
  CompareColumn(Out, "Label", Expected.Label, Found.Label);
  return Joined(Out);
}
std::string KeyText(int32_t ID) { return "ID " + std::to_string(ID); }
std::string KeyText(const TLineKey& Key) {
  return "OrderID " + std::to_string(Key.first) + ", Line " + std::to_string(Key.second);
}

// How the rows of one table compare with the state before the step in doubt and after it.
struct TTableVerdict {
  std::vector<std::string> Problems;
  // Rows the step in doubt changes that are as it left them, and as they were before it.
  std::vector<std::string> AsAfterRows, AsBeforeRows;
};

// "Orders ID 3; Lines OrderID 3, Line 1; ..." of at most six rows.
std::string RowList(const std::vector<std::string>& Rows) {
  std::string Text;
  for (size_t I = 0; I < Rows.size() && I < 6; ++I) Text += (I == 0 ? "" : "; ") + Rows[I];
  if (Rows.size() > 6) Text += " and " + std::to_string(Rows.size() - 6) + " more";
  return Text;
}

template <class TKey, class TRow>
TTableVerdict CompareTable(const char* Table, const std::map<TKey, TRow>& Before, const std::map<TKey, TRow>& AfterStep,
                           const std::map<TKey, TRow>& Found) {
  TTableVerdict Verdict;
  std::vector<TKey> Keys;
  for (const auto* Rows : {&Before, &AfterStep, &Found})
    for (const auto& Entry : *Rows) Keys.push_back(Entry.first);
  std::sort(Keys.begin(), Keys.end());
  Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
  for (const TKey& Key : Keys) {
    const auto B = Before.find(Key);
    const auto A = AfterStep.find(Key);
    const auto F = Found.find(Key);
    const bool InB = B != Before.end();
    const bool InA = A != AfterStep.end();
    const bool InF = F != Found.end();
    const bool LikeB = InB == InF && (!InB || B->second == F->second);
    const bool LikeA = InA == InF && (!InA || A->second == F->second);
    const bool Touched = InB != InA || (InB && !(B->second == A->second));
    const std::string Name = std::string(Table) + " " + KeyText(Key) + (InF ? "" : " (absent)");
    if (Touched && LikeA && !LikeB) Verdict.AsAfterRows.push_back(Name);
    if (Touched && LikeB && !LikeA) Verdict.AsBeforeRows.push_back(Name);
    if (LikeB || LikeA) continue;
    const std::string Row = std::string(Table) + " row " + KeyText(Key) + ": ";
    std::string Problem;
    if (!InF)
      Problem = Touched ? "missing, though the step in doubt only changes it" : "missing - a lost committed row";
    else if (!InB && !InA)
      Problem = "present, though no committed step wrote it";
    else if (!Touched)
      Problem = "committed row changed - " + Columns(B->second, F->second);
    else if (InB && InA)
      Problem = "neither as before the step in doubt (" + Columns(B->second, F->second) + ") nor as after it (" +
                Columns(A->second, F->second) + ")";
    else if (InA)
      Problem = "inserted by the step in doubt, but not as it wrote it - " + Columns(A->second, F->second);
    else
      Problem = "deleted by the step in doubt, yet there and changed - " + Columns(B->second, F->second);
    Verdict.Problems.push_back(Row + Problem);
  }
  return Verdict;
}

// Problems of Found against the contents Before the step in doubt and AfterStep it (equal when no step
// is in doubt): empty when Found is exactly one of the two.
std::vector<std::string> CompareContents(const TContents& Before, const TContents& AfterStep, const TContents& Found) {
  if (Found == Before || Found == AfterStep) return {};
  TTableVerdict Orders = CompareTable("Orders", Before.Orders, AfterStep.Orders, Found.Orders);
  TTableVerdict Lines = CompareTable("Lines", Before.Lines, AfterStep.Lines, Found.Lines);
  std::vector<std::string> Problems = Found.Duplicates;
  Problems.insert(Problems.end(), Orders.Problems.begin(), Orders.Problems.end());
  Problems.insert(Problems.end(), Lines.Problems.begin(), Lines.Problems.end());
  std::vector<std::string> AsAfterRows = Orders.AsAfterRows, AsBeforeRows = Orders.AsBeforeRows;
  AsAfterRows.insert(AsAfterRows.end(), Lines.AsAfterRows.begin(), Lines.AsAfterRows.end());
  AsBeforeRows.insert(AsBeforeRows.end(), Lines.AsBeforeRows.begin(), Lines.AsBeforeRows.end());
  if (!AsAfterRows.empty() && !AsBeforeRows.empty())
    Problems.push_back("partial commit of the step in doubt: as after it " + RowList(AsAfterRows) + "; as before it " +
                       RowList(AsBeforeRows));
  if (Problems.empty()) Problems.push_back("the contents differ from both states, but no single row tells how");
  return Problems;
}

// ---- One cut and what must hold after it ----

// Findings of the checks after a reboot, empty when all is well.
class TFindings {
 public:
  void Add(const std::string& Text) { FLines.push_back(Text); }
  void Add(const std::vector<std::string>& Texts) { FLines.insert(FLines.end(), Texts.begin(), Texts.end()); }
  bool Empty() const { return FLines.empty(); }
  std::string Text() const {
    std::string Result;
    for (const std::string& Line : FLines) Result += "  " + Line + "\n";
    return Result;
  }

 private:
  std::vector<std::string> FLines;
};

// What an exception says, for a finding.
std::string Describe(const std::exception& E) { return E.what(); }

// VERIFY TABLE of each table, without REPAIR.
void VerifyTables(TDiskSession& Session, const std::string& When, TFindings& Findings) {
  for (const char* Table : {"Orders", "Lines"}) {
    Session.Database().TakeMessages();
    try {
      if (Session.Database().Maintain("VERIFY", Table))
        Findings.Add("VERIFY TABLE " + std::string(Table) + " " + When + " found errors:\n" +
                     Session.Database().TakeMessages());
    } catch (const std::exception& E) {
      Findings.Add("VERIFY TABLE " + std::string(Table) + " " + When + " raised: " + Describe(E));
    }
  }
}

// What the rows are read as, or nothing with a finding when reading raised.
std::optional<TContents> ReadContents(TDiskSession& Session, const std::string& When, TFindings& Findings) {
  try {
    return Session.Statements().Read();
  } catch (const std::exception& E) {
    Findings.Add("reading the tables " + When + " raised: " + Describe(E));
    return std::nullopt;
  }
}

// After the reboot: the contents are Before or AfterStep, the tables verify, and FurtherSteps more steps
// made from the contents found (seeded with Seed) leave them verifying and equal to the model.
void CheckAfterReboot(TPowerCutDisk& Disk, const TContents& Before, const TContents& AfterStep, uint64_t Seed,
                      TFindings& Findings) {
  std::unique_ptr<TDiskSession> Session;
  try {
    Session = std::make_unique<TDiskSession>(Disk, false);
  } catch (const std::exception& E) {
    Findings.Add("opening the database after the reboot raised: " + Describe(E));
    return;
  }
  const std::optional<TContents> Found = ReadContents(*Session, "after the reboot", Findings);
  if (Found) Findings.Add(CompareContents(Before, AfterStep, *Found));
  VerifyTables(*Session, "after the reboot", Findings);
  if (!Found || !Findings.Empty()) return;

  TContents Model = *Found;
  TMixMaker Maker(Seed);
  for (int32_t I = 0; I < FurtherSteps; ++I) {
    const TStep Step = Maker.Next(Model, MixSteps + I);
    try {
      Session->Run(Step);
    } catch (const std::exception& E) {
      Findings.Add("further " + Step.Label + " after the reboot raised: " + Describe(E));
      return;
    }
    Model = After(std::move(Model), Step);
  }
  const std::optional<TContents> Later = ReadContents(*Session, "after the further steps", Findings);
  if (Later && !(*Later == Model)) {
    Findings.Add("after the further steps:");
    Findings.Add(CompareContents(Model, Model, *Later));
  }
  VerifyTables(*Session, "after the further steps", Findings);
}

std::string RebootSummary(const TPowerCutDisk& Disk) {
  int32_t Kept = 0, Torn = 0, Lost = 0;
  for (const std::string& Line : Disk.RebootLog()) {
    if (Line.ends_with(" lost"))
      ++Lost;
    else if (Line.find(" torn to ") != std::string::npos)
      ++Torn;
    else
      ++Kept;
  }
  return "of the writes since the last flushes " + std::to_string(Kept) + " kept, " + std::to_string(Torn) + " torn, " +
         std::to_string(Lost) + " lost";
}

// ---- The tests ----

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    Mix = MakeMix();
    TDiskSession Setup(Disk, true);
    Created = Disk.Image();
  }

  // The disk as the mix leaves it before step Index, run by one engine from the created database.
  TPowerCutImage ImageBefore(int32_t Index) {
    Disk.Restore(Created);
    {
      TDiskSession Session(Disk, false);
      for (int32_t I = 0; I < Index; ++I) Session.Run(Mix.Steps[static_cast<size_t>(I)]);
    }
    return Disk.Image();
  }

  // Cuts the power before each write of step Index in turn, each time on the disk as the steps before
  // it leave it, and checks what each reboot leaves. One run of the step keeps the disk's image as each
  // write starts: since a cut refuses everything after it, that image is what the cut leaves.
  void CutEveryWriteOf(int32_t Index) {
    const TStep& Step = Mix.Steps[static_cast<size_t>(Index)];
    const TContents& Before = Mix.Before[static_cast<size_t>(Index)];
    const TContents& AfterStep = Mix.Before[static_cast<size_t>(Index) + 1];
    ImageBefore(Index);
    std::vector<std::string> Writes;
    {
      TDiskSession Session(Disk, false);
      Disk.CountWrites(true);
      Session.Run(Step);
      Writes = Disk.WriteLog();
      Disk.Disarm();
    }
    ASSERT_GT(Writes.size(), 2u) << Step.Label << " wrote nothing";
    int32_t Failed = 0;
    for (int64_t Cut = 1; Cut <= static_cast<int64_t>(Writes.size()); ++Cut) {
      const uint64_t Seed = 1000003u * static_cast<uint64_t>(Index) + static_cast<uint64_t>(Cut);
      Disk.Restore(Disk.ImageBeforeWrite(Cut));
      Disk.Reboot(Seed);
      TFindings Findings;
      CheckAfterReboot(Disk, Before, AfterStep, Seed, Findings);
      if (!Findings.Empty()) {
        ++Failed;
        ADD_FAILURE() << "power cut before write " << Cut << " of " << Writes.size() << " of " << Step.Label << " ("
                      << Writes[static_cast<size_t>(Cut - 1)] << "), reboot seed " << Seed << ", "
                      << RebootSummary(Disk) << ":\n"
                      << Findings.Text();
      }
    }
    std::printf("%s: %zu writes, %d cuts with findings\n", Step.Label.c_str(), Writes.size(), Failed);
  }

  // The first step of the mix that is a transaction over both tables with BLOB values, and the first
  // autocommit statement with them, both after the tables hold rows.
  int32_t FindStep(bool Autocommit) {
    for (int32_t I = 4; I < MixSteps; ++I) {
      const TStep& Step = Mix.Steps[static_cast<size_t>(I)];
      bool Blobs = false, Orders = false, Lines = false;
      for (const TOp& Op : Step.Ops) {
        Blobs = Blobs || (Op.Kind == okInsertOrder && Op.Order.Note && Op.Order.Picture);
        Orders = Orders || Op.Kind <= okDeleteOrder;
        Lines = Lines || Op.Kind >= okInsertLine;
      }
      const bool Deletes = std::any_of(Step.Ops.begin(), Step.Ops.end(), [](const TOp& Op) { return Op.Kind == okDeleteOrder; });
      if (Step.Autocommit == Autocommit && Blobs && (Autocommit || (Orders && Lines && Deletes))) return I;
    }
    return -1;
  }

  TPowerCutDisk Disk;
  TMix Mix;
  TPowerCutImage Created;
};

TEST_F(PowerCut, EveryWriteOfACommitOverBothTablesThatDeletesRowsAndInsertsOthers) {
  const int32_t Index = FindStep(false);
  ASSERT_GE(Index, 0) << "the mix has no such transaction";
  CutEveryWriteOf(Index);
}

TEST_F(PowerCut, EveryWriteOfAnAutocommitStatementWithBlobs) {
  const int32_t Index = FindStep(true);
  ASSERT_GE(Index, 0) << "the mix has no such statement";
  CutEveryWriteOf(Index);
}

// The random cuts run in two halves, each its own CTest entry: the seeds with odd and with even numbers.
class PowerCutSeeds : public PowerCut, public ::testing::WithParamInterface<int32_t> {};

TEST_P(PowerCutSeeds, RandomWritesOfTheMixWithTheEngineRunningIntoTheCut) {
  Disk.Restore(Created);
  int64_t Total = 0;
  {
    TDiskSession Session(Disk, false);
    Disk.CountWrites();
    for (const TStep& Step : Mix.Steps) Session.Run(Step);
    Total = Disk.Writes();
    Disk.Disarm();
  }
  ASSERT_GT(Total, MixSteps);
  const int32_t Seeds = StressCount("POWERCUT_SEEDS", DefaultSeeds);
  int32_t Failed = 0;
  int32_t Run = 0;
  for (int32_t SeedIndex = 1 + GetParam(); SeedIndex <= Seeds; SeedIndex += 2, ++Run) {
    const uint64_t Seed = 7919u * static_cast<uint64_t>(SeedIndex);
    TPowerCutRandom Random(Seed);
    const int64_t Cut = 1 + static_cast<int64_t>(Random.Below(static_cast<uint64_t>(Total)));
    // Every third reboot keeps nothing that was not flushed: the plainest cut of all.
    const TPowerCutKeep Keep = SeedIndex % 3 == 0 ? pkNothing : pkRandom;
    Disk.Restore(Created);
    size_t Done = 0;
    bool Raised = false;
    std::string CutWrite;
    {
      TDiskSession Session(Disk, false);
      Disk.ArmCut(Cut);
      for (; Done < Mix.Steps.size() && !Disk.PowerOff(); ++Done) {
        try {
          Session.Run(Mix.Steps[Done]);
        } catch (const std::exception& E) {
          ASSERT_TRUE(Disk.PowerOff()) << Mix.Steps[Done].Label << " raised with the power on: " << E.what();
          Raised = true;
          break;
        }
      }
      CutWrite = Disk.DescribeWrite(Cut);
      Session.Abandon();
    }
    ASSERT_TRUE(Disk.PowerOff()) << "the cut before write " << Cut << " never came";
    Disk.Reboot(Seed, Keep);
    // A step that raised is in doubt; one that returned before the cut was noticed is committed.
    const TContents& Before = Mix.Before[Done];
    const TContents& AfterStep = Raised ? Mix.Before[Done + 1] : Before;
    const std::string InDoubt = Raised ? Mix.Steps[Done].Label : "none";
    TFindings Findings;
    CheckAfterReboot(Disk, Before, AfterStep, Seed, Findings);
    if (!Findings.Empty()) {
      ++Failed;
      ADD_FAILURE() << "seed " << Seed << ": power cut before write " << Cut << " of " << Total << " (" << CutWrite
                    << "), in doubt: " << InDoubt << ", reboot " << (Keep == pkNothing ? "keeping nothing unflushed" : RebootSummary(Disk))
                    << ":\n"
                    << Findings.Text();
    }
  }
  std::printf("%d random cuts over %lld writes, %d with findings\n", Run, static_cast<long long>(Total), Failed);
}

INSTANTIATE_TEST_SUITE_P(Halves, PowerCutSeeds, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t>& Info) { return Info.param == 0 ? "OddSeeds" : "EvenSeeds"; });

}  // namespace
}  // namespace kvr::test
