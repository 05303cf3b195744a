/*
 * Holds stored procedures and functions as catalog objects: their parameters, SQL text or external
 * module, dependencies, locks and stored form. A routine is filled either from a validated token
 * through the Build methods or from a stream through Load. Its definition object reports the calls
 * it finds while compiling, which fills the lists of referenced routines; dependency checks and
 * renames therefore compile first. External routines open their module on the first call and keep
 * the handle until it is closed. The procedure and function lists of a schema check new names
 * against each other.
 */
#include "engine/catalog/kvrroutine.h"

#include "engine/base/kvrerror.h"
#include "engine/base/kvrsqlscan.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrmodule.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

constexpr std::u16string_view CRLF = u"\r\n";

// Arguments of a routine header token.
constexpr int32_t ParamsArgument = 0;
// The result's token is itself the first argument of this one. When it is absent, BuildResultParam
// marks the routine as having no result.
constexpr int32_t ResultArgument = 2;
// The presence of this argument alone makes BuildModule treat the routine as external.
constexpr int32_t ModuleArgument = 4;

// Returns null for a missing token or an index out of range, so optional header parts can be
// reached by nesting calls.
const TKVRExprToken* ArgumentOf(const TKVRExprToken* Token, int32_t Index) {
  if (!Token || Index < 0 || Index >= Token->NumArguments()) return nullptr;
  return Token->ArgumentTokens(Index);
}

// Compares pointers, not names, so it finds just the very object the list refers to.
bool Holds(const TKVRSelectedConfigObjects& List, const TKVRConfigObject* Object) {
  for (int32_t I = 0; I < List.Count(); ++I)
    if (List.Objects(I) == Object) return true;
  return false;
}

// A routine that calls another several times adds it once per call found. Sorting by ID brings
// equal entries together before the duplicates are removed.
void SortUnique(TKVRSelectedConfigObjects& List) {
  List.SortByID();
  List.RemoveDuplicates();
}

// Text is trimmed before quoting, in line with the callers, which test the trimmed text to decide
// whether a clause is needed.
std::u16string Quoted(std::u16string_view Text) { return QuoteString(TrimText(Text), u'\''); }

// Sets Flag for the life of the guard, also when an error passes.
class TFlagGuard {
 public:
  // Meant for a flag that is false beforehand: the destructor sets it to false and does not
  // restore an earlier value.
  explicit TFlagGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TFlagGuard() { FFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
};

TKVRCatalogSchema* SchemaOfList(const TKVRConfigObjects& List) {
  return dynamic_cast<TKVRCatalogSchema*>(List.Parent());
}

}  // namespace

namespace {

// Null both without a catalog and when the default schema is of another class; the callers then
// find no routine.
TKVRCatalogSchema* DefaultSchemaOf(TKVRCatalog* Catalog) {
  return Catalog ? dynamic_cast<TKVRCatalogSchema*>(Catalog->DefaultSchema()) : nullptr;
}

}  // namespace

// Resolves a call to a user-defined function in the default schema. Built-in functions, other
// token types and calls that name a database give null, so they are not tracked as dependencies.
TKVRFunction* CalledFunction(TKVRCatalog* Catalog, const TKVRExprToken& Token) {
  if (Token.TokenType() != ttFUNCREF || Token.TokenOperator() != toUDF || !Token.DatabaseName().empty())
    return nullptr;
  TKVRCatalogSchema* Lists = DefaultSchemaOf(Catalog);
  if (!Lists) return nullptr;
  return dynamic_cast<TKVRFunction*>(Lists->SchemaFunctions().TKVRConfigObjects::FindByName(Token.Name(), true));
}

// Has no token type test, unlike CalledFunction: the caller passes tokens already known to be
// procedure calls.
TKVRProcedure* CalledProcedure(TKVRCatalog* Catalog, const TKVRExprToken& Token) {
  if (!Token.DatabaseName().empty()) return nullptr;
  TKVRCatalogSchema* Lists = DefaultSchemaOf(Catalog);
  if (!Lists) return nullptr;
  return dynamic_cast<TKVRProcedure*>(Lists->SchemaProcedures().TKVRConfigObjects::FindByName(Token.Name(), true));
}

// Yields the SQL word for a parameter's mode; RETURNS stands in front of a function's result.
// Other values give an empty text, which GetCreateSQL handles by leaving out the space after it.
std::u16string ParamTypeWord(int32_t ParamType) {
  switch (ParamType) {
    case ptInput: return u"IN";
    case ptOutput: return u"OUT";
    case ptInputOutput: return u"INOUT";
    case ptResult: return u"RETURNS";
    default: return {};
  }
}

// ---- TKVRRoutineParam ----

std::u16string TKVRRoutineParam::DataTypeName() const { return GetDataTypeName(FDataType, FSubType); }

template <class F>
void TKVRRoutineParam::ChangeType(F Apply) {
  // Changing one type field can change others, so all six are compared before and after. The
  // parameter is marked modified on a real difference; a length that ends up at its old value
  // changes nothing.
  const int32_t Old[] = {FDataType, FSubType, FLength, FSize, FScale, FCollation};
  Apply();
  const int32_t New[] = {FDataType, FSubType, FLength, FSize, FScale, FCollation};
  if (!std::equal(std::begin(Old), std::end(Old), std::begin(New))) SetModified(true);
}

void TKVRRoutineParam::SetParamType(int32_t Value) {
  if (FParamType == Value) return;
  FParamType = Value;
  SetModified(true);
}

