/*
 * Implements triggers: their action time and type, watched columns, WHEN condition and body, and
 * the SQL text rebuilt from them. Compiling the body and the condition calls back into the owning
 * trigger, which binds OldRow and NewRow to the row tokens in the body's tree and records the
 * columns, functions and procedures used. Dependency updates and renames work from those lists, so
 * they compile first. The body has to be compiled before the condition, whose row names bind into
 * the body's tree. A table's trigger list also sorts its triggers into lists by time and action.
 */
#include "engine/catalog/kvrtrigger.h"

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrtable.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtype.h"
#include "engine/sql/kvrsqlbuild.h"

namespace kvr {

namespace {

constexpr std::u16string_view CRLF = u"\r\n";
// Positions of the two rows among the arguments of the rows token, which is itself argument 1 of
// the body's root token.
constexpr int32_t OldRowID = 0;
constexpr int32_t NewRowID = 1;


// The stored body after its own header line; nothing when it has a single line.
std::u16string BodyAfterHeader(std::u16string_view Body) {
  // Searching for the line feed alone handles both CRLF and LF endings: a header line, CRLF, then
  // BEGIN and the rest gives the text from BEGIN on.
  const size_t Break = Body.find(u'\n');
  return Break == std::u16string_view::npos ? std::u16string() : std::u16string(Body.substr(Break + 1));
}

void SortAndDedupe(TKVRSelectedConfigObjects& List) {
  // Sorting by ID brings repeated entries of one object together before the duplicates are
  // removed.
  List.SortByID();
  List.RemoveDuplicates();
}

bool Holds(const TKVRSelectedConfigObjects& List, const TKVRConfigObject* Object) {
  for (int32_t I = 0; I < List.Count(); ++I)
    if (List.Objects(I) == Object) return true;
  return false;
}

}  // namespace

std::u16string TriggerActionTimeName(int32_t ActionTime) {
  switch (ActionTime) {
    case tatBefore: return u"Before";
    case tatAfter: return u"After";
    case tatError: return u"Error";
    case tatInsteadOf: return u"Instead Of";
    // A value outside the known times gives an empty name instead of an error; Validate is where
    // such a value is refused.
    default: return {};
  }
}

std::u16string TriggerActionTypeName(int32_t ActionType) {
  switch (ActionType) {
    case tatInsert: return u"Insert";
    case tatUpdate: return u"Update";
    case tatDelete: return u"Delete";
    case tatAll: return u"All";
    case tatLoadUpdate: return u"Load Update";
    default: return {};
  }
}

// ---- TKVRTriggerColumn ----

TKVRTrigger* TKVRTriggerColumn::Trigger() const {
  // The direct parent is the column list and the parent of that list is the trigger. An entry in
  // no list, or in a list without a trigger, gives nullptr.
  return Parent() ? dynamic_cast<TKVRTrigger*>(Parent()->Parent()) : nullptr;
}

TKVRCatalogColumn* TKVRTriggerColumn::Column() const {
  TKVRTrigger* Owner = Trigger();
  TKVRVirtualTable* Table = Owner ? Owner->Table() : nullptr;
  // Without a trigger and table there is nothing to look the ID up in, and this raises an error.
  // ColumnName returns an empty text in the same case.
  if (!Table)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"column", FColumnID));
  return static_cast<TKVRCatalogColumn*>(Table->Columns().FindByID(FColumnID, true));
}

void TKVRTriggerColumn::SetColumn(TKVRCatalogColumn* Value) {
  // No column is stored as ID 0.
  const int32_t NewID = Value ? Value->ID() : 0;
  if (FColumnID == NewID) return;
  FColumnID = NewID;
  SetModified(true);
}

std::u16string TKVRTriggerColumn::ColumnName() const {
  TKVRTrigger* Owner = Trigger();
  TKVRVirtualTable* Table = Owner ? Owner->Table() : nullptr;
  TKVRConfigObject* Column = Table ? Table->Columns().FindByID(FColumnID, false) : nullptr;
  return Column ? Column->Name() : std::u16string();
}

