/*
 * Loads the Resources rows that the user's security level admits, hands them out as TfwResource
 * objects and runs each one by its component name. ResourcesQ opens the query on first use, which
 * needs a connected database. From there ResByName turns an exact name into an ID, and ResByID
 * fills and caches one object for each row found. Execute tries a registered branch first, then a
 * built-in runner, and ends in a message panel. FreeResourcesQ drops the query with the objects it
 * owns, so pointers from earlier lookups die with it.
 */
#include "framework/shell/fwresources.h"

#include "framework/shell/fwresourcerunner.h"

#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompdatabase.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"

#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace kvr {

namespace {

constexpr std::u16string_view SResourcesNotConnected = u"Attempt to access ResourcesQ prior to database connection";

// The visible resources; %0:d is the user's level.
constexpr std::u16string_view SResourcesSQL =
    u" SELECT \r  ID, \r  Name, \r  SQLStr, \r  ObjectProperties, \r  LinkTable, \r  TargetTable,\r  Description, \r"
    u"  AuthorID, \r  LocationID, \r  T.Name as Location, \r  T1.Name as Component, \r  ComponentID, \r"
    u"  SecurityLevel \r FROM Resources R \r LEFT JOIN Types T ON T.ID = R.LocationID \r"
    u" LEFT JOIN Types T1 ON T1.ID = R.ComponentID \r WHERE SecurityLevel <= %0:d \r AND ((LinkTable IN \r"
    u"    (SELECT Name FROM BusinessObjects\r     WHERE SecurityLevel <= %0:d))\r     OR (LinkTable IS NULL)) \r"
    u" ORDER BY Name ";

// One row for each report name used more than once, with LIST gathering the IDs that share it. It
// matters because a lookup by name can reach only one of them.
constexpr std::u16string_view SDuplicateReportsSQL =
    u"SELECT Name, COUNT(*) AS \"Count\", LIST(CAST(ID AS VARCHAR(12))) AS IDs FROM Resources "
    u"WHERE ComponentID = TypeID('Report') GROUP BY Name HAVING COUNT(*) > 1";

constexpr std::u16string_view SDuplicateReports =
    u"WARNING: Report-Records found with duplicate Names the in \"Resources\" framework table.\r"
    u"Please ask your administrator to rename these resources to remove duplications:\r\r";

// One component name, matched exactly, with its image index.
struct TComponentImage {
  std::u16string_view Component;
  int32_t Image;
};
constexpr TComponentImage ComponentImages[] = {
    {u"Grid", 31},        {u"Cube", 42},          {u"Chart", 40},       {u"Save PDF", 143},
    {u"Report", 29},      {u"Tree", 135},         {u"Kanban Board", 145}, {u"Dataviewer", 33},
    {u"WorkSurface", 180}, {u"Calendar WorkSurface", 180}, {u"Save CSV", 184}, {u"Save Excel", 184},
    {u"Rapid Entry Grid", 186}, {u"Pascal Script Action", 159}, {u"Email PDF", 143}, {u"Email CSV", 184},
    {u"Treeview", 48}};
// The answer for a name the table lacks, so callers get an index in every case; "Tree" has the
// same one.
constexpr int32_t UnknownComponentImage = 135;

// Ties a location's name, as the Types table spells it, to the action target that FillResource
// stores.
struct TLocationTarget {
  std::u16string_view Location;
  TfwActionTarget Target;
};
constexpr TLocationTarget LocationTargets[] = {{u"Program Resource", atProgramResource}, {u"Entity", atEntity},
                                               {u"Record", atRecord},     {u"Scheduler", atScheduler},
                                               {u"System", atSystem},     {u"Treeview", atTreeview}};

// A function-local static is built on first use, so a branch may be registered while other globals
// are still being initialised.
std::unordered_map<std::u16string, TfwResourceBranch>& ResourceBranches() {
  static std::unordered_map<std::u16string, TfwResourceBranch> Map;
  return Map;
}

TfwResourceHooks GResourceHooks;

// Holds the single query. It stays empty until ResourcesQ is called and is emptied again by
// FreeResourcesQ.
std::unique_ptr<TfwResourcesQ>& GResourcesQ() {
  static std::unique_ptr<TfwResourcesQ> Query;
  return Query;
}

bool SQLHolds(std::u16string_view Text, std::u16string_view Part) { return Text.find(Part) != std::u16string_view::npos; }

// An optional minus, digits and an optional fraction: nothing else can stand unquoted in a statement.
bool IsPlainNumber(std::u16string_view Text) {
  // "-12.5" and "7" pass; "", "-", ".5", "12." and "1e5" do not, and FillPlaceholders then quotes
  // them as text.
  size_t I = !Text.empty() && Text[0] == u'-' ? 1 : 0;
  size_t Digits = 0;
  for (; I < Text.size() && Text[I] >= u'0' && Text[I] <= u'9'; ++I) ++Digits;
  if (I < Text.size() && Text[I] == u'.' && Digits > 0) {
    size_t Fraction = 0;
    for (++I; I < Text.size() && Text[I] >= u'0' && Text[I] <= u'9'; ++I) ++Fraction;
    if (Fraction == 0) return false;
  }
  return Digits > 0 && I == Text.size();
}

// Fills the format placeholders of one kind (u's' texts, u'd' identities) of aSQL with aValues: "%s" /
// "%d" take the next value, "%n:s" / "%n:d" value n and go on from n + 1; one without its value, of the
// other kind, or inside a comment stays, "%%" is '%'. A text goes into the literal that quotes it with
// that quote doubled; where the SQL does not quote it, a plain number stays a number and any other text
// becomes a string literal of its own.
std::u16string FillPlaceholders(std::u16string_view aSQL, char16_t aKind, std::span<const std::u16string> aValues) {
  // One pass tracks whether the current character is in code, a literal, a quoted identifier or a
  // comment, because the same value has to be written differently in each.
  enum TState { sCode, sString, sIdentifier, sLineComment, sBlockComment };
  TState State = sCode;
  std::u16string Result;
  Result.reserve(aSQL.size());
  size_t Next = 0;
  const size_t Len = aSQL.size();
  for (size_t I = 0; I < Len; ++I) {
    const char16_t C = aSQL[I];
    switch (State) {
      case sLineComment:
        // Either character ends the comment: the SQL in this program breaks its lines with a lone
        // carriage return.
        if (C == u'\r' || C == u'\n') State = sCode;
        Result += C;
        continue;
      case sBlockComment:
        if (C == u'*' && I + 1 < Len && aSQL[I + 1] == u'/') {
          Result += u"*/";
          ++I;
          State = sCode;
        } else {
          Result += C;
        }
        continue;
      case sString:
        // A doubled quote stays inside: the closing one is the first single quote, the next turns it back.
        if (C == u'\'') State = sCode;
        break;
      case sIdentifier:
        if (C == u'"') State = sCode;
        break;
      case sCode:
        if (C == u'\'') {
          State = sString;
        } else if (C == u'"') {
          State = sIdentifier;
        } else if (C == u'-' && I + 1 < Len && aSQL[I + 1] == u'-') {
          // Only the state changes here. This dash is appended below, and the second one by the
          // comment branch on the next turn.
          State = sLineComment;
        } else if (C == u'/' && I + 1 < Len && aSQL[I + 1] == u'*') {
          Result += u"/*";
          ++I;
          State = sBlockComment;
          continue;
        }
        break;
    }
    if (C != u'%' || State == sLineComment || State == sBlockComment) {
      Result += C;
      continue;
    }
    // Checked before the placeholder syntax, so in "%%s" the pair becomes "%" and the "s" stays
    // plain text. It holds inside literals as well: '50%%' becomes '50%'.
    if (I + 1 < Len && aSQL[I + 1] == u'%') {
      Result += u'%';
      ++I;
      continue;
    }
    // "%" [index ":"] kind
    size_t J = I + 1;
    // Without an index the placeholder takes the value after the last one used. With two values,
    // "%1:s %s" puts value 1 in the first place and leaves the second "%s" as it stands, since
    // Next is then 2.
    size_t Index = Next;
    // Digits count as an index only when a colon follows. In "%10" J stays on the "1", which is no
    // kind letter, so the percent sign is kept. The limit on Number stops a long run of digits
    // from overflowing.
    if (J < Len && aSQL[J] >= u'0' && aSQL[J] <= u'9') {
      size_t K = J;
      size_t Number = 0;
      while (K < Len && aSQL[K] >= u'0' && aSQL[K] <= u'9' && Number < 1000) Number = Number * 10 + (aSQL[K++] - u'0');
      if (K < Len && aSQL[K] == u':') {
        Index = Number;
        J = K + 1;
      }
    }
    // aKind must be given in lower case; the subtraction lets the SQL use the capital letter too.
    const bool Matches = J < Len && (aSQL[J] == aKind || aSQL[J] == aKind - (u'a' - u'A'));
    // Only the percent sign is copied here. The characters after it go through the loop as usual,
    // so in LIKE 'A%' the closing quote still ends the literal.
    if (!Matches || Index >= aValues.size()) {
      Result += C;
      continue;
    }
    const std::u16string& Value = aValues[Index];
    // Identities go in unquoted and unchecked wherever they stand, so the caller must pass integer
    // text, as SQLStrWithIDOrDates does with IntToStr. Texts depend on the state: O'Brien becomes
    // O''Brien inside '%s', and 'O''Brien' with its own quotes where the SQL has a bare %s.
    if (aKind == u'd')
      Result += Value;
    else if (State == sString)
      Result += DoubleChar(u'\'', Value);
    else if (State == sIdentifier)
      Result += DoubleChar(u'"', Value);
    else if (IsPlainNumber(Value))
      // The engine compares numbers with numbers only: a number stays one, and a plain number cannot
      // change the statement.
      Result += Value;
    else
      Result += QuoteSQLString(Value);
    Next = Index + 1;
    // Continues after the kind letter. The inserted value is never scanned, so a quote or "%s"
    // within it changes neither the state nor the later placeholders.
    I = J;
  }
  return Result;
}

// An empty table name must be written as NULL and not as '', because the query for visible
// resources tests LinkTable IS NULL to admit rows without a business object.
std::u16string LiteralOrNull(std::u16string_view Text) {
  return Text.empty() ? std::u16string(u"NULL") : QuoteSQLString(Text);
}

}  // namespace