void TKVRRoutineParam::SetDataType(int32_t Value) {
  // An equal value returns before ApplyDataType runs, so setting the same type again leaves
  // length, scale and collation as they are.
  if (FDataType == Value) return;
  ChangeType([&] {
    ApplyDataType(GetConfigCharacterSet(), Value, FDataType, FSubType, FLength, FSize, FScale, FCollation);
  });
}

void TKVRRoutineParam::SetSubType(int32_t Value) {
  if (FSubType == Value) return;
  ChangeType([&] {
    ApplySubType(GetConfigCharacterSet(), FDataType, Value, FSubType, FLength, FSize, FScale, FCollation);
  });
}

void TKVRRoutineParam::SetLength(int32_t Value) {
  // The value goes through ApplyLength together with the current type and subtype, so those have
  // to be set before the length.
  ChangeType([&] { ApplyLength(GetConfigCharacterSet(), FDataType, FSubType, Value, FLength, FSize, true); });
}

void TKVRRoutineParam::SetScale(int32_t Value) {
  ChangeType([&] { ApplyScale(FDataType, FSubType, Value, FScale); });
}

void TKVRRoutineParam::SetCollation(int32_t Value) {
  ChangeType([&] { ApplyCollation(FDataType, FSubType, Value, FCollation); });
}

// Copies the fields directly and not through the setters, so values that already fit together are
// not adjusted again one by one. An object of another class gives its general part and nothing
// more.
void TKVRRoutineParam::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRCatalogObject::Assign(FromObject, CopyReferences);
  const auto* From = dynamic_cast<const TKVRRoutineParam*>(&FromObject);
  if (!From) return;
  FParamType = From->FParamType;
  FDataType = From->FDataType;
  FSubType = From->FSubType;
  FLength = From->FLength;
  FSize = From->FSize;
  FScale = From->FScale;
  FCollation = From->FCollation;
}

bool TKVRRoutineParam::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRRoutineParam*>(&ObjectToCompare);
  return Other && TKVRCatalogObject::Compare(ObjectToCompare, CompareID) && FParamType == Other->FParamType &&
         FDataType == Other->FDataType && FSubType == Other->FSubType && FLength == Other->FLength &&
         FSize == Other->FSize && FScale == Other->FScale && FCollation == Other->FCollation;
}

void TKVRRoutineParam::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRCatalogObject::Save(Stream, CRCOnly);
  // Load reads the same seven integers in the same order. Changing the order or number of fields
  // here without changing Load makes stored parameters unreadable.
  for (int32_t Value : {FParamType, FDataType, FSubType, FLength, FSize, FScale, FCollation})
    Stream.WriteInteger(Value);
}

void TKVRRoutineParam::Load(TKVRMemoryStream& Stream) {
  TKVRCatalogObject::Load(Stream);
  for (int32_t* Field : {&FParamType, &FDataType, &FSubType, &FLength, &FSize, &FScale, &FCollation})
    *Field = Stream.ReadInteger();
}

// The text is mode, name, type, then collation for text types and a description if there is one. A
// result has no name in SQL: its clause is RETURNS followed by the type.
std::u16string TKVRRoutineParam::GetCreateSQL(bool, bool, bool) {
  std::u16string Text = ParamTypeWord(FParamType);
  if (FParamType != ptResult) {
    if (!Text.empty()) Text += u" ";
    Text += QuoteIdentifier(Name());
  }
  Text += u" " + GetDataTypeSQL(FDataType, FSubType, FLength, FScale);
  if (IsTextType(FDataType, FSubType))
    Text += u" COLLATE " + QuoteIdentifier(CollationNameOf(Config(), FCollation, GetConfigCharacterSet()));
  if (!TrimText(Description()).empty()) Text += u" DESCRIPTION " + Quoted(Description());
  return Text;
}

// ---- Information tables ----

namespace {

// Shared by the two parameter tables below, which put the routine's name in front. Both pick the
// entries by number, so inserting a column here means adjusting those lists.
constexpr TKVRInfoColumn ParamColumns[] = {
    InfoVarChar(u"Name", 80, true),      InfoClob(u"Description", false),      InfoVarChar(u"Mode", 15, true),
    InfoVarChar(u"Type", 30, true),      InfoVarChar(u"Collation", 80, true),  InfoTyped(u"Length", dtInteger),
    InfoTyped(u"Precision", dtInteger), InfoTyped(u"Scale", dtInteger),       InfoTyped(u"OrdinalPos", dtInteger)};

constexpr TKVRInfoColumn ProcedureParamColumns[] = {
    InfoVarChar(u"ProcedureName", 80, true), ParamColumns[0], ParamColumns[1], ParamColumns[2], ParamColumns[3],
    ParamColumns[4], ParamColumns[5], ParamColumns[6], ParamColumns[7], ParamColumns[8]};
constexpr TKVRInfoColumn FunctionParamColumns[] = {
    InfoVarChar(u"FunctionName", 80, true), ParamColumns[0], ParamColumns[1], ParamColumns[2], ParamColumns[3],
    ParamColumns[4], ParamColumns[5], ParamColumns[6], ParamColumns[7], ParamColumns[8]};
constexpr std::u16string_view ProcedureParamIndexes[] = {u"ProcedureName", u"Name"};
constexpr std::u16string_view FunctionParamIndexes[] = {u"FunctionName", u"Name"};
constexpr TKVRInfoTable ProcedureParamsTable{u"ProcedureParams", ProcedureParamColumns, ProcedureParamIndexes};
constexpr TKVRInfoTable FunctionParamsTable{u"FunctionParams", FunctionParamColumns, FunctionParamIndexes};

constexpr TKVRInfoColumn RoutinePrivilegeColumns[] = {
    InfoVarChar(u"Name", 80, true), InfoVarChar(u"Privilege", 15, true), InfoVarChar(u"GrantedTo", 80, true),
    InfoVarChar(u"GrantedBy", 80, true)};
constexpr std::u16string_view RoutinePrivilegeIndexes[] = {u"Name", u"GrantedTo"};
constexpr TKVRInfoTable ProcedurePrivilegesTable{u"ProcedurePrivileges", RoutinePrivilegeColumns,
                                                 RoutinePrivilegeIndexes};
constexpr TKVRInfoTable FunctionPrivilegesTable{u"FunctionPrivileges", RoutinePrivilegeColumns,
                                                RoutinePrivilegeIndexes};

constexpr TKVRInfoColumn ProcedureColumns[] = {
    InfoVarChar(u"Name", 80, true),       InfoClob(u"Description", false),  InfoClob(u"Attributes", false),
    InfoTyped(u"Version", dtDecimal, 2),  InfoVarChar(u"Implementation", 15, true), InfoClob(u"Definition", false),
    InfoVarChar(u"ModuleName", 60, true), InfoTyped(u"NumParams", dtInteger), InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true)};