void TKVRTriggerColumn::UpdateDependency(TKVRConfigObject* Source) {
  // The class test keeps an object of another kind that happens to have the same ID from matching.
  // The trigger is registered as the dependent, not this entry.
  if (dynamic_cast<TKVRCatalogColumn*>(Source) && Source->ID() == FColumnID)
    if (TKVRTrigger* Owner = Trigger()) Source->Dependencies().Add(Owner);
}

void TKVRTriggerColumn::ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
  // Only the number of the column changes, not which column is watched, so the entry is not marked
  // modified.
  if (dynamic_cast<TKVRCatalogColumn*>(Source) && Source->ID() == FColumnID) FColumnID = NewID;
}

void TKVRTriggerColumn::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRCatalogObject::Assign(FromObject, CopyReferences);
  if (const auto* From = dynamic_cast<const TKVRTriggerColumn*>(&FromObject)) FColumnID = From->FColumnID;
}

bool TKVRTriggerColumn::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRTriggerColumn*>(&ObjectToCompare);
  if (!Other) return false;
  // By name, two definitions of one table match even when their IDs differ: column 3 and column 5
  // are equal if both are called Price. Each name is looked up in the table of its own trigger.
  return CompareID ? FColumnID == Other->FColumnID : SameTextNoLocale(ColumnName(), Other->ColumnName());
}

void TKVRTriggerColumn::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRCatalogObject::Save(Stream, CRCOnly);
  // Only the ID is stored. The name is looked up when needed, so renaming a column leaves this
  // record as it is.
  Stream.WriteInteger(FColumnID);
}

void TKVRTriggerColumn::Load(TKVRMemoryStream& Stream) {
  TKVRCatalogObject::Load(Stream);
  FColumnID = Stream.ReadInteger();
}

std::u16string TKVRTriggerColumn::GetCreateSQL(bool, bool, bool) { return QuoteIdentifier(ColumnName()); }

const TKVRInfoTable& TKVRTriggerColumns::TableDefinition() {
  static constexpr TKVRInfoColumn Columns[] = {
      InfoVarChar(u"TableName", 80, true), InfoVarChar(u"TriggerName", 80, true),
      InfoVarChar(u"ColumnName", 80, true), InfoTyped(u"OrdinalPos", dtInteger)};
  static constexpr std::u16string_view Indexes[] = {u"TableName", u"TriggerName", u"ColumnName"};
  static constexpr TKVRInfoTable Table{u"TriggerColumns", Columns, Indexes};
  return Table;
}

// ---- TKVRTriggerExpr ----

TKVRTriggerExpr::TKVRTriggerExpr(TKVRTrigger& Owner) : TKVRCatalogExpr(&Owner), FOwner(Owner) {
  SetCatalog(Owner.Catalog());
}

// Clear has to run here: once the base destructor runs, virtual calls no longer reach the
// overrides of this class and so no longer reach the owner.
TKVRTriggerExpr::~TKVRTriggerExpr() { Clear(); }

std::u16string TKVRTriggerExpr::TypeName() const { return FOwner.Name() + u" trigger condition"; }

void TKVRTriggerExpr::ValidateTokens() {
  RestoreCatalog();
  TKVRExprValidater* Validater = Compiler().Validater;
  // Without a validater the condition is left unchecked and no error is raised.
  if (!Validater) return;
  Validater->Initialize(this);
  // A WHEN condition must yield a boolean; the requirement is set after Initialize and before
  // Validate, which applies it.
  Validater->SetRequiredDataType(dtBoolean);
  Validater->SetRequiredSubType(0);
  try {
    Validater->Validate();
  } catch (...) {
    // After a failure the validater is initialised again and unlocked before the error goes on, so
    // the compiler's validater does not keep the state of the failed run.
    Validater->Initialize(this);
    Validater->Unlock();
    throw;
  }
}