TfwActionTarget ActionTargetOfLocation(std::u16string_view aLocation) {
  for (const TLocationTarget& Entry : LocationTargets)
    if (Entry.Location == aLocation) return Entry.Target;
  return atUnknown;
}

int32_t ComponentImageIndex(std::u16string_view aComponent) {
  for (const TComponentImage& Entry : ComponentImages)
    if (Entry.Component == aComponent) return Entry.Image;
  return UnknownComponentImage;
}

TfwResourceHooks& ResourceHooks() { return GResourceHooks; }

// The last registration for a name wins. An empty branch removes the entry, after which Execute
// uses the built-in runner again.
void RegisterResourceBranch(std::u16string_view aComponent, TfwResourceBranch aBranch) {
  if (aBranch)
    ResourceBranches()[std::u16string(aComponent)] = std::move(aBranch);
  else
    ResourceBranches().erase(std::u16string(aComponent));
}

// ---- TfwResource ----

TfwResource::TfwResource(TComponent* AOwner) : TComponent(AOwner) {}

// Resets the row's data and the variable ID, leaving ID at -1, which the Update methods take as no
// row. The window and panel pointers are untouched, since those windows may still be open.
void TfwResource::Clear() {
  ID = -1;
  AuthorID = 0;
  ComponentID = -1;
  SecurityLevel = 0;
  ResName.clear();
  SQLStr.clear();
  LinkTable.clear();
  TargetTable.clear();
  Component.clear();
  Description.clear();
  Location.clear();
  MaxDate.clear();
  MinDate.clear();
  ObjectProperties.clear();
  FVariableID = -1;
  ActionTarget = atUnknown;
  Populated = false;
}