// Takes the first eight columns of ProcedureColumns, adds five for the result's type and ends with
// the two SQL columns, entries 8 and 9. A change to the order of ProcedureColumns therefore
// changes this table too.
constexpr TKVRInfoColumn FunctionColumns[] = {
    ProcedureColumns[0], ProcedureColumns[1], ProcedureColumns[2], ProcedureColumns[3], ProcedureColumns[4],
    ProcedureColumns[5], ProcedureColumns[6], ProcedureColumns[7], InfoVarChar(u"Type", 30, true),
    InfoVarChar(u"Collation", 80, true), InfoTyped(u"Length", dtInteger), InfoTyped(u"Precision", dtInteger),
    InfoTyped(u"Scale", dtInteger), ProcedureColumns[8], ProcedureColumns[9]};
// Shared by both routine tables, each of which has a Name column.
constexpr std::u16string_view RoutineIndexes[] = {u"Name"};
constexpr TKVRInfoTable ProceduresTable{u"Procedures", ProcedureColumns, RoutineIndexes};
constexpr TKVRInfoTable FunctionsTable{u"Functions", FunctionColumns, RoutineIndexes};

}  // namespace

const TKVRInfoTable& TKVRProcedureParams::TableDefinition() { return ProcedureParamsTable; }
const TKVRInfoTable& TKVRFunctionParams::TableDefinition() { return FunctionParamsTable; }
const TKVRInfoTable& TKVRProcedurePrivileges::TableDefinition() { return ProcedurePrivilegesTable; }
const TKVRInfoTable& TKVRFunctionPrivileges::TableDefinition() { return FunctionPrivilegesTable; }
const TKVRInfoTable& TKVRProcedures::TableDefinition() { return ProceduresTable; }
const TKVRInfoTable& TKVRFunctions::TableDefinition() { return FunctionsTable; }

// ---- TKVRRoutine ----

TKVRRoutine::TKVRRoutine(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog)
    : TKVRPrivilegedSchemaObject(OwnerConfig, OwnerUser, OwnerCatalog),
      FParams(std::make_unique<TKVRRoutineParams>(OwnerConfig, OwnerCatalog)),
      FResultParam(std::make_unique<TKVRRoutineParam>(OwnerConfig, OwnerCatalog)),
      FRoutineVersion(OwnerCatalog ? OwnerCatalog->Version() : KVRCatalogVersion),
      FReferencedFunctions(std::make_unique<TKVRSelectedFunctions>(OwnerConfig)),
      FReferencedProcedures(std::make_unique<TKVRSelectedProcedures>(OwnerConfig)) {
  // Gives the reference lists this routine as their parent. FDefinition is still null at this
  // point; the derived constructors create it through InitDefinition.
  FReferencedFunctions->SetParent(this);
  FReferencedProcedures->SetParent(this);
}

TKVRRoutine::~TKVRRoutine() {
  try {
    CloseModule();
  } catch (...) {
    // A destructor cannot report the module's failure; the handle and the load are released anyway.
  }
  // The definition reports to the reference lists while it frees its tree.
  FDefinition.reset();
  FReferencedProcedures.reset();
  FReferencedFunctions.reset();
}

// Called from the constructors of TKVRProcedure and TKVRFunction. While the base constructor runs,
// a virtual call does not reach the derived class, so CreateDefinition cannot be used there. Other
// methods use FDefinition without a null test and rely on this having run.
void TKVRRoutine::InitDefinition() {
  FDefinition = CreateDefinition();
  FDefinition->SetCatalog(Catalog());
}

void TKVRRoutine::SetImplementationType(int32_t Value) {
  if (FImplementationType == Value) return;
  FImplementationType = Value;
  SetModified(true);
}

void TKVRRoutine::SetSecurityType(int32_t Value) {
  if (FSecurityType == Value) return;
  FSecurityType = Value;
  SetModified(true);
}