std::u16string TKVRTriggerExpr::GetDefaultTableName(const TKVRExprToken*) { return FOwner.TableName(); }
// The condition and the body both forward to the owner, so they share one set of binding rules and
// one set of reference lists.
void TKVRTriggerExpr::ResolveRowColumn(TKVRExprToken* Token) { FOwner.BindRowVariable(*this, Token); }
void TKVRTriggerExpr::ColumnFound(TKVRExprToken* Token) { FOwner.AddRowColumn(Token); }
void TKVRTriggerExpr::FunctionFound(TKVRExprToken* Token) { FOwner.AddFunction(Token); }
TKVRConfigObject* TKVRTriggerExpr::GetDefaultTable() const { return FOwner.Table(); }

// ---- TKVRTriggerRoutine ----

TKVRTriggerRoutine::TKVRTriggerRoutine(TKVRTrigger& Owner) : TKVRCatalogRoutine(&Owner), FOwner(Owner) {
  SetCatalog(Owner.Catalog());
}

TKVRTriggerRoutine::~TKVRTriggerRoutine() { Clear(); }

std::u16string TKVRTriggerRoutine::TypeName() const { return FOwner.Name() + u" trigger"; }

std::unique_ptr<TKVRExprToken> TKVRTriggerRoutine::ParseTokens() {
  RestoreCatalog();
  TKVRExprParser* Parser = Compiler().Parser;
  // Without a parser there is no token tree, and the row binding and reference code of the trigger
  // treats that as nothing to bind.
  if (!Parser) return nullptr;
  Parser->Initialize(this);
  TKVRParseOptions Options{poNoParameters, poAllowSchemaQualifier, poAllowTableQualifier, poCheckEndRoutine};
  // Exception handling and retry are accepted only in the body of an Error trigger.
  if (FOwner.ActionTime() == tatError) {
    Options.Include(poAllowExceptionHandling);
    Options.Include(poAllowRetry);
  }
  // Bodies last modified under an older catalog version are parsed with conversion. SetModified
  // raises the routine version to that of the catalog, so an edited trigger in a current catalog
  // is parsed without it.
  if (FOwner.RoutineVersion() < VersionOf(204)) Options.Include(poConvertDynamic);
  return Parser->ParseTriggerRoutine(Options);
}

std::u16string TKVRTriggerRoutine::GetDefaultTableName(const TKVRExprToken*) { return FOwner.TableName(); }
void TKVRTriggerRoutine::ResolveRowColumn(TKVRExprToken* Token) { FOwner.BindRowVariable(*this, Token); }
void TKVRTriggerRoutine::ColumnFound(TKVRExprToken* Token) { FOwner.AddRowColumn(Token); }
void TKVRTriggerRoutine::FunctionFound(TKVRExprToken* Token) { FOwner.AddFunction(Token); }
void TKVRTriggerRoutine::ProcedureFound(TKVRExprToken* Token) { FOwner.AddProcedure(Token); }

void TKVRTriggerRoutine::AfterCompile() {
  // A body may use the same column or routine many times, and each use adds an entry while
  // compiling.
  SortAndDedupe(*FOwner.FReferencedOldRowColumns);
  SortAndDedupe(*FOwner.FReferencedNewRowColumns);
  SortAndDedupe(*FOwner.FReferencedFunctions);
  SortAndDedupe(*FOwner.FReferencedProcedures);
}

void TKVRTriggerRoutine::AfterDecompile() {
  // The lists also hold what the condition added, so the condition has to be compiled again along
  // with the body to fill them completely.
  FOwner.FReferencedOldRowColumns->Clear();
  FOwner.FReferencedNewRowColumns->Clear();
  FOwner.FReferencedFunctions->Clear();
  FOwner.FReferencedProcedures->Clear();
}

TKVRConfigObject* TKVRTriggerRoutine::GetDefaultTable() const { return FOwner.Table(); }

// ---- TKVRTrigger ----