std::u16string TfwResource::Details() const {
  return FormatValues(u"%s %s (%s/%s) \"%s\"", Location, Component, LinkTable, TargetTable, ResName);
}

void TfwResource::SetVariableID(int32_t Value) {
  FVariableID = Value;
  // The cast gives null both when no work surface is open and when the open one does not take a
  // record ID; the value is then just kept for later runs.
  if (auto* Window = dynamic_cast<IfwResourceRecordWindow*>(WorkSurfaceForm)) Window->SetSelectedRecordID(Value);
}

TWinControl* TfwResource::Execute(TWinControl* aParent) {
  // Logged before anything runs, so a run that fails or is refused is recorded too.
  DBObject()->LogEditHistory(u"Resources", Component + u" " + ResName, -1, ID);
  Application().SetHint(FormatValues(u"\"%s\" %s Resource run. ID=%d", ResName, Component, ID));
  DebugTrace(u"Resource.Execute %s ID:%d \"%s\"", Component, ID, ResName);
  // Tested ahead of the branch lookup, so a branch registered for "Tree" is not reached from here.
  if (Component == u"Tree") {
    ShowMessage(u"\"Tree\" resources cannot be previewed, sorry");
    return nullptr;
  }
  if (auto Found = ResourceBranches().find(Component); Found != ResourceBranches().end()) {
    // A copy: the branch may register branches itself.
    const TfwResourceBranch Branch = Found->second;
    return Branch(*this, aParent);
  }
  if (const TfwResourceBranch Branch = BuiltInResourceBranch(Component)) return Branch(*this, aParent);
  // No runner knows the component. A stored row gets a message naming it; an ID of 0 or less, such
  // as a cleared resource has, gets the advice to restart.
  const std::u16string Message =
      ID > 0 ? FormatValues(u"Sorry, unable to process: \"%s\" Resource, ID: %d, it does not have a correctly set "
                            u"\"ComponentID\"\rPlease ask your Developer to fix this.",
                            ResName, ID)
             : std::u16string(u"Sorry, unable to process resource, it has probably just been added to the system. "
                              u"\rPlease try exiting your App and restarting, this should reload the resources.");
  // The panel needs an owner to free it; the application stands in while there is no main form.
  TComponent* Owner = Application().MainForm();
  if (Owner == nullptr) Owner = &Application();
  auto* Panel = Make<TPanel>(Owner);
  Panel->SetCaption(Message);
  ShowMessage(Message);
  return Panel;
}