// The slot decides which part of the lock space the routine uses, so it is saved with the routine
// and a change marks it modified.
void TKVRRoutine::SetLockSlot(int32_t Value) {
  if (FLockSlot == Value) return;
  FLockSlot = Value;
  SetModified(true);
}

// Looks the module up by name on first use and keeps the pointer. Load, Assign and ResetReferences
// clear the pointer but not the name, so the next call finds the module again.
TKVRModule* TKVRRoutine::Module() {
  if (!FModule) {
    if (!Config())
      throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"module", FModuleName));
    FModule = static_cast<TKVRModule*>(Config()->Modules().FindByName(FModuleName, true));
  }
  return FModule;
}

void TKVRRoutine::SetModule(TKVRModule* Value) {
  FModule = Value;
  // The pointer is taken in either case, but the routine counts as modified just when the name
  // differs, because the name is what gets stored. Passing null clears the pointer and keeps the
  // name.
  if (Value && Value->Name() != FModuleName) {
    FModuleName = Value->Name();
    SetModified(true);
  }
}

int32_t TKVRRoutine::NumInputParams() const {
  int32_t Count = 0;
  for (int32_t I = 0; I < FParams->Count(); ++I)
    if (FParams->GetParam(I)->CountsAsInput()) ++Count;
  return Count;
}

int32_t TKVRRoutine::NumOutputParams() const {
  int32_t Count = 0;
  for (int32_t I = 0; I < FParams->Count(); ++I)
    if (FParams->GetParam(I)->CountsAsOutput()) ++Count;
  return Count;
}

namespace {

// The parameter fields of a parameter (or result) token: its type from its data-type argument, as the
// validater left it.
void TypeParamFromToken(TKVRRoutineParam& Param, const TKVRExprToken& Token) {
  // A token without a data-type argument carries the type itself, so it serves as the source
  // instead.
  const TKVRExprToken* Type = ArgumentOf(&Token, 0);
  const TKVRExprToken& Source = Type ? *Type : Token;
  // The data type and subtype go first: the length, scale and collation setters adjust their value
  // to the type held at that moment.
  Param.SetDataType(Source.DataType());
  Param.SetSubType(Source.SubType());
  Param.SetLength(Source.Length());
  Param.SetScale(Source.Scale());
  Param.SetCollation(Source.Collation());
}

}  // namespace

// Replaces the parameter list with the one in the routine's header. The old list is cleared even
// when the header has no parameter argument, which leaves the routine without parameters.
void TKVRRoutine::BuildParams(const TKVRExprToken& RoutineToken) {
  FParams->Clear();
  const TKVRExprToken* List = ArgumentOf(&RoutineToken, ParamsArgument);
  if (!List) return;
  for (int32_t I = 0; I < List->NumArguments(); ++I) {
    const TKVRExprToken* Token = List->ArgumentTokens(I);
    if (!Token) continue;
    // Made owns the parameter until the list has accepted it, so an error while it is being filled
    // in does not leak it.
    std::unique_ptr<TKVRConfigObject> Made(FParams->GetNewObject());
    auto* Param = static_cast<TKVRRoutineParam*>(Made.get());
    switch (Token->TokenOperator()) {
      case toINPUT: Param->SetParamType(ptInput); break;
      case toINPUTOUTPUT: Param->SetParamType(ptInputOutput); break;
      case toOUTPUT: Param->SetParamType(ptOutput); break;
      default: break;
    }
    Param->SetName(Token->Name());
    TypeParamFromToken(*Param, *Token);
    if (const TKVRExprToken* Description = ArgumentOf(Token, 1)) Param->SetDescription(Description->TokenConstant());
    FParams->Add(Param);
    Made.release();
  }
}

// Fills the one result parameter, which exists for procedures as well. Its type ptUnknown marks a
// routine without a result, and BuildDefinitionSQL leaves out the RETURNS clause on that sign.
void TKVRRoutine::BuildResultParam(const TKVRExprToken& RoutineToken) {
  const TKVRExprToken* Result = ArgumentOf(ArgumentOf(&RoutineToken, ResultArgument), 0);
  TKVRRoutineParam& Param = *FResultParam;
  if (Result) {
    Param.SetParamType(ptResult);
    Param.SetName(u"Result");
    TypeParamFromToken(Param, *Result);
    return;
  }
  // The old type is wiped completely, so that nothing from an earlier definition remains in
  // comparisons or in the saved form.
  Param.SetParamType(ptUnknown);
  Param.SetName(u"");
  Param.SetDataType(0);
  Param.SetSubType(0);
  Param.SetLength(0);
  Param.SetScale(0);
  Param.SetCollation(0);
}

void TKVRRoutine::BuildModule(const TKVRExprToken& RoutineToken) {
  const TKVRExprToken* ModuleToken = ArgumentOf(&RoutineToken, ModuleArgument);
  if (!ModuleToken) {
    SetImplementationType(KVRRoutineSQL);
    return;
  }
  SetImplementationType(KVRRoutineExternal);
  if (!Config())
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"module", ModuleToken->Name()));
  auto* Found = static_cast<TKVRModule*>(Config()->Modules().FindByName(ModuleToken->Name(), true));
  // SetModule also takes over the module's name, so the routine stores the spelling used by the
  // configuration and not the one in the statement.
  SetModule(Found);
  Found->CheckModuleType(mtExternalRoutines);
}