TKVRTrigger::TKVRTrigger(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
    : TKVRCatalogObject(OwnerConfig, OwnerCatalog),
      FTriggerColumns(std::make_unique<TKVRTriggerColumns>(OwnerConfig, OwnerCatalog)),
      FReferencedOldRowColumns(std::make_unique<TKVRSelectedColumns>(OwnerConfig)),
      FReferencedNewRowColumns(std::make_unique<TKVRSelectedColumns>(OwnerConfig)),
      FReferencedFunctions(std::make_unique<TKVRSelectedFunctions>(OwnerConfig)),
      FReferencedProcedures(std::make_unique<TKVRSelectedProcedures>(OwnerConfig)),
      FRoutineVersion(OwnerCatalog ? OwnerCatalog->Version() : KVRCatalogVersion) {
  // The watched columns find their trigger, and through it the table, by this parent link.
  FTriggerColumns->SetParent(this);
  // The expressions come after the reference lists because they report to them. Both constructors
  // also read the trigger's catalog, which the base constructor has been given by then.
  FConditionExpr = std::make_unique<TKVRTriggerExpr>(*this);
  FDefinition = std::make_unique<TKVRTriggerRoutine>(*this);
}

TKVRTrigger::~TKVRTrigger() {
  // The expressions report to the reference lists while they free their trees.
  FDefinition.reset();
  FConditionExpr.reset();
}

TKVRVirtualTable* TKVRTrigger::Table() const {
  return Parent() ? dynamic_cast<TKVRVirtualTable*>(Parent()->Parent()) : nullptr;
}

std::u16string TKVRTrigger::TableName() const {
  TKVRVirtualTable* Owner = Table();
  return Owner ? Owner->Name() : std::u16string();
}

void TKVRTrigger::SetActionTime(int32_t Value) {
  if (FActionTime == Value) return;
  FActionTime = Value;
  SetModified(true);
}

void TKVRTrigger::SetActionType(int32_t Value) {
  if (FActionType == Value) return;
  FActionType = Value;
  SetModified(true);
}

void TKVRTrigger::SetModified(bool Value) {
  // An edit counts as written for the current catalog version, which decides how ParseTokens reads
  // the body. Clearing the flag leaves the version alone.
  if (Value && Catalog()) FRoutineVersion = Catalog()->Version();
  TKVRCatalogObject::SetModified(Value);
}

// This flag and the two temporary flags below are passed on to the watched columns, so that the
// list agrees with its trigger.
void TKVRTrigger::SetSystemObject(bool Value) {
  TKVRCatalogObject::SetSystemObject(Value);
  FTriggerColumns->SetSystemObject(Value);
}

void TKVRTrigger::SetTemporary(bool Value) {
  TKVRCatalogObject::SetTemporary(Value);
  FTriggerColumns->SetTemporary(Value);
}

void TKVRTrigger::SetTemporaryForSession(bool Value) {
  TKVRCatalogObject::SetTemporaryForSession(Value);
  FTriggerColumns->SetTemporaryForSession(Value);
}

void TKVRTrigger::BindRowVariable(TKVRCatalogExpr& Expr, TKVRExprToken* Token) {
  (void)Expr;
  Token->SetTokenType(ttROWCOLUMNREF);
  // Cleared first, so a name that matches neither row, or a row this action does not have, stays
  // unbound and AddRowColumn later ignores it.
  Token->SetSourceToken(nullptr);
  // Taken from the body even when the token belongs to the condition: the row tokens exist only in
  // the body's tree.
  const TKVRExprToken* Routine = FDefinition->Tokens();
  TKVRExprToken* Rows = Routine && Routine->NumArguments() > 1 ? Routine->ArgumentTokens(1) : nullptr;
  if (!Rows || Rows->NumArguments() < 2) return;
  // An insert has no old row and a delete has no new one. In a Delete trigger OldRow binds and
  // NewRow stays unbound; for Update, Load Update and All both bind.
  const bool OldAllowed = FActionType != tatInsert;
  const bool NewAllowed = FActionType != tatDelete;
  if (OldAllowed && SameTextNoLocale(Token->SourceName(), u"OldRow"))
    Token->SetSourceToken(Rows->ArgumentTokens(OldRowID));
  else if (NewAllowed && SameTextNoLocale(Token->SourceName(), u"NewRow"))
    Token->SetSourceToken(Rows->ArgumentTokens(NewRowID));
}

void TKVRTrigger::AddFunction(TKVRExprToken* Token) {
  // A call for which no function is found is not recorded, so it creates no dependency.
  if (TKVRFunction* Found = CalledFunction(Catalog(), *Token)) FReferencedFunctions->Add(Found);
}

void TKVRTrigger::AddProcedure(TKVRExprToken* Token) {
  if (TKVRProcedure* Found = CalledProcedure(Catalog(), *Token)) FReferencedProcedures->Add(Found);
}

bool TKVRTrigger::References(const TKVRConfigObject* Source) const {
  return Holds(*FReferencedOldRowColumns, Source) || Holds(*FReferencedNewRowColumns, Source) ||
         Holds(*FReferencedFunctions, Source) || Holds(*FReferencedProcedures, Source);
}

void TKVRTrigger::AddRowColumn(TKVRExprToken* Token) {
  // Only references that BindRowVariable has bound to a row are recorded.
  if (Token->TokenType() != ttROWCOLUMNREF || !Token->SourceToken()) return;
  TKVRVirtualTable* Owner = Table();
  if (!Owner) return;
  const TKVRExprToken* Routine = FDefinition->Tokens();
  const TKVRExprToken* Rows = Routine && Routine->NumArguments() > 1 ? Routine->ArgumentTokens(1) : nullptr;
  if (!Rows || Rows->NumArguments() < 2) return;
  // By name: on a view the bound position is the one in the rows of the table under it.
  auto* Column = static_cast<TKVRCatalogColumn*>(Owner->Columns().FindByName(Token->Name(), false));
  // A name that is not a column of the trigger's own table is skipped without an error.
  if (!Column) return;
  // The same token that BindRowVariable stored tells the old row from the new one, so OldRow.Price
  // and NewRow.Price put the same column into different lists.
  if (Token->SourceToken() == Rows->ArgumentTokens(OldRowID)) FReferencedOldRowColumns->Add(Column);
  if (Token->SourceToken() == Rows->ArgumentTokens(NewRowID)) FReferencedNewRowColumns->Add(Column);
}

std::u16string TKVRTrigger::BuildDefinitionSQL(bool IncludeDescription) const {
  // Starts without CREATE or ALTER, which the callers put in front. A trigger T on Items gives
  // TRIGGER "T" BEFORE UPDATE OF "Price" ON "Items", then the WHEN line, the body and the
  // description.
  std::u16string Text = u"TRIGGER " + QuoteIdentifier(Name()) + u" " + UpperCaseStr(ActionTimeName()) + u" " +
                        UpperCaseStr(ActionTypeName());
  // Other actions have no OF list, in line with Validate, which refuses watched columns for them.
  if (FActionType == tatUpdate) {
    const std::u16string Watched = FTriggerColumns->GetCreateSQL(false, false, false);
    if (!Watched.empty()) Text += u" OF " + Watched;
  }
  Text += u" ON " + QuoteIdentifier(TableName());
  const std::u16string Condition = TrimText(FConditionExpr->Expression());
  if (!Condition.empty()) Text += std::u16string(CRLF) + u"WHEN " + Condition;
  // The stored header line is dropped because the header above was just built from the current
  // properties; keeping it would repeat the header, possibly with an old name or action.
  Text += std::u16string(CRLF) + BodyAfterHeader(TrimText(FDefinition->Expression()));
  if (IncludeDescription && !TrimText(Description()).empty())
    Text += std::u16string(CRLF) + u"DESCRIPTION " + QuoteString(TrimText(Description()), u'\'');
  return Text;
}

std::u16string TKVRTrigger::GetCreateSQL(bool, bool, bool) { return u"CREATE " + BuildDefinitionSQL(true); }

std::u16string TKVRTrigger::GetDropSQL(bool, bool) {
  return u"DROP TRIGGER " + QuoteIdentifier(Name()) + u" FROM " + QuoteIdentifier(TableName());
}

// This object is the old definition and Other the new one when Kind is dkChanged. For a new or
// dropped trigger the text comes from this object alone. The result is left in FAlterSQL.
void TKVRTrigger::PrepareAlterSQL(int32_t Kind, TKVRTrigger& Other) {
  switch (Kind) {
    case dkNew:
      FAlterSQL = GetCreateSQL(false, false, false);
      return;
    case dkChanged: {
      // Compared without IDs, so two definitions that differ only in object numbers need no ALTER
      // text.
      if (Compare(Other, false)) {
        FAlterSQL.clear();
        return;
      }
      FAlterSQL = u"ALTER " + Other.BuildDefinitionSQL(false);
      // Written only when it differs, even if the new one is empty: going from a text to none
      // gives DESCRIPTION '', which BuildDefinitionSQL would leave out.
      if (TrimText(Description()) != TrimText(Other.Description()))
        FAlterSQL += std::u16string(CRLF) + u"DESCRIPTION " + QuoteString(TrimText(Other.Description()), u'\'');
      return;
    }
    case dkDropped:
      FAlterSQL = GetDropSQL(false, false);
      return;
    default:
      FAlterSQL.clear();
  }
}

void TKVRTrigger::BuildAlterSQL(int32_t DifferenceKind, TKVRConfigObject* OtherObject, char16_t) {
  auto* Other = dynamic_cast<TKVRTrigger*>(OtherObject);
  // A change needs both definitions. Without the other trigger FAlterSQL keeps its earlier value.
  if (DifferenceKind == dkChanged && !Other) return;
  // For kinds other than dkChanged the second argument is not used, so this object fills the place
  // of a missing one.
  PrepareAlterSQL(DifferenceKind, Other ? *Other : *this);
}

TKVRConfigObject* TKVRTrigger::GetDependencyParentObject() {
  TKVRVirtualTable* Owner = Table();
  // Dependencies of a trigger count against its table; a trigger in no table stands for itself.
  return Owner ? static_cast<TKVRConfigObject*>(Owner) : this;
}

void TKVRTrigger::UpdateDependency(TKVRConfigObject* Source) {
  // The reference lists are filled by compiling, so without this a trigger not yet compiled would
  // miss its dependencies.
  Compile();
  FTriggerColumns->UpdateDependency(Source);
  if (References(Source)) Source->Dependencies().Add(this);
}

void TKVRTrigger::ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
  Compile();
  // Only the watched columns store IDs. Condition and body are kept as text that refers to objects
  // by name, so they need no change.
  FTriggerColumns->ChangeDependencyID(Source, NewID);
}