// Runs the resource as a grid whatever its own Component is, with the same precedence as Execute
// but without the log entry and the hint.
TWinControl* TfwResource::ShowGrid(TWinControl* aParent) {
  auto Found = ResourceBranches().find(u"Grid");
  const TfwResourceBranch Branch =
      Found != ResourceBranches().end() ? Found->second : BuiltInResourceBranch(u"Grid");
  return Branch(*this, aParent);
}

std::u16string TfwResource::AskValue(const std::u16string& aCaption) {
  return GlobalDialogs()->GetStringInput(u"", aCaption, false);
}

// Finds the record to run on: the one the target object shows, if visible and above 0, else one
// picked by the user through the hook or the list dialog. False means there is no such business
// object, and aID is then unchanged.
bool TfwResource::TargetRecordID(int32_t& aID) {
  if (!BusObjListExists() || BusObjList().Count() == 0) return false;
  TfwBusinessObject* Target = BusObjByName(TargetTable);
  if (Target == nullptr) return false;
  const int32_t Shown = Target->ID();
  if (Shown > 0 && Target->Visible()) {
    aID = Shown;
  } else if (ResourceHooks().PickID) {
    aID = ResourceHooks().PickID(*Target);
  } else {
    aID = GlobalDialogs()->GetIDFromList(u"Type to select ... ", Target->ListScript());
  }
  return true;
}

// Gives the SQL ready to run. With a variable ID of 42, "WHERE ID = %d" becomes "WHERE ID = 42";
// at 0 or below the ID comes from TargetRecordID, which may open a dialog.
std::u16string TfwResource::SQLStrWithIDOrDates() {
  std::u16string Result = SQLStr;
  if (SQLHolds(SQLStr, u"%d") || SQLHolds(SQLStr, u"%0:d")) {
    int32_t RecordID = FVariableID;
    bool Fill = RecordID > 0;
    if (!Fill && !TargetTable.empty()) {
      // Without a target object the SQL goes back with its placeholders still in it.
      if (!TargetRecordID(RecordID)) return Result;
      Fill = true;
    }
    if (Fill) {
      const std::u16string Value = IntToStr(RecordID);
      Result = FillPlaceholders(SQLStr, u'd', std::span<const std::u16string>(&Value, 1));
    }
  }
  // The named form of the same ID: for TargetTable "Orders", "[BO Orders]" is replaced by the
  // number, while a tag naming another table stays.
  if (SQLHolds(SQLStr, u"[BO ") && !TargetTable.empty()) {
    int32_t RecordID = FVariableID;
    if (RecordID < 1 && !TargetRecordID(RecordID)) return Result;
    Result = ReplaceAllStr(SQLStr, u"[BO " + TargetTable + u"]", IntToStr(RecordID), false);
  }
  const bool First = SQLHolds(SQLStr, u"%0:s");
  const bool Second = SQLHolds(SQLStr, u"%1:s");
  // A single text: MinDate if set, otherwise the user's answer. "%0:s" may occur several times and
  // gets the same value each time.
  if (SQLHolds(SQLStr, u"%s") || (First && !Second)) {
    const std::u16string Value = MinDate.empty() ? AskValue(u"Please enter a value, probably a date.") : MinDate;
    Result = FillPlaceholders(SQLStr, u's', std::span<const std::u16string>(&Value, 1));
  }
  if (First && Second) {
    std::u16string Values[2] = {MinDate, MaxDate};
    // The pair is used only when both dates are set; if either is empty, both are asked for.
    if (MinDate.empty() || MaxDate.empty()) {
      Values[0] = AskValue(u"Please enter first value, probably a date.");
      Values[1] = AskValue(u"Please enter second value, probably a date.");
    }
    Result = FillPlaceholders(SQLStr, u's', Values);
  }
  return Result;
}