// Does nothing for SQL routines or when a handle is already held. A handle of 0 means not open,
// the state CloseModule returns to.
void TKVRRoutine::OpenModule() {
  if (FImplementationType != KVRRoutineExternal || FModuleHandle != 0) return;
  TKVRModule* Library = Module();
  // Each successful load has to be matched by one unload. If opening fails, the catch block undoes
  // the load before passing the error on; otherwise CloseModule does it.
  Library->LoadModule(mtExternalRoutines);
  try {
    FModuleHandle = Library->OpenModule();
  } catch (...) {
    FModuleHandle = 0;
    Library->UnloadModule();
    throw;
  }
}

void TKVRRoutine::CloseModule() {
  // Only an external routine is ever opened; a handle is closed whatever the routine became since.
  if (FModuleHandle == 0) return;
  // The cached pointer may have been cleared since the module was opened, for example by
  // ResetReferences, in which case the module is found again by its name.
  TKVRModule* Library = FModule;
  if (!Library) {
    try {
      Library = Module();
    } catch (...) {
      // The module is gone from the configuration; nothing is left to close it with.
      FModuleHandle = 0;
      throw;
    }
  }
  try {
    Library->CloseModule(FModuleHandle);
  } catch (...) {
    // The handle is given up and the load undone even when closing fails, so a second call returns
    // at once and does not unload twice.
    FModuleHandle = 0;
    Library->UnloadModule();
    throw;
  }
  FModuleHandle = 0;
  Library->UnloadModule();
}

// Opens the module on the first call; later calls reuse the handle, which stays open until
// CloseModule runs.
void TKVRRoutine::CallExternalRoutine(TKVRParamValues& ParamValues) {
  // The library would be handed the handle 0, which no open ever returns.
  OpenModule();
  Module()->CallRoutine(FModuleHandle, Name(), ParamValues);
}

// Returns the SQL text from its first BEGIN on, dropping what comes before it. BuildDefinitionSQL
// writes a new header from the parameter list, so the old one must not appear again. A text
// without BEGIN is returned whole.
std::u16string TKVRRoutine::GetRoutineBody() const {
  const std::u16string Text = TrimText(FDefinition->Expression());
  int32_t Position = 1;
  for (;;) {
    const std::u16string Word = NextSQLWord(Text, Position);
    if (Word.empty()) return Text;
    if (SameTextNoLocale(Word, u"BEGIN")) {
      // Position is 1-based and stands just behind the word. In the text "X BEGIN" it is 8 after
      // BEGIN, and 8 - 1 - 5 = 2 is the 0-based start of the word.
      const int64_t Start = int64_t{Position} - 1 - static_cast<int64_t>(Word.size());
      return Start >= 0 ? Text.substr(static_cast<size_t>(Start)) : Text;
    }
  }
}

// Builds the part shared by CREATE and ALTER: kind, name, parameters, result, then the module name
// or the body. With WithOptions, VERSION is written in any case, but DESCRIPTION and ATTRIBUTES
// just when they are not blank.
std::u16string TKVRRoutine::BuildDefinitionSQL(bool WithOptions) const {
  std::u16string Text = UpperCaseStr(TypeName()) + u" " + QuoteIdentifier(Name()) + u" (" +
                        FParams->GetCreateSQL(false, false, false) + u")" + std::u16string(CRLF);
  if (FResultParam->ParamType() != ptUnknown) Text += FResultParam->GetCreateSQL(false, false, false) + std::u16string(CRLF);
  if (FImplementationType == KVRRoutineExternal)
    Text += u"EXTERNAL NAME " + QuoteIdentifier(FModuleName);
  else
    Text += GetRoutineBody();
  if (!WithOptions) return Text;
  if (!TrimText(Description()).empty()) Text += std::u16string(CRLF) + u"DESCRIPTION " + Quoted(Description());
  Text += std::u16string(CRLF) + u"VERSION " + CurrencyToSQLStr(UserVersion(), 2);
  if (!TrimText(Attributes()).empty()) Text += std::u16string(CRLF) + u"ATTRIBUTES " + Quoted(Attributes());
  return Text;
}

std::u16string TKVRRoutine::GetCreateSQL(bool, bool, bool) { return u"CREATE " + BuildDefinitionSQL(true); }

// For dkNew and dkDropped the statement describes this routine and Other is not read. For
// dkChanged it turns this routine into Other, so names, body and options are taken from Other.
void TKVRRoutine::PrepareAlterSQL(int32_t Kind, TKVRRoutine& Other) {
  switch (Kind) {
    case dkNew:
      FAlterSQL = GetCreateSQL(false, false, false);
      return;
    case dkChanged: {
      // IDs are ignored: two routines that differ in nothing else need no statement, and the text
      // is left empty.
      if (Compare(Other, false)) {
        FAlterSQL.clear();
        return;
      }
      FAlterSQL = u"ALTER " + Other.BuildDefinitionSQL(false);
      // Options are written just where they differ. A description removed in Other still yields a
      // clause, with an empty string, as leaving it out would not show the change.
      if (TrimText(Description()) != TrimText(Other.Description()))
        FAlterSQL += std::u16string(CRLF) + u"DESCRIPTION " + Quoted(Other.Description());
      if (UserVersion() != Other.UserVersion())
        FAlterSQL += std::u16string(CRLF) + u"VERSION " + CurrencyToSQLStr(Other.UserVersion(), 2);
      if (TrimText(Attributes()) != TrimText(Other.Attributes()))
        FAlterSQL += std::u16string(CRLF) + u"ATTRIBUTES " + Quoted(Other.Attributes());
      return;
    }
    case dkDropped:
      FAlterSQL = GetDropSQL(false, false);
      return;
    default:
      FAlterSQL.clear();
  }
}