void TKVRTrigger::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  Compile();
  // The list that holds Source decides which kind of symbol is renamed, so a function with the
  // same name as a renamed column is not touched. A source in none of the lists leaves the trigger
  // unchanged.
  TKVRTokenType Kind;
  if (Holds(*FReferencedOldRowColumns, Source) || Holds(*FReferencedNewRowColumns, Source))
    Kind = ttROWCOLUMNREF;
  else if (Holds(*FReferencedFunctions, Source))
    Kind = ttFUNCREF;
  else if (Holds(*FReferencedProcedures, Source))
    Kind = ttPROCREF;
  else
    return;
  // Source must still carry its old name, so this has to run before the object itself is renamed.
  const std::u16string OldName = Source->Name();
  // An empty condition is skipped, as in Compile. Watched columns need no renaming because they
  // are stored by ID.
  if (!FConditionExpr->Expression().empty()) FConditionExpr->RenameSymbols(Kind, OldName, NewName);
  FDefinition->RenameSymbols(Kind, OldName, NewName);
  SetModified(true);
}

int64_t TKVRTrigger::GetMemorySize() const {
  // The texts are UTF-16 with two bytes per code unit, so a body of 100 units counts as 200 bytes.
  return TKVRCatalogObject::GetMemorySize() + FTriggerColumns->MemorySize() + FReferencedOldRowColumns->MemorySize() +
         FReferencedNewRowColumns->MemorySize() + FReferencedFunctions->MemorySize() +
         FReferencedProcedures->MemorySize() + 2 * static_cast<int64_t>(FConditionExpr->Expression().size()) +
         2 * static_cast<int64_t>(FDefinition->Expression().size());
}