// aColumn becomes part of the statement, so it must be a fixed name from code. The value travels
// as a memo parameter and needs no quoting. ExecQ is shared, hence the CloseUnprepare on both
// sides.
void TfwResource::WriteColumn(std::u16string_view aColumn, std::u16string_view Value) {
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  Q->SetSQLText(u" UPDATE Resources  SET " + std::u16string(aColumn) + u" = :Value  WHERE ID = " + IntToStr(ID) +
                u" ");
  Q->ParamByName(u"Value")->SetAsMemo(std::u16string(Value));
  Q->ExecSQL();
  Q->CloseUnprepare();
}

void TfwResource::UpdateObjectProperties(std::u16string_view Value) {
  // A cleared resource has no row to update, so neither the field nor the table changes.
  if (ID < 0) return;
  ObjectProperties = Value;
  WriteColumn(u"ObjectProperties", Value);
}

void TfwResource::UpdateSQLStr(std::u16string_view Value) {
  if (ID < 0) return;
  SQLStr = Value;
  WriteColumn(u"SQLStr", Value);
}

// Location and component are written as names inside TypeID(), so their IDs are looked up in the
// database where the script runs.
std::u16string TfwResource::ReverseEngineerSQL() const {
  return u"INSERT INTO Resources (ID, \"Name\", LocationID, ComponentID, SQLStr, \"Description\", ObjectProperties, "
         u"SecurityLevel, LinkTable, TargetTable) VALUES (" +
         IntToStr(ID) + u", " + QuoteSQLString(ResName) + u", TypeID(" + QuoteSQLString(Location) + u"), TypeID(" +
         QuoteSQLString(Component) + u"), " + QuoteSQLString(SQLStr) + u", " + QuoteSQLString(Description) + u", " +
         QuoteSQLString(ObjectProperties) + u", " + IntToStr(SecurityLevel) + u", " + LiteralOrNull(LinkTable) +
         u", " + LiteralOrNull(TargetTable) + u")!\r";
}

// The resource keeps plain pointers to its windows and panels, and this is where they are dropped
// when one is destroyed. A new pointer field of that sort needs its own Forget line, or it would
// dangle.
void TfwResource::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) {
    auto Forget = [AComponent](auto*& Field) {
      if (static_cast<TComponent*>(Field) == AComponent) Field = nullptr;
    };
    Forget(ChartPanel);
    Forget(CubePanel);
    Forget(Dataviewer);
    Forget(DataviewerForm);
    Forget(GridForm);
    Forget(CubeForm);
    Forget(ChartForm);
    Forget(KanbanForm);
    Forget(WorkSurfaceForm);
    Forget(KanbanLayout);
    Forget(RapidEntryGridForm);
  }
  TComponent::Notification(AComponent, Operation);
}

// ---- TfwResourcesQ ----

TfwResourcesQ::TfwResourcesQ() : TKVRQuery(nullptr) {
  // Made before the early return, so ResByName has an object to hand out even when the query stays
  // closed during exit.
  FResource = Make<TfwResource>(this);
  if (AppExiting()) return;
  TfwDBObject* DB = DBObject();
  if (!DB->Connected()) throw Exception(std::u16string(SResourcesNotConnected));
  SetDatabaseName(DB->DB()->DatabaseName());
  SetSessionName(DB->SessionName());
  const int32_t Level = DB->SecurityLevel();
  TfwQuery* Q = DB->ExecQ();
  Q->RefreshData(SDuplicateReportsSQL);
  // The check runs at every level, but only users above 80 see the warning. DataToString reads the
  // open rows, so ExecQ is closed further down.
  if (Level > 80 && Q->DataPresent()) ShowMessage(std::u16string(SDuplicateReports) + Q->DataToString(true, u','));
  SetSQLText(ReplaceAllStr(SResourcesSQL, u"%0:d", IntToStr(Level), false));
  Q->CloseUnprepare();
  Open();
  // Names compare exactly (the engine's own comparison ignores trailing blanks); the first row of a
  // name wins, as the rows are ordered by name.
  TField* NameField = FieldByName(u"Name");
  TField* IDField = FieldByName(u"ID");
  WalkRecords([&](const TBookmark&) { FNameIDs.emplace(NameField->AsString(), IDField->AsInteger()); });
  // Set last, so that the walk above does not refill the shared resource for each row. From here
  // on, FResource follows the cursor.
  AfterScroll = [this](TDataSet& DataSet) { RefillResource(DataSet); };
}