void TKVRRoutine::BuildAlterSQL(int32_t DifferenceKind, TKVRConfigObject* OtherObject, char16_t) {
  auto* Other = dynamic_cast<TKVRRoutine*>(OtherObject);
  if (DifferenceKind == dkChanged && !Other) return;
  // New and dropped routines may come without a counterpart. Passing this routine itself satisfies
  // the reference parameter, and those cases do not look at it.
  PrepareAlterSQL(DifferenceKind, Other ? *Other : *this);
}

void TKVRRoutine::TypeParam(int32_t Index, TKVRExprToken& Token) const {
  const TKVRRoutineParam& Param = *FParams->GetParam(Index);
  // The 0-based place in the parameter list is stored in the token along with the type.
  Token.SetPosition(Index);
  Token.SetDataType(Param.DataType());
  Token.SetSubType(Param.SubType());
  Token.SetLength(Param.Length());
  Token.SetScale(Param.Scale());
  Token.SetCollation(Param.Collation());
}

void TKVRRoutine::TypeResult(TKVRExprToken& Token) const {
  Token.SetDataType(FResultParam->DataType());
  Token.SetSubType(FResultParam->SubType());
  Token.SetLength(FResultParam->Length());
  Token.SetScale(FResultParam->Scale());
  Token.SetCollation(FResultParam->Collation());
}

void TKVRRoutine::RoutineFunctionFound(TKVRExprToken* Token) {
  TKVRFunction* Found = CalledFunction(Catalog(), *Token);
  // A recursive call is left out, so a routine does not depend on itself. AlterDependency makes up
  // for this by handling its own rename separately.
  if (Found && Found != this) FReferencedFunctions->Add(Found);
}

void TKVRRoutine::RoutineProcedureFound(TKVRExprToken* Token) {
  TKVRProcedure* Found = CalledProcedure(Catalog(), *Token);
  if (Found && Found != this) FReferencedProcedures->Add(Found);
}

// Tidies the lists once the calls have been collected, as the two callbacks above add an entry for
// each call they are given.
void TKVRRoutine::RoutineCompiled() {
  SortUnique(*FReferencedFunctions);
  SortUnique(*FReferencedProcedures);
}

// The lists describe the compiled form and are emptied with it. Until the next compile they say
// nothing about what the routine calls.
void TKVRRoutine::RoutineDecompiled() {
  FReferencedFunctions->Clear();
  FReferencedProcedures->Clear();
}

// A change stamps the routine with the catalog's current version; clearing the flag leaves the
// stamp alone.
void TKVRRoutine::SetModified(bool Value) {
  if (Value && Catalog()) FRoutineVersion = Catalog()->Version();
  TKVRPrivilegedSchemaObject::SetModified(Value);
}

// The parameters and the result are objects with flags of their own, so this setter and the two
// below pass the value on to them.
void TKVRRoutine::SetSystemObject(bool Value) {
  TKVRPrivilegedSchemaObject::SetSystemObject(Value);
  FParams->SetSystemObject(Value);
  FResultParam->SetSystemObject(Value);
}

void TKVRRoutine::SetTemporary(bool Value) {
  TKVRPrivilegedSchemaObject::SetTemporary(Value);
  FParams->SetTemporary(Value);
  FResultParam->SetTemporary(Value);
}

void TKVRRoutine::SetTemporaryForSession(bool Value) {
  TKVRPrivilegedSchemaObject::SetTemporaryForSession(Value);
  FParams->SetTemporaryForSession(Value);
  FResultParam->SetTemporaryForSession(Value);
}

void TKVRRoutine::ResetReferences() {
  TKVRPrivilegedSchemaObject::ResetReferences();
  // Just the cached pointer goes; FModuleName stays, and Module can look the module up again.
  FModule = nullptr;
}

void TKVRRoutine::DoUpdateDependencies() {
  if (Catalog()) Catalog()->UpdateDependency(this);
}

void TKVRRoutine::DoAlterDependencies(std::u16string_view NewName) {
  if (Catalog()) Catalog()->AlterDependency(this, NewName);
}

// Valid after Compile, which fills both lists; UpdateDependency compiles before it asks.
bool TKVRRoutine::References(const TKVRConfigObject* Source) const {
  return Holds(*FReferencedFunctions, Source) || Holds(*FReferencedProcedures, Source);
}

// Enters this routine among the dependants of Source if it uses it. A module is matched by name
// and needs no compile; for another routine the definition is compiled first, so that the
// reference lists are filled.
void TKVRRoutine::UpdateDependency(TKVRConfigObject* Source) {
  TKVRPrivilegedSchemaObject::UpdateDependency(Source);
  if (dynamic_cast<TKVRModule*>(Source)) {
    if (FImplementationType == KVRRoutineExternal && SameTextNoLocale(Source->Name(), FModuleName))
      Source->Dependencies().Add(this);
    return;
  }
  if (!dynamic_cast<TKVRRoutine*>(Source) || Source == this) return;
  Compile();
  if (References(Source)) Source->Dependencies().Add(this);
}