int32_t TKVRTrigger::GetMemoryCount() const { return 1 + FTriggerColumns->Count(); }

void TKVRTrigger::Reset() {
  TKVRCatalogObject::Reset();
  FTriggerColumns->Reset();
}

void TKVRTrigger::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRCatalogObject::Assign(FromObject, CopyReferences);
  const auto* From = dynamic_cast<const TKVRTrigger*>(&FromObject);
  if (!From) return;
  FActionTime = From->FActionTime;
  FActionType = From->FActionType;
  FTriggerColumns->Assign(*From->FTriggerColumns, CopyReferences);
  FConditionExpr->Assign(*From->FConditionExpr, CopyReferences);
  FDefinition->Assign(*From->FDefinition, CopyReferences);
  // The version goes with the body, so the copy is parsed with the same conversion option as the
  // source. The reference lists are not copied; compiling the copy fills them.
  FRoutineVersion = From->FRoutineVersion;
}

bool TKVRTrigger::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRTrigger*>(&ObjectToCompare);
  // The routine version is left out: the same trigger stored under two versions counts as equal.
  return Other && TKVRCatalogObject::Compare(ObjectToCompare, CompareID) && FActionTime == Other->FActionTime &&
         FActionType == Other->FActionType && FTriggerColumns->Compare(*Other->FTriggerColumns, CompareID) &&
         FConditionExpr->Compare(*Other->FConditionExpr) && FDefinition->Compare(*Other->FDefinition);
}