TfwResourcesQ::~TfwResourcesQ() {
  // Detached first, so closing cannot call back into an object being destroyed.
  AfterScroll = nullptr;
  Close();
}

void TfwResourcesQ::RefillResource(TDataSet&) { FillResource(*FResource); }

void TfwResourcesQ::FillResource(TfwResource& aResource) {
  aResource.ID = FieldByName(u"ID")->AsInteger();
  aResource.ResName = FieldByName(u"Name")->AsString();
  aResource.ObjectProperties = FieldByName(u"ObjectProperties")->AsString();
  aResource.TargetTable = FieldByName(u"TargetTable")->AsString();
  aResource.LinkTable = FieldByName(u"LinkTable")->AsString();
  aResource.SecurityLevel = FieldByName(u"SecurityLevel")->AsInteger();
  aResource.SQLStr = FieldByName(u"SQLStr")->AsString();
  aResource.AuthorID = FieldByName(u"AuthorID")->AsInteger();
  aResource.ComponentID = FieldByName(u"ComponentID")->AsInteger();
  aResource.Component = FieldByName(u"Component")->AsString();
  aResource.Description = FieldByName(u"Description")->AsString();
  aResource.Location = FieldByName(u"Location")->AsString();
  aResource.ActionTarget = ActionTargetOfLocation(aResource.Location);
  aResource.Populated = true;
}

// Returns the same object for the same ID while the query lives, so open windows and changed
// properties stay with it. Only found rows are cached: an unknown ID gives a new cleared resource
// on each call. The result is never null and is owned by the query.
TfwResource* TfwResourcesQ::ResByID(int32_t aID) {
  if (auto Found = FResourceList.find(aID); Found != FResourceList.end()) return Found->second;
  auto* Result = Make<TfwResource>(this);
  if (!Active()) {
    Result->Clear();
    return Result;
  }
  // The shared resource keeps the row it showed while the lookup moves.
  TDataSetNotifyEvent Handler = std::move(AfterScroll);
  AfterScroll = nullptr;
  try {
    First();
    if (Locate(u"ID", {Variant::FromInteger(aID)}, {})) {
      FillResource(*Result);
      FResourceList.emplace(aID, Result);
    } else {
      Result->Clear();
    }
  } catch (...) {
    // The handler is restored on failure too; otherwise the shared resource would stop following
    // the cursor.
    AfterScroll = std::move(Handler);
    throw;
  }
  AfterScroll = std::move(Handler);
  return Result;
}

// An unknown name clears and returns the shared resource, so the result is never null, but it
// changes with the next scroll. Callers can tell by Populated or an ID of -1.
TfwResource* TfwResourcesQ::ResByName(std::u16string_view aResName) {
  if (auto Found = FNameIDs.find(std::u16string(aResName)); Found != FNameIDs.end()) return ResByID(Found->second);
  FResource->Clear();
  return FResource;
}

// ---- Accessors ----

TfwResourcesQ* ResourcesQ() {
  // If the constructor throws for want of a connection, nothing is stored and the next call tries
  // again.
  if (!GResourcesQ()) GResourcesQ() = std::make_unique<TfwResourcesQ>();
  return GResourcesQ().get();
}

void FreeResourcesQ() { GResourcesQ().reset(); }

TfwResource* ResByID(int32_t aID) { return ResourcesQ()->ResByID(aID); }
TfwResource* ResByName(std::u16string_view aResName) { return ResourcesQ()->ResByName(aResName); }

void InstallResourceServices() {
  DBHooks().ResourceSQL = [](const std::u16string& aName) {
    // Checked first because creating the query without a connection throws; the hook answers an
    // empty text instead.
    return DBObject()->Connected() ? ResByName(aName)->SQLStr : std::u16string();
  };
  DBHooks().FreeGlobalObjects.push_back(FreeResourcesQ);
}

}  // namespace kvr