// Follows the rename of a module or routine that this one uses, or of this routine itself. For a
// module the stored name is replaced; for a routine the calls in the definition are rewritten.
void TKVRRoutine::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  TKVRPrivilegedSchemaObject::AlterDependency(Source, NewName);
  if (dynamic_cast<TKVRModule*>(Source)) {
    if (SameTextNoLocale(Source->Name(), FModuleName)) {
      FModuleName = NewName;
      SetModified(true);
    }
    return;
  }
  if (!dynamic_cast<TKVRRoutine*>(Source)) return;
  Compile();
  // A copy is kept so that both renames below work with the same old name.
  const std::u16string OldName = Source->Name();
  const bool Self = Source == this;
  // When function F becomes G, a routine that calls F has its function references changed. If F
  // itself is this routine, its recursive calls need the same, and as they are not in the list the
  // Self test catches them.
  if ((Self && RoutineIsFunction()) || Holds(*FReferencedFunctions, Source)) {
    FDefinition->RenameSymbols(ttFUNCREF, OldName, NewName);
    SetModified(true);
  }
  if ((Self && !RoutineIsFunction()) || Holds(*FReferencedProcedures, Source)) {
    FDefinition->RenameSymbols(ttPROCREF, OldName, NewName);
    SetModified(true);
  }
}

int64_t TKVRRoutine::GetMemorySize() const {
  // Text is counted at 2 bytes per character, the size of a UTF-16 unit.
  return TKVRPrivilegedSchemaObject::GetMemorySize() + 2 * static_cast<int64_t>(FDefinition->Expression().size()) +
         2 * static_cast<int64_t>(FModuleName.size()) + FParams->MemorySize() + FResultParam->MemorySize() +
         FReferencedFunctions->MemorySize() + FReferencedProcedures->MemorySize();
}

int32_t TKVRRoutine::GetMemoryCount() const {
  return TKVRPrivilegedSchemaObject::GetMemoryCount() + FParams->MemoryCount();
}

void TKVRRoutine::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  const auto* From = dynamic_cast<const TKVRRoutine*>(&FromObject);
  // An open handle belongs to the module that gave it: closed before the routine names another.
  if (From && FModuleHandle != 0 &&
      (From->FImplementationType != FImplementationType || !SameTextNoLocale(From->FModuleName, FModuleName)))
    CloseModule();
  TKVRPrivilegedSchemaObject::Assign(FromObject, CopyReferences);
  if (!From) return;
  // Fields are copied directly, past the setters. The lock slot and the module handle are not
  // copied: they belong to this routine, not to its definition.
  FImplementationType = From->FImplementationType;
  FSecurityType = From->FSecurityType;
  FDefinition->Assign(*From->FDefinition, CopyReferences);
  FModuleName = From->FModuleName;
  // The cached pointer may refer to the old module, so it is dropped and looked up again under the
  // copied name.
  FModule = nullptr;
  FParams->Assign(*From->FParams, CopyReferences);
  FResultParam->Assign(*From->FResultParam, CopyReferences);
  FRoutineVersion = From->FRoutineVersion;
}

bool TKVRRoutine::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRRoutine*>(&ObjectToCompare);
  if (!Other || !TKVRPrivilegedSchemaObject::Compare(ObjectToCompare, CompareID)) return false;
  if (FImplementationType != Other->FImplementationType || FSecurityType != Other->FSecurityType) return false;
  if (!FParams->Compare(*Other->FParams, CompareID) || !FResultParam->Compare(*Other->FResultParam, CompareID))
    return false;
  // What is compared depends on the implementation: the body for SQL, the module name for external
  // routines. The header is already covered by the parameters above, and a module name left on a
  // SQL routine makes no difference.
  switch (FImplementationType) {
    case KVRRoutineSQL: return SameTextNoLocale(GetRoutineBody(), Other->GetRoutineBody());
    case KVRRoutineExternal: return SameTextNoLocale(FModuleName, Other->FModuleName);
    default: return true;
  }
}

// Load must read these fields in the same order, as the stream holds no field names or marks to
// find them by.
void TKVRRoutine::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRPrivilegedSchemaObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FImplementationType);
  Stream.WriteInteger(FSecurityType);
  Stream.WriteString(FDefinition->Expression());
  Stream.WriteString(FModuleName);
  FParams->Save(Stream, CRCOnly);
  FResultParam->Save(Stream, CRCOnly);
  Stream.WriteCurrency(FRoutineVersion);
  Stream.WriteInteger(FLockSlot);
}

void TKVRRoutine::Load(TKVRMemoryStream& Stream) {
  TKVRPrivilegedSchemaObject::Load(Stream);
  FImplementationType = Stream.ReadInteger();
  FSecurityType = Stream.ReadInteger();
  std::u16string Text;
  Stream.ReadString(Text);
  FDefinition->SetExpression(Text);
  Stream.ReadString(FModuleName);
  // The pointer belonged to the name held before loading; it is cleared so that Module searches
  // for the loaded one.
  FModule = nullptr;
  FParams->Load(Stream);
  FResultParam->Load(Stream);
  const Currency Version = GetConfigVersion();
  // Streams from before configuration version 204 do not hold this field and the configuration's
  // version is used instead. Reading it regardless would take bytes that belong to the lock slot
  // behind it.
  FRoutineVersion = Version >= VersionOf(204) ? Stream.ReadCurrency() : Version;
  FLockSlot = Stream.ReadInteger();
}

void TKVRRoutine::Compile() { FDefinition->Compile(); }
void TKVRRoutine::Decompile() { FDefinition->Decompile(); }