void TKVRTrigger::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FActionTime);
  Stream.WriteInteger(FActionType);
  // Load decides by the action type whether this list follows, so the type has to be written
  // before it and the condition on both sides must stay the same.
  if (FActionType == tatUpdate) FTriggerColumns->Save(Stream, CRCOnly);
  Stream.WriteString(FConditionExpr->Expression());
  Stream.WriteString(FDefinition->Expression());
  Stream.WriteCurrency(FRoutineVersion);
}

void TKVRTrigger::Load(TKVRMemoryStream& Stream) {
  TKVRCatalogObject::Load(Stream);
  FActionTime = Stream.ReadInteger();
  FActionType = Stream.ReadInteger();
  if (FActionType == tatUpdate)
    FTriggerColumns->Load(Stream);
  else
    FTriggerColumns->Clear();
  std::u16string Text;
  Stream.ReadString(Text);
  FConditionExpr->SetExpression(Text);
  Stream.ReadString(Text);
  FDefinition->SetExpression(Text);
  // Records of older configurations end before this field, and reading it there would run past the
  // trigger's own data. FRoutineVersion then keeps the value it had.
  if (ConfigVersion() >= VersionOf(204)) FRoutineVersion = Stream.ReadCurrency();
}

void TKVRTrigger::Validate() {
  TKVRCatalogObject::Validate();
  // These range tests rely on the constants being numbered without gaps, from tatBefore to
  // tatInsteadOf and from tatInsert to tatLoadUpdate. A new constant outside those ends would be
  // refused here.
  if (FActionTime < tatBefore || FActionTime > tatInsteadOf) ActionTimeError();
  if (FActionType < tatInsert || FActionType > tatLoadUpdate) ActionTypeError();
  // The record keeps watched columns for update triggers only: any other list would be lost at the
  // next load and the trigger would then fire on every update.
  if (FActionType != tatUpdate && FTriggerColumns->Count() > 0)
    TKVRConfigObject::MetadataError(u"Only an UPDATE trigger can name the columns it watches", 0, 0);
  FTriggerColumns->Validate();
}

void TKVRTrigger::Compile() {
  // The body goes first because BindRowVariable looks for the row tokens in its tree. With the
  // order reversed, OldRow and NewRow in the condition would stay unbound and their columns
  // unrecorded.
  FDefinition->Compile();
  if (!FConditionExpr->Expression().empty()) FConditionExpr->Compile();
}

void TKVRTrigger::Decompile() {
  // Both are dropped together: bound tokens of the condition refer to row tokens in the body's
  // tree, which must not be used once that tree is gone.
  FDefinition->Decompile();
  FConditionExpr->Decompile();
}

void TKVRTrigger::ActionTimeError() const { TKVRConfigObject::MetadataError(u"The trigger action time is invalid", 0, 0); }
void TKVRTrigger::ActionTypeError() const { TKVRConfigObject::MetadataError(u"The trigger action type is invalid", 0, 0); }

// ---- TKVRTriggers ----

TKVRTriggers::~TKVRTriggers() {
  // The per-action lists refer to the triggers the base destructor frees.
  for (auto& List : FLists) List.reset();
}

TKVRReferencedTriggers& TKVRTriggers::Referenced(TKVRTriggerListKind Kind) {
  auto& List = FLists[Kind];
  // Each list is made on first use, so a kind without triggers may still be null and code that
  // walks FLists has to test for that.
  if (!List) {
    List = std::make_unique<TKVRReferencedTriggers>(Config(), Catalog());
    List->SetParent(this);
  }
  return *List;
}

void TKVRTriggers::SetupTriggerInformation() {
  // The lists are emptied, not freed, so references handed out by Referenced stay valid while the
  // sorting starts afresh.
  for (auto& List : FLists)
    if (List) List->Clear();
  for (int32_t I = 0; I < Count(); ++I) {
    TKVRTrigger* Trigger = GetTrigger(I);
    if (!Trigger) continue;
    const int32_t Time = Trigger->ActionTime();
    // Instead Of triggers and invalid times have no list here. Letting them through would give a
    // time offset above 2 or below 0 and so the list of another action.
    if (Time < tatBefore || Time > tatError) continue;
    // Three lists (Before, After, Error) per action, the actions in the order Insert, Update, Delete, Load.
    const auto Put = [&](int32_t Action) {
      // After Update has action 1 and time offset 1, which gives list 1 * 3 + 1 = 4. The highest
      // is Error for Load, 3 * 3 + 2 = 11.
      Referenced(static_cast<TKVRTriggerListKind>(Action * 3 + (Time - 1))).Add(Trigger);
    };
    switch (Trigger->ActionType()) {
      case tatInsert: Put(0); break;
      case tatUpdate: Put(1); break;
      case tatDelete: Put(2); break;
      case tatLoadUpdate: Put(3); break;
      case tatAll:
        // An All trigger joins the list of its time for each of the four actions: Before All goes
        // into lists 0, 3, 6 and 9.
        for (int32_t Action = 0; Action < 4; ++Action) Put(Action);
        break;
      default: break;
    }
  }
}

int64_t TKVRTriggers::GetMemorySize() const {
  int64_t Size = TKVRCatalogObjects::GetMemorySize();
  for (const auto& List : FLists)
    if (List) Size += List->MemorySize();
  return Size;
}

const TKVRInfoTable& TKVRTriggers::TableDefinition() {
  static constexpr TKVRInfoColumn Columns[] = {
      InfoVarChar(u"TableName", 80, true),  InfoVarChar(u"Name", 80, true),     InfoClob(u"Description", false),
      InfoVarChar(u"ActionTime", 15, true), InfoVarChar(u"ActionType", 15, true), InfoClob(u"Condition", false),
      InfoClob(u"Definition", false),       InfoTyped(u"Enabled", dtBoolean),    InfoTyped(u"OrdinalPos", dtInteger),
      InfoClob(u"CreateSQL", true),         InfoClob(u"DropSQL", true)};
  static constexpr std::u16string_view Indexes[] = {u"TableName", u"Name"};
  // Static, because the caller receives a reference that must outlive this call.
  static constexpr TKVRInfoTable Table{u"Triggers", Columns, Indexes};
  return Table;
}

}  // namespace kvr