// Each slot has a region of its own: slot 3 begins 3 * KVRLockSlotRegionSize behind the routines'
// base offset. GetLockSpaceRange returns that same region size, so neighbouring slots do not
// overlap. Lock types other than shared and exclusive have no region and give 0.
int32_t TKVRRoutine::GetLockSpaceOffset(TKVRLockType LockType) const {
  if (LockType != ltShared && LockType != ltExclusive) return 0;
  return FLockSlot * KVRLockSlotRegionSize + KVRRoutineLockSpaceOffset;
}

int32_t TKVRRoutine::GetLockSpaceRange(TKVRLockType LockType) const {
  return LockType == ltShared || LockType == ltExclusive ? KVRLockSlotRegionSize : 0;
}

// Follows the slot like the offset does; -1 means the lock type has no index.
int32_t TKVRRoutine::GetLockIndex(TKVRLockType LockType) const {
  return LockType == ltShared || LockType == ltExclusive ? FLockSlot + KVRRoutineLockIndexBase : -1;
}

// Execute is the one privilege granted for a routine, so this and the restricted form below do the
// same.
void TKVRRoutine::GrantAllPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, prExecute);
}

void TKVRRoutine::GrantRestrictedPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, prExecute);
}

// ---- Procedures and functions ----

TKVRProcedure::TKVRProcedure(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog)
    : TKVRRoutine(OwnerConfig, OwnerUser, OwnerCatalog) {
  // Runs here because CreateDefinition resolves to this class's version once the base part is
  // complete.
  InitDefinition();
}

std::unique_ptr<TKVRUserRoutine> TKVRProcedure::CreateDefinition() {
  return std::make_unique<TKVRProcedureRoutine>(this);
}

std::u16string TKVRProcedure::GetDropSQL(bool, bool) { return u"DROP PROCEDURE " + QuoteIdentifier(Name()); }

TKVRFunction::TKVRFunction(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog)
    : TKVRRoutine(OwnerConfig, OwnerUser, OwnerCatalog) {
  InitDefinition();
}

std::unique_ptr<TKVRUserRoutine> TKVRFunction::CreateDefinition() {
  return std::make_unique<TKVRFunctionRoutine>(this);
}

std::u16string TKVRFunction::GetDropSQL(bool, bool) { return u"DROP FUNCTION " + QuoteIdentifier(Name()); }

// ---- Lists ----

void TKVRProcedures::CheckUnique(TKVRConfigObject* NewObject) {
  // The function list calls back into this one, so the flag ends the round trip: procedures check
  // themselves, then functions, whose call back here returns at once. Without it the two lists
  // would call each other without end.
  if (FCheckingDuplicates) return;
  TFlagGuard Guard(FCheckingDuplicates);
  TKVRPrivilegedCatalogObjects::CheckUnique(NewObject);
  // Procedures and functions of a schema share one set of names, so a new procedure must not clash
  // with a function either. Lists outside a schema check just themselves.
  if (TKVRCatalogSchema* Schema = SchemaOfList(*this)) Schema->SchemaFunctions().CheckUnique(NewObject);
}

void TKVRProcedures::CheckRename(TKVRConfigObject* ObjectToRename, std::u16string_view NewName) {
  if (FCheckingDuplicates) return;
  // The guard resets the flag even when a check throws over a clash; a flag left set would switch
  // off later checks.
  TFlagGuard Guard(FCheckingDuplicates);
  TKVRPrivilegedCatalogObjects::CheckRename(ObjectToRename, NewName);
  if (TKVRCatalogSchema* Schema = SchemaOfList(*this)) Schema->SchemaFunctions().CheckRename(ObjectToRename, NewName);
}

// A change in either list refreshes the schema's routines as a whole, so the function list below
// does the same.
void TKVRProcedures::Changed() {
  if (TKVRCatalogSchema* Schema = SchemaOfList(*this)) Schema->RefreshRoutines();
}

void TKVRFunctions::CheckUnique(TKVRConfigObject* NewObject) {
  // Mirror image of the procedure list's check. Both lists need their own flag, since a check may
  // start from either side.
  if (FCheckingDuplicates) return;
  TFlagGuard Guard(FCheckingDuplicates);
  TKVRPrivilegedCatalogObjects::CheckUnique(NewObject);
  if (TKVRCatalogSchema* Schema = SchemaOfList(*this)) Schema->SchemaProcedures().CheckUnique(NewObject);
}

void TKVRFunctions::CheckRename(TKVRConfigObject* ObjectToRename, std::u16string_view NewName) {
  if (FCheckingDuplicates) return;
  // Set before the procedure list is asked, because that list calls back into this method.
  TFlagGuard Guard(FCheckingDuplicates);
  TKVRPrivilegedCatalogObjects::CheckRename(ObjectToRename, NewName);
  if (TKVRCatalogSchema* Schema = SchemaOfList(*this)) Schema->SchemaProcedures().CheckRename(ObjectToRename, NewName);
}

void TKVRFunctions::Changed() {
  if (TKVRCatalogSchema* Schema = SchemaOfList(*this)) Schema->RefreshRoutines();
}

void TKVRRoutines::SortByLockSlot() {
  Sort([](TKVRConfigObject* A, TKVRConfigObject* B) {
    const int32_t SlotA = static_cast<TKVRRoutine*>(A)->LockSlot();
    const int32_t SlotB = static_cast<TKVRRoutine*>(B)->LockSlot();
    // The slots are compared and not subtracted, so the result cannot overflow.
    return SlotA < SlotB ? -1 : (SlotA > SlotB ? 1 : 0);
  });
}

}  // namespace kvr
