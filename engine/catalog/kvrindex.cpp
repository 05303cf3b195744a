/*
 * Holds a table's indexes as catalog objects: their key columns, text-index options, SQL text and
 * stored records, and the search for an index that can serve an expression. A change to a key
 * column goes through KeyChanged, which has the column list work out the key size and the index
 * rebuild the plain copy of the key in its TKVRIndex base. Table columns and word generators are
 * remembered by ID or name; pointers to them are caches, filled on use and dropped by
 * ResetReferences. From catalog version 203 on, the word generator is known by name, before that
 * by ID.
 */
#include "engine/catalog/kvrindex.h"

#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrwords.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrtextfilter.h"
#include "engine/values/kvrtype.h"
#include "engine/sql/kvrsqlbuild.h"

namespace kvr {

namespace {

constexpr std::u16string_view CRLF = u"\r\n";
// Combined with a collation number in a text index: collation 5 becomes 1048576 + 5 = 1048581.
// TextKeyServes takes the bit off again when it compares.
constexpr int32_t IgnoreCaseBit = int32_t{1} << 20;
// Upper limit that Validate puts on the indexed word length: 1024 is accepted, 1025 refused.
constexpr int32_t MaxTextWordLength = 1024;


// The column a reference names: its origin when the reference came through a view.
const std::u16string& ReferenceName(const TKVRExprToken* Token) {
  return Token->OriginName().empty() ? Token->Name() : Token->OriginName();
}

}  // namespace

// ---- TKVRCatalogIndexColumn ----

TKVRCatalogIndexColumn::TKVRCatalogIndexColumn(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
    : TKVRCatalogObject(OwnerConfig, OwnerCatalog) {}

// Gives null when the key column has no parent or the parent is another kind of object, so callers
// must test the result.
TKVRCatalogIndexColumns* TKVRCatalogIndexColumn::IndexColumnList() const {
  return dynamic_cast<TKVRCatalogIndexColumns*>(Parent());
}

TKVRCatalogIndex* TKVRCatalogIndexColumn::Index() const {
  TKVRCatalogIndexColumns* List = IndexColumnList();
  return List ? List->Index() : nullptr;
}

// False for a key column that is not attached to an index, which is then treated like a key column
// of an ordinary index.
bool TKVRCatalogIndexColumn::InTextIndex() const {
  const TKVRCatalogIndex* Owner = Index();
  return Owner && Owner->IndexType() == itTextIndex;
}

// Climbs from the key column to its index, the table's index list and the table's columns, then
// looks the column up by ID. A found column is cached, so code that changes FSourceColumnID must
// clear FSourceColumn as well; a null result is not kept, and the next call searches again.
TKVRCatalogColumn* TKVRCatalogIndexColumn::SourceColumn() {
  if (FSourceColumn) return FSourceColumn;
  TKVRCatalogIndex* Owner = Index();
  TKVRCatalogIndexes* Indexes = Owner ? Owner->IndexList() : nullptr;
  TKVRCatalogColumns* Columns = Indexes ? Indexes->Columns() : nullptr;
  if (!Columns) return nullptr;
  FSourceColumn = static_cast<TKVRCatalogColumn*>(Columns->FindByID(FSourceColumnID, true));
  return FSourceColumn;
}

// Common end of the changes to a key column. The size is worked out before the index rebuilds its
// plain copy of the key; both steps are skipped for a column that stands alone.
void TKVRCatalogIndexColumn::KeyChanged() {
  SetModified(true);
  if (TKVRCatalogIndexColumns* List = IndexColumnList()) List->CalcKeySize();
  if (TKVRCatalogIndex* Owner = Index()) Owner->SyncKey();
}

// Null drops only the cached pointer: the ID stays, and the next SourceColumn call looks the
// column up again. With a column given, a text key takes over its collation, plus the ignore-case
// bit in a text index, and is marked as following the column's default.
void TKVRCatalogIndexColumn::SetSourceColumn(TKVRCatalogColumn* Value) {
  FSourceColumn = Value;
  if (!Value) return;
  if (Value->ID() != FSourceColumnID) FSourceColumnID = Value->ID();
  if (IsTextType(Value->DataType(), Value->SubType())) {
    FCollation = Value->Collation();
    if (InTextIndex()) FCollation |= IgnoreCaseBit;
  }
  FDefaultCollation = true;
  KeyChanged();
}

// Has no effect on a key column whose source is not text or cannot be found. Clearing the default
// mark is what makes ResetCollation keep this choice when the table column's collation changes
// later.
void TKVRCatalogIndexColumn::SetCollation(int32_t Value) {
  TKVRCatalogColumn* Source = SourceColumn();
  if (!Source || !IsTextType(Source->DataType(), Source->SubType())) return;
  FCollation = Value;
  FDefaultCollation = false;
  KeyChanged();
}

void TKVRCatalogIndexColumn::SetDescending(bool Value) {
  if (Value == FDescending) return;
  FDescending = Value;
  KeyChanged();
}

// Brings the key in line after Column has changed. A column that is no longer text resets the
// collation to 0, a text column passes its collation on only while the key follows the default,
// and an explicitly chosen collation stays.
void TKVRCatalogIndexColumn::ResetCollation(TKVRCatalogColumn& Column) {
  if (FSourceColumnID != Column.ID()) return;
  if (!IsTextType(Column.DataType(), Column.SubType())) {
    FCollation = 0;
    FDefaultCollation = true;
    KeyChanged();
  } else if (FDefaultCollation) {
    FCollation = Column.Collation() | (InTextIndex() ? IgnoreCaseBit : 0);
    KeyChanged();
  }
}

// A key column stores no name of its own; it borrows that of the table column. A failed lookup
// yields an empty name instead of an exception, because MetadataError calls this while reporting a
// problem. The cast is needed since the lookup fills the cache.
std::u16string TKVRCatalogIndexColumn::GetName() const {
  TKVRCatalogColumn* Source = nullptr;
  try {
    Source = const_cast<TKVRCatalogIndexColumn*>(this)->SourceColumn();
  } catch (const EKVRException&) {
    Source = nullptr;
  }
  return Source ? Source->Name() : std::u16string();
}

void TKVRCatalogIndexColumn::ResetReferences() {
  TKVRCatalogObject::ResetReferences();
  FSourceColumn = nullptr;
}

// Dependencies are reported against the object that owns the index, not against the key column,
// unless the column stands alone.
TKVRConfigObject* TKVRCatalogIndexColumn::GetDependencyParentObject() {
  TKVRCatalogIndex* Owner = Index();
  return Owner ? Owner->DependencyParentObject() : this;
}

// Source is matched by the ID it has now, so this must run before Source itself takes NewID. The
// cache is cleared so that the next lookup uses the new number.
void TKVRCatalogIndexColumn::ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
  if (dynamic_cast<TKVRCatalogColumn*>(Source) && Source->ID() == FSourceColumnID) {
    FSourceColumnID = NewID;
    FSourceColumn = nullptr;
    KeyChanged();
  }
}

void TKVRCatalogIndexColumn::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRCatalogObject::Assign(FromObject, CopyReferences);
  const auto* From = dynamic_cast<const TKVRCatalogIndexColumn*>(&FromObject);
  if (!From) return;
  FSourceColumnID = From->FSourceColumnID;
  // The other object's pointer leads into its own table's columns, so only the ID is copied and
  // this key column resolves it through its own parents.
  FSourceColumn = nullptr;
  FCollation = From->FCollation;
  FDefaultCollation = From->FDefaultCollation;
  FDescending = From->FDescending;
}

// With CompareID the source columns must have the same ID. Without it their names are compared, so
// two tables whose columns are numbered differently can still have equal keys.
bool TKVRCatalogIndexColumn::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  const auto* Other = dynamic_cast<const TKVRCatalogIndexColumn*>(&ObjectToCompare);
  if (!Other) return false;
  if (CompareID ? FSourceColumnID != Other->FSourceColumnID : !SameTextNoLocale(GetName(), Other->GetName()))
    return false;
  return FCollation == Other->FCollation && FDefaultCollation == Other->FDefaultCollation &&
         FDescending == Other->FDescending;
}

void TKVRCatalogIndexColumn::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRCatalogObject::Save(Stream, CRCOnly);
  // The checksum form names the column instead of giving its ID, so the part written here changes
  // when the column is renamed but not when it is renumbered.
  if (CRCOnly) {
    Stream.WriteString(GetName());
    Stream.WriteInteger(FCollation);
    return;
  }
  Stream.WriteInteger(FSourceColumnID);
  Stream.WriteInteger(FCollation);
  Stream.WriteBoolean(FDefaultCollation);
  Stream.WriteBoolean(FDescending);
}

void TKVRCatalogIndexColumn::Load(TKVRMemoryStream& Stream) {
  TKVRCatalogObject::Load(Stream);
  FSourceColumnID = Stream.ReadInteger();
  FCollation = Stream.ReadInteger();
  FDefaultCollation = Stream.ReadBoolean();
  FDescending = Stream.ReadBoolean();
  FSourceColumn = nullptr;
}

// A source column that comes back null passes without a check. A text index accepts only text
// columns, while other indexes refuse just the large objects.
void TKVRCatalogIndexColumn::Validate() {
  TKVRCatalogColumn* Source = SourceColumn();
  if (!Source) return;
  if (InTextIndex()) {
    if (!IsTextType(Source->DataType(), Source->SubType())) TextColumnError();
  } else if (Source->DataType() == dtLargeObject) {
    BlobColumnError();
  }
}

// Yields one entry of the key list, such as "ID" DESC; a text column has its COLLATE clause
// written out even when it follows the default.
std::u16string TKVRCatalogIndexColumn::GetCreateSQL(bool, bool, bool) {
  TKVRCatalogColumn* Source = SourceColumn();
  std::u16string Text = QuoteIdentifier(GetName());
  if (Source && IsTextType(Source->DataType(), Source->SubType()))
    Text += u" COLLATE " + QuoteIdentifier(CollationNameOf(Config(), FCollation, GetConfigCharacterSet()));
  if (FDescending) Text += u" DESC";
  return Text;
}

void TKVRCatalogIndexColumn::MetadataError(std::u16string_view Detail, int32_t Line, int32_t Column) const {
  throw EKVRException(KVR_ERROR_METADATA,
                      FormatObjectMessage(SKVRErrorMetadata, SKVRErrorMetadataIn, {GetTypeName(), GetName()}, {Detail}),
                      Line, Column);
}

void TKVRCatalogIndexColumn::BlobColumnError() const {
  // The qualified call goes straight to this class's own message format, without virtual dispatch.
  TKVRCatalogIndexColumn::MetadataError(u"BLOB columns cannot be included in a non-text index", 0, 0);
}

void TKVRCatalogIndexColumn::TextColumnError() const {
  TKVRCatalogIndexColumn::MetadataError(
      u"Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index", 0, 0);
}

// ---- TKVRCatalogIndexColumns ----

TKVRCatalogIndexColumns::TKVRCatalogIndexColumns(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
    : TKVRCatalogObjects(OwnerConfig, OwnerCatalog) {}

TKVRCatalogIndex* TKVRCatalogIndexColumns::Index() const { return dynamic_cast<TKVRCatalogIndex*>(Parent()); }

TKVRCatalogIndexColumn* TKVRCatalogIndexColumns::CreateObject() {
  return new TKVRCatalogIndexColumn(Config(), Catalog());
}

// No pair of key columns counts as a name clash, not even two that borrow their name from the same
// table column.
bool TKVRCatalogIndexColumns::SameName(TKVRConfigObject*, TKVRConfigObject*) const { return false; }

// The only place that sets the size from a calculation, so the required page size is worked out
// from the same value each time.
void TKVRCatalogIndexColumns::SetKeySize(int32_t Value) {
  FKeySize = Value;
  FRequiredPageSize = RequiredIndexPageSize(Value);
}

// A text index's key size depends on its word length and the character set, not on its columns.
// For other indexes the source columns' sizes are added up: 8 and 42 give 50, and a column that is
// not found adds nothing.
void TKVRCatalogIndexColumns::CalcKeySize() {
  const TKVRCatalogIndex* Owner = Index();
  if (Owner && Owner->IndexType() == itTextIndex) {
    SetKeySize(TextIndexKeySize(Owner->TextWordLength(), CatalogCharacterSet()));
    return;
  }
  const TKVRCatalogIndexes* Indexes = Owner ? Owner->IndexList() : nullptr;
  TKVRCatalogColumns* Columns = Indexes ? Indexes->Columns() : nullptr;
  int64_t Size = 0;
  for (int32_t I = 0; I < Count(); ++I) {
    const TKVRCatalogIndexColumn* Key = GetIndexColumn(I);
    const auto* Source = Columns ? static_cast<TKVRCatalogColumn*>(Columns->FindByID(Key->SourceColumnID(), false)) : nullptr;
    if (Source) Size += Source->IndexSize();
  }
  // The sum is kept in 64 bits and capped: 3000000000 would be stored as 2147483647 instead of
  // wrapping round to a negative size.
  SetKeySize(Size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(Size));
}

// Does for the list what KeyChanged does for a single key column, without marking anything
// modified.
void TKVRCatalogIndexColumns::Changed() {
  CalcKeySize();
  if (TKVRCatalogIndex* Owner = Index()) Owner->SyncKey();
}

// The sizes are copied because a list without a parent could not find the columns to add up; when
// an index is assigned, it calculates them again afterwards.
void TKVRCatalogIndexColumns::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRCatalogObjects::Assign(FromObject, CopyReferences);
  if (const auto* From = dynamic_cast<const TKVRCatalogIndexColumns*>(&FromObject)) {
    FKeySize = From->FKeySize;
    FRequiredPageSize = From->FRequiredPageSize;
  }
}

void TKVRCatalogIndexColumns::Load(TKVRMemoryStream& Stream) {
  TKVRCatalogObjects::Load(Stream);
  // For a text index this result is provisional, since the index reads its word length only after
  // the list and then asks for the size again.
  CalcKeySize();
}

void TKVRCatalogIndexColumns::Validate() {
  TKVRCatalogObjects::Validate();
  CalcKeySize();
}

const TKVRInfoTable& TKVRCatalogIndexColumns::TableDefinition() {
  // The arrays and the table are static because the function hands out a reference that must
  // outlive the call.
  static constexpr TKVRInfoColumn Columns[] = {
      InfoVarChar(u"TableName", 80, true), InfoVarChar(u"IndexName", 80, true), InfoVarChar(u"ColumnName", 80, true),
      InfoTyped(u"Descending", dtBoolean), InfoVarChar(u"Collation", 80, true), InfoTyped(u"OrdinalPos", dtInteger)};
  static constexpr std::u16string_view Indexes[] = {u"TableName", u"IndexName", u"ColumnName"};
  static constexpr TKVRInfoTable Table{u"IndexColumns", Columns, Indexes};
  return Table;
}

// ---- TKVRCatalogIndex ----

TKVRCatalogIndex::TKVRCatalogIndex(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
    : TKVRCatalogObject(OwnerConfig, OwnerCatalog),
      FIndexColumns(std::make_unique<TKVRCatalogIndexColumns>(OwnerConfig, OwnerCatalog)) {
  // The key columns find their index through this parent link; without it they could resolve
  // neither their source columns nor the index type.
  FIndexColumns->SetParent(this);
}

TKVRCatalogIndex::~TKVRCatalogIndex() = default;

TKVRCatalogIndexes* TKVRCatalogIndex::IndexList() const { return dynamic_cast<TKVRCatalogIndexes*>(Parent()); }

TKVRColumns* TKVRCatalogIndex::TableColumns() const {
  TKVRCatalogIndexes* List = IndexList();
  return List ? List->Columns() : nullptr;
}

// Decides whether the word generator is kept by name or by ID. An index outside a list has no
// catalog version to ask for and goes by the configuration's.
Currency TKVRCatalogIndex::ListVersion() const {
  if (const TKVRCatalogIndexes* List = IndexList()) return List->CatalogVersion();
  return GetConfigVersion();
}

std::u16string TKVRCatalogIndex::TableName() const {
  const TKVRCatalogIndexes* List = IndexList();
  return List ? List->GetParentName() : std::u16string();
}

// Rebuilds the base class's simple key from the catalog's key columns, from scratch and in key
// order. It is a copy, not a view, so a change to a key column stays unseen there until this runs.
// The qualified call is needed because IndexColumns of this class gives the catalog list.
void TKVRCatalogIndex::SyncKey() {
  TKVRIndexColumns& Mirror = TKVRIndex::IndexColumns();
  Mirror.Clear();
  for (int32_t I = 0; I < FIndexColumns->Count(); ++I) {
    const TKVRCatalogIndexColumn* Key = FIndexColumns->GetIndexColumn(I);
    TKVRIndexColumn* Part = Mirror.Add();
    Part->SetSourceColumnID(Key->SourceColumnID());
    Part->SetCollation(Key->Collation());
    Part->SetDescending(Key->Descending());
  }
}

// The type decides which of the two key size calculations applies, so the size is worked out anew
// once the type is in place.
void TKVRCatalogIndex::SetIndexType(int32_t Value) {
  if (Value == IndexType()) return;
  TKVRIndex::SetIndexType(Value);
  FIndexColumns->CalcKeySize();
  SetModified(true);
}

// The name alone is not enough: a visible index called "__OrderBy" does not count.
bool TKVRCatalogIndex::ResultSetIndex() const {
  if (!Hidden()) return false;
  const std::u16string IndexName = Name();
  return SameTextNoLocale(IndexName, u"__OrderBy") || SameTextNoLocale(IndexName, u"__Distinct") ||
         SameTextNoLocale(IndexName, u"__GroupBy");
}

// 0 means that no constraint owns the index. Any other value keeps the index out of CollectObjects
// and makes CheckSystemObject raise.
void TKVRCatalogIndex::SetOwnerConstraintID(int32_t Value) {
  if (Value == FOwnerConstraintID) return;
  FOwnerConstraintID = Value;
  SetModified(true);
}

// The value is taken without a range check, which is left to Validate; a text index's key size
// depends on it and follows at once.
void TKVRCatalogIndex::SetTextWordLength(int32_t Value) {
  if (Value == FTextWordLength) return;
  FTextWordLength = Value;
  FIndexColumns->CalcKeySize();
  SetModified(true);
}

// ID 0 stands for "no filter type column" and is tested before the cache. The pointer is filled on
// first use, like a key column's source.
TKVRCatalogColumn* TKVRCatalogIndex::TextFilterTypeColumn() {
  if (FTextFilterTypeColumnID == 0) return nullptr;
  if (FTextFilterTypeColumn) return FTextFilterTypeColumn;
  TKVRCatalogIndexes* List = IndexList();
  TKVRCatalogColumns* Columns = List ? List->Columns() : nullptr;
  if (!Columns) return nullptr;
  FTextFilterTypeColumn = static_cast<TKVRCatalogColumn*>(Columns->FindByID(FTextFilterTypeColumnID, true));
  return FTextFilterTypeColumn;
}

// The pointer is replaced even when the ID is the same, because the column object may be a
// different one; only a new ID counts as a modification.
void TKVRCatalogIndex::SetTextFilterTypeColumn(TKVRCatalogColumn* Value) {
  const int32_t NewID = Value ? Value->ID() : 0;
  FTextFilterTypeColumn = Value;
  if (NewID == FTextFilterTypeColumnID) return;
  FTextFilterTypeColumnID = NewID;
  SetModified(true);
}

// Falls back to the configuration's default generator when none is chosen or the chosen one is not
// found. An index without a configuration gets null.
TKVRWordGenerator* TKVRCatalogIndex::FindWordGenerator() const {
  TKVRConfig* Owner = Config();
  if (!Owner) return nullptr;
  TKVRConfigObject* Found = nullptr;
  if (ListVersion() >= VersionOf(203)) {
    if (!FWordGeneratorName.empty()) Found = Owner->WordGenerators().FindByName(FWordGeneratorName, false);
  } else if (FWordGeneratorID != 0) {
    Found = Owner->WordGenerators().FindByID(FWordGeneratorID, false);
  }
  return Found ? static_cast<TKVRWordGenerator*>(Found) : Owner->DefaultWordGenerator();
}

// The fallback is cached too, so code that changes the generator's name or ID must set or clear
// FWordGenerator.
TKVRWordGenerator* TKVRCatalogIndex::WordGenerator() {
  if (!FWordGenerator) FWordGenerator = FindWordGenerator();
  return FWordGenerator;
}

// In the older form the name is stored beside the ID. In the newer form only the name is changed,
// and an equal name ends the call without marking the index modified.
void TKVRCatalogIndex::SetWordGenerator(TKVRWordGenerator* Value) {
  FWordGenerator = Value;
  if (ListVersion() >= VersionOf(203)) {
    const std::u16string NewName = Value ? Value->Name() : std::u16string();
    if (FWordGeneratorName.size() == NewName.size() && SameTextNoLocale(FWordGeneratorName, NewName)) return;
    FWordGeneratorName = NewName;
  } else {
    const int32_t NewID = Value ? Value->ID() : 0;
    if (FWordGeneratorID == NewID) return;
    FWordGeneratorID = NewID;
    FWordGeneratorName = Value ? Value->Name() : std::u16string();
  }
  SetModified(true);
}

// A generator object's own name comes first. The stored name is used only when no generator can be
// found, not even the default, and the built-in name only when nothing is stored either.
std::u16string TKVRCatalogIndex::EffectiveWordGeneratorName() const {
  if (const TKVRWordGenerator* Generator = FWordGenerator ? FWordGenerator : FindWordGenerator())
    return Generator->Name();
  return FWordGeneratorName.empty() ? std::u16string(KVRDefaultWordGeneratorName) : FWordGeneratorName;
}

// The first key column's collation governs word splitting and filtering for the whole index; a key
// without columns gives 0.
int32_t TKVRCatalogIndex::FirstKeyCollation() const {
  return FIndexColumns->Count() > 0 ? FIndexColumns->GetIndexColumn(0)->Collation() : 0;
}

// Without a configuration or a filter for this type, the text passes through unchanged.
std::u16string TKVRCatalogIndex::FilterText(std::u16string_view FilterType, std::u16string_view TextToFilter) {
  TKVRTextFilter* Filter = Config() ? Config()->TextFilters().FindByType(FilterType) : nullptr;
  if (!Filter) return std::u16string(TextToFilter);
  std::u16string Filtered;
  Filter->FilterText(FirstKeyCollation(), FilterType, TextToFilter, Filtered);
  return Filtered;
}

// Splits Value into words by the index's generator or, for a system generator or none, by the
// engine's own routine. Position starts at 1 and is moved on by the word call; an empty word ends
// the loop.
std::unique_ptr<TKVRWordList> TKVRCatalogIndex::BuildWordList(std::u16string_view Value, bool SearchWords) {
  const int32_t WordCollation = FirstKeyCollation();
  auto Words = std::make_unique<TKVRWordList>(WordCollation);
  TKVRWordGenerator* Generator = WordGenerator();
  // The built-in generator has no module: the engine splits the text itself.
  if (Generator && Generator->SystemObject()) Generator = nullptr;
  int32_t Position = 1;
  std::u16string Word;
  for (;;) {
    const int32_t Before = Position;
    if (Generator)
      Generator->GetNextTextIndexWord(WordCollation, Value, Position, Word, SearchWords);
    else
      Word = ExtractNextWord(WordCollation, Value, Position, SearchWords);
    if (Word.empty()) break;
    // Long words are cut, not dropped: with a length of 3, "table" is kept as "tab". The cut
    // applies whatever SearchWords says, so searched words are shortened the same way as indexed
    // ones. A negative length turns it off.
    if (FTextWordLength >= 0 && Word.size() > static_cast<size_t>(FTextWordLength))
      Word.resize(static_cast<size_t>(FTextWordLength));
    Words->Add(Word);
    // A library that does not move on would hand out the same word for ever.
    if (Position <= Before) break;
  }
  return Words;
}

// FilterType matters only if the index has a filter type column; otherwise the row's text is split
// as it stands.
std::unique_ptr<TKVRWordList> TKVRCatalogIndex::BuildRowWordList(std::u16string_view Text,
                                                                 std::u16string_view FilterType) {
  if (FTextFilterTypeColumnID == 0) return BuildWordList(Text, false);
  const std::u16string Filtered = FilterText(FilterType, Text);
  return BuildWordList(Filtered, false);
}

void TKVRCatalogIndex::ResetCollation(TKVRCatalogColumn& Column) {
  for (int32_t I = 0; I < FIndexColumns->Count(); ++I) FIndexColumns->GetIndexColumn(I)->ResetCollation(Column);
}

// This index is the new definition and OldIndex the one being replaced. The index counts as
// altered in any case, but a rebuild is asked for only when the key columns or, for a text index,
// the options that shape its words differ; a new description alone does not need one.
TKVRAlterStates TKVRCatalogIndex::GetAlterState(TKVRCatalogIndex& OldIndex) {
  FAltered = true;
  TKVRAlterStates States{asIndexAltered};
  if (!FIndexColumns->Compare(*OldIndex.FIndexColumns, true)) States.Include(asRebuildIndex);
  if (IndexType() == itTextIndex &&
      (FTextWordLength != OldIndex.FTextWordLength || FTextFilterTypeColumnID != OldIndex.FTextFilterTypeColumnID ||
       FWordGeneratorID != OldIndex.FWordGeneratorID ||
       !SameTextNoLocale(FWordGeneratorName, OldIndex.FWordGeneratorName)))
    States.Include(asRebuildIndex);
  return States;
}

// The rebuild states are returned for an ordinary or text index whichever column was altered; only
// the collation step looks at whether a key part uses Column. Constraint indexes return no states.
TKVRAlterStates TKVRCatalogIndex::ColumnAltered(TKVRCatalogColumn& Column) {
  if (IndexType() != itIndex && IndexType() != itTextIndex) return {};
  FAltered = true;
  ResetCollation(Column);
  return TKVRAlterStates{asRebuild, asRebuildIndexes, asIndexesAltered};
}

// Leaves out the leading verb so that CREATE and ALTER can share the text, for example INDEX
// "ByID" ON "Orders" ("ID"). The options are left out for ALTER, which adds just the changed ones.
std::u16string TKVRCatalogIndex::BuildDefinitionSQL(bool IncludeOptions) const {
  std::u16string Text;
  if (IndexType() == itIndex) Text = u"INDEX";
  if (IndexType() == itTextIndex) Text = u"TEXT INDEX";
  Text += u" " + QuoteIdentifier(Name()) + u" ON " + QuoteIdentifier(TableName()) + u" (" +
          FIndexColumns->GetCreateSQL(false, false, false) + u")";
  if (!IncludeOptions) return Text;
  if (!TrimText(Description()).empty())
    Text += std::u16string(CRLF) + u"DESCRIPTION " + QuoteString(TrimText(Description()), u'\'');
  if (IndexType() == itTextIndex) {
    Text += std::u16string(CRLF) + u"INDEXED WORD LENGTH " + IntegerToStr(FTextWordLength);
    if (TKVRCatalogColumn* Column = const_cast<TKVRCatalogIndex*>(this)->TextFilterTypeColumn())
      Text += std::u16string(CRLF) + u"FILTER TYPE COLUMN " + QuoteIdentifier(Column->Name());
    Text += std::u16string(CRLF) + u"WORD GENERATOR " + QuoteIdentifier(EffectiveWordGeneratorName());
  }
  return Text;
}

// This index is the old definition and Target the new one. Only differences are written: going
// from word length 30 to 40 with the rest equal gives just INDEXED WORD LENGTH 40. A description
// that was removed is written as an empty string.
std::u16string TKVRCatalogIndex::BuildAlterOptionsSQL(const TKVRCatalogIndex& Target) const {
  std::u16string Text;
  if (TrimText(Description()) != TrimText(Target.Description()))
    Text += std::u16string(CRLF) + u"DESCRIPTION " + QuoteString(TrimText(Target.Description()), u'\'');
  if (Target.IndexType() != itTextIndex) return Text;
  if (FTextWordLength != Target.FTextWordLength)
    Text += std::u16string(CRLF) + u"INDEXED WORD LENGTH " + IntegerToStr(Target.FTextWordLength);
  TKVRCatalogColumn* Mine = const_cast<TKVRCatalogIndex*>(this)->TextFilterTypeColumn();
  TKVRCatalogColumn* Theirs = const_cast<TKVRCatalogIndex&>(Target).TextFilterTypeColumn();
  const std::u16string MineName = Mine ? Mine->Name() : std::u16string();
  const std::u16string TheirName = Theirs ? Theirs->Name() : std::u16string();
  if (!SameTextNoLocale(MineName, TheirName))
    Text += std::u16string(CRLF) + u"FILTER TYPE COLUMN " + QuoteIdentifier(TheirName);
  if (!SameTextNoLocale(EffectiveWordGeneratorName(), Target.EffectiveWordGeneratorName()))
    Text += std::u16string(CRLF) + u"WORD GENERATOR " + QuoteIdentifier(Target.FWordGeneratorName);
  return Text;
}

// Indexes that stand for constraints have no CREATE statement here and give empty text.
std::u16string TKVRCatalogIndex::GetCreateSQL(bool, bool, bool) {
  if (IndexType() != itIndex && IndexType() != itTextIndex) return {};
  return u"CREATE " + BuildDefinitionSQL(true);
}

std::u16string TKVRCatalogIndex::GetDropSQL(bool, bool) {
  return u"DROP INDEX " + QuoteIdentifier(Name()) + u" FROM " + QuoteIdentifier(TableName());
}

// Leaves the statement in FAlterSQL. A changed index is compared by names, not IDs, so definitions
// that differ only in numbering produce no statement.
void TKVRCatalogIndex::PrepareAlterSQL(int32_t Action, TKVRCatalogIndex& Target) {
  switch (Action) {
    case dkNew:
      FAlterSQL = GetCreateSQL(false, false, false);
      break;
    case dkChanged:
      FAlterSQL = Compare(Target, false) ? std::u16string()
                                         : u"ALTER " + Target.BuildDefinitionSQL(false) + BuildAlterOptionsSQL(Target);
      break;
    case dkDropped:
      FAlterSQL = GetDropSQL(false, false);
      break;
    default:
      FAlterSQL.clear();
  }
}

void TKVRCatalogIndex::BuildAlterSQL(int32_t DifferenceKind, TKVRConfigObject* OtherObject, char16_t) {
  auto* Target = dynamic_cast<TKVRCatalogIndex*>(OtherObject);
  // Without a matching other object the index is compared with itself; creating and dropping do
  // not look at the target.
  PrepareAlterSQL(DifferenceKind, Target ? *Target : *this);
}

// The index has two bases that each keep an ID and a name. Both must be set together, which is why
// AssignID, Assign and Load repeat the copy.
void TKVRCatalogIndex::SetID(int32_t Value) {
  TKVRCatalogObject::SetID(Value);
  TKVRIndex::SetID(Value);
}

void TKVRCatalogIndex::SetName(std::u16string_view Value) {
  TKVRCatalogObject::SetName(Value);
  // Takes the name as the catalog object stored it, not Value, so the two bases agree.
  TKVRIndex::SetName(TKVRConfigObject::Name());
}

void TKVRCatalogIndex::SetHidden(bool Value) {
  if (Value == Hidden()) return;
  TKVRCatalogObject::SetHidden(Value);
  SetModified(true);
}

// The key column list has flags of its own, so this one and the two temporary flags below are
// passed on to it.
void TKVRCatalogIndex::SetSystemObject(bool Value) {
  TKVRCatalogObject::SetSystemObject(Value);
  FIndexColumns->SetSystemObject(Value);
}

void TKVRCatalogIndex::SetTemporary(bool Value) {
  TKVRCatalogObject::SetTemporary(Value);
  FIndexColumns->SetTemporary(Value);
}

void TKVRCatalogIndex::SetTemporaryForSession(bool Value) {
  TKVRCatalogObject::SetTemporaryForSession(Value);
  FIndexColumns->SetTemporaryForSession(Value);
}

void TKVRCatalogIndex::AssignID() {
  TKVRCatalogObject::AssignID();
  TKVRIndex::SetID(ID());
}

// Only pointers are dropped; the IDs and names stay, and the next use looks the objects up again.
void TKVRCatalogIndex::ResetReferences() {
  TKVRCatalogObject::ResetReferences();
  FTextFilterTypeColumn = nullptr;
  FWordGenerator = nullptr;
  if (FIndexColumns) FIndexColumns->ResetReferences();
}

// The owner of the index list asks the questions from here on: it is told to report where this
// index is used. A free-standing index does nothing.
void TKVRCatalogIndex::DoUpdateDependencies() {
  TKVRCatalogIndexes* List = IndexList();
  if (List && List->Parent()) List->Parent()->UpdateDependency(this);
}

TKVRConfigObject* TKVRCatalogIndex::GetDependencyParentObject() {
  TKVRCatalogIndexes* List = IndexList();
  return List && List->Parent() ? List->Parent() : this;
}

// Enters this index in Source's dependencies if it uses Source. Constraint indexes are left out,
// and hidden ones are left out for columns.
void TKVRCatalogIndex::UpdateDependency(TKVRConfigObject* Source) {
  if (Source == this || (IndexType() != itIndex && IndexType() != itTextIndex)) return;
  if (dynamic_cast<TKVRCatalogColumn*>(Source)) {
    if (Hidden()) return;
    for (int32_t I = 0; I < FIndexColumns->Count(); ++I)
      if (FIndexColumns->GetIndexColumn(I)->SourceColumnID() == Source->ID()) {
        Source->Dependencies().Add(this);
        // Leaving at the first match enters the index once, even if the column appears again in
        // the key or is also the filter type column.
        return;
      }
    if (IndexType() == itTextIndex && FTextFilterTypeColumnID != 0 && FTextFilterTypeColumnID == Source->ID())
      Source->Dependencies().Add(this);
    return;
  }
  if (IndexType() == itTextIndex && Source->TypeName() == u"word generator" &&
      SameTextNoLocale(Source->Name(), FWordGeneratorName))
    Source->Dependencies().Add(this);
  // The rows' filter types pick the filter, so every filter may be in use by such an index.
  if (IndexType() == itTextIndex && Source->TypeName() == u"text filter" && FTextFilterTypeColumnID != 0)
    Source->Dependencies().Add(this);
}

// As in the key columns, Source must still carry its old ID here, since both the key and the
// filter type column are matched against it.
void TKVRCatalogIndex::ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
  if (!dynamic_cast<TKVRCatalogColumn*>(Source)) return;
  for (int32_t I = 0; I < FIndexColumns->Count(); ++I) FIndexColumns->GetIndexColumn(I)->ChangeDependencyID(Source, NewID);
  if (FTextFilterTypeColumnID != 0 && FTextFilterTypeColumnID == Source->ID()) {
    FTextFilterTypeColumnID = NewID;
    FTextFilterTypeColumn = nullptr;
    SetModified(true);
  }
}

// The stored name is compared with Source's current name, so this must run before the generator
// itself is renamed. The cached pointer may stay, because it is still the same generator.
void TKVRCatalogIndex::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  if (IndexType() != itTextIndex || Source->TypeName() != u"word generator") return;
  if (!FWordGeneratorName.empty() && SameTextNoLocale(Source->Name(), FWordGeneratorName)) {
    FWordGeneratorName = NewName;
    SetModified(true);
  }
}

// The generator may be recorded by name, by ID or both, so either match counts. Once the name and
// the pointer are cleared, a version 203 index resolves to the default generator on its next use.
void TKVRCatalogIndex::DropDependency(TKVRConfigObject* Source) {
  if (IndexType() != itTextIndex || Source->TypeName() != u"word generator") return;
  const bool ByName = !FWordGeneratorName.empty() && SameTextNoLocale(Source->Name(), FWordGeneratorName);
  const bool ByID = FWordGeneratorID != 0 && FWordGeneratorID == Source->ID();
  if (!ByName && !ByID) return;
  FWordGeneratorName.clear();
  if (ByID) FWordGeneratorID = 0;
  FWordGenerator = nullptr;
  SetModified(true);
}

void TKVRCatalogIndex::CollectObjects(TKVRConfigObjects& List) {
  // An index owned by a constraint is not collected as an object in its own right.
  if (FOwnerConstraintID == 0) TKVRCatalogObject::CollectObjects(List);
}

int64_t TKVRCatalogIndex::GetMemorySize() const {
  // Each character of the name takes two bytes, so a name of 10 characters adds 20.
  return TKVRCatalogObject::GetMemorySize() + FIndexColumns->MemorySize() + 2 * int64_t(FWordGeneratorName.size());
}

int32_t TKVRCatalogIndex::GetMemoryCount() const { return TKVRCatalogObject::GetMemoryCount() + FIndexColumns->MemoryCount(); }

void TKVRCatalogIndex::Reset() {
  TKVRCatalogObject::Reset();
  FIndexColumns->Reset();
}

void TKVRCatalogIndex::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRCatalogObject::Assign(FromObject, CopyReferences);
  TKVRIndex::SetID(ID());
  TKVRIndex::SetName(TKVRConfigObject::Name());
  const auto* From = dynamic_cast<const TKVRCatalogIndex*>(&FromObject);
  if (!From) return;
  // The qualified setter stores the type without a size calculation or a modified mark; the size
  // follows below, once the word length and the key columns are in place.
  TKVRIndex::SetIndexType(From->IndexType());
  FOwnerConstraintID = From->FOwnerConstraintID;
  FTextWordLength = From->FTextWordLength;
  FTextFilterTypeColumnID = From->FTextFilterTypeColumnID;
  FTextFilterTypeColumn = nullptr;
  FWordGeneratorID = From->FWordGeneratorID;
  FWordGeneratorName = From->FWordGeneratorName;
  FWordGenerator = nullptr;
  FIndexColumns->Assign(*From->FIndexColumns, CopyReferences);
  FIndexColumns->CalcKeySize();
  SyncKey();
}

// With CompareID the owning constraint, filter type column and generator must match by ID. Without
// it the constraint is ignored and filter type columns are compared by name, which suits two
// catalogs numbered independently. The generator's name must agree either way.
bool TKVRCatalogIndex::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  if (!TKVRCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  const auto* Other = dynamic_cast<const TKVRCatalogIndex*>(&ObjectToCompare);
  if (!Other || IndexType() != Other->IndexType()) return false;
  if (!FIndexColumns->Compare(*Other->FIndexColumns, CompareID)) return false;
  if (CompareID && (FOwnerConstraintID != Other->FOwnerConstraintID ||
                    FTextFilterTypeColumnID != Other->FTextFilterTypeColumnID))
    return false;
  if (FTextWordLength != Other->FTextWordLength) return false;
  if (!CompareID && FTextFilterTypeColumnID != 0 && Other->FTextFilterTypeColumnID != 0) {
    TKVRCatalogColumn* Mine = const_cast<TKVRCatalogIndex*>(this)->TextFilterTypeColumn();
    TKVRCatalogColumn* Theirs = const_cast<TKVRCatalogIndex*>(Other)->TextFilterTypeColumn();
    if (Mine && Theirs && !SameTextNoLocale(Mine->Name(), Theirs->Name())) return false;
  }
  if (!SameTextNoLocale(FWordGeneratorName, Other->FWordGeneratorName)) return false;
  return !CompareID || FWordGeneratorID == Other->FWordGeneratorID;
}

void TKVRCatalogIndex::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(IndexType());
  FIndexColumns->Save(Stream, CRCOnly);
  if (CRCOnly) {
    // The checksum form leaves out the constraint, filter column and generator references and adds
    // only the word length to the type and key columns.
    if (IndexType() == itTextIndex) Stream.WriteInteger(FTextWordLength);
    return;
  }
  // The range test relies on the constraint types having consecutive numbers from itPrimaryKey to
  // itUniqueKey. Load repeats the test, and the two must agree or the fields after it are read
  // wrongly.
  if (IndexType() >= itPrimaryKey && IndexType() <= itUniqueKey) Stream.WriteInteger(FOwnerConstraintID);
  if (IndexType() == itTextIndex) {
    Stream.WriteInteger(FTextWordLength);
    Stream.WriteInteger(FTextFilterTypeColumnID);
    if (ListVersion() >= VersionOf(203))
      Stream.WriteString(FWordGeneratorName);
    else
      Stream.WriteInteger(FWordGeneratorID);
  }
}

void TKVRCatalogIndex::Load(TKVRMemoryStream& Stream) {
  TKVRCatalogObject::Load(Stream);
  TKVRIndex::SetID(ID());
  TKVRIndex::SetName(TKVRConfigObject::Name());
  TKVRIndex::SetIndexType(Stream.ReadInteger());
  // The stream holds these fields only for some index types, so they start from defaults;
  // otherwise values from an earlier load into the same object would remain.
  FOwnerConstraintID = 0;
  FTextWordLength = KVRDefaultTextWordLength;
  FTextFilterTypeColumnID = 0;
  FWordGeneratorID = 0;
  FWordGeneratorName.clear();
  FWordGenerator = nullptr;
  // The word length sizes a text index's key: read it before the key columns work out their sizes.
  FIndexColumns->Load(Stream);
  if (IndexType() >= itPrimaryKey && IndexType() <= itUniqueKey) FOwnerConstraintID = Stream.ReadInteger();
  if (IndexType() == itTextIndex) {
    FTextWordLength = Stream.ReadInteger();
    FTextFilterTypeColumnID = Stream.ReadInteger();
    if (ListVersion() >= VersionOf(203)) {
      Stream.ReadString(FWordGeneratorName);
    } else {
      FWordGeneratorID = Stream.ReadInteger();
      // Records are written in the newest form, by name: without the name the index would lose its
      // generator at the next write.
      if (FWordGeneratorID != 0 && Config())
        if (TKVRConfigObject* Generator = Config()->WordGenerators().FindByID(FWordGeneratorID, false))
          FWordGeneratorName = Generator->Name();
    }
    // The key columns worked out their size while FTextWordLength still held the default, so it is
    // calculated again from the loaded length.
    FIndexColumns->CalcKeySize();
  }
  SyncKey();
}

void TKVRCatalogIndex::Validate() {
  TKVRCatalogObject::Validate();
  // Runs before the page size test because it works out the key size anew, and the required page
  // size follows from that.
  FIndexColumns->Validate();
  TKVRCatalogIndexes* List = IndexList();
  if (const auto* Table = List ? dynamic_cast<const TKVRIndexPageOwner*>(List->Parent()) : nullptr)
    if (Table->IndexPageSize() < RequiredPageSize())
      TKVRConfigObject::MetadataError(
          FormatString(u"The index page size is below the required of %s", RequiredPageSize()), 0, 0);
  FUniqueKeys = IndexType() == itPrimaryKey;
  if (IndexType() != itTextIndex) return;
  if (FTextWordLength < 1) WordSizeBelowMinimumError(1);
  if (FTextWordLength > MaxTextWordLength) WordSizeAboveMaximumError(MaxTextWordLength);
  if (TKVRCatalogColumn* Column = TextFilterTypeColumn())
    if (Column->DataType() != dtCharacter) FilterTypeColumnError();
  // Fills in a missing generator instead of raising an error, so that the choice is stored by name
  // from now on. Without a configuration the built-in name is used; the ID is set only for
  // catalogs before version 203.
  if (ListVersion() >= VersionOf(203) ? FWordGeneratorName.empty() : FWordGeneratorID == 0) {
    TKVRWordGenerator* Default = Config() ? Config()->DefaultWordGenerator() : nullptr;
    FWordGeneratorName = Default ? Default->Name() : std::u16string(KVRDefaultWordGeneratorName);
    if (Default && ListVersion() < VersionOf(203)) FWordGeneratorID = Default->ID();
  }
}

// An index owned by a constraint is refused here like a system object, before the inherited check.
void TKVRCatalogIndex::CheckSystemObject() const {
  if (FOwnerConstraintID != 0) SystemObjectError();
  TKVRCatalogObject::CheckSystemObject();
}

void TKVRCatalogIndex::WordSizeBelowMinimumError(int32_t Minimum) const {
  TKVRConfigObject::MetadataError(FormatString(u"The word size is below the minimum of %s", Minimum), 0, 0);
}

void TKVRCatalogIndex::WordSizeAboveMaximumError(int32_t Maximum) const {
  TKVRConfigObject::MetadataError(FormatString(u"The word size is above the maximum of %s", Maximum), 0, 0);
}

void TKVRCatalogIndex::FilterTypeColumnError() const {
  TKVRConfigObject::MetadataError(u"The text filter type column must be a CHAR column", 0, 0);
}

// ---- TKVRCatalogIndexes ----

TKVRCatalogIndexes::TKVRCatalogIndexes(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
    : TKVRCatalogObjects(OwnerConfig, OwnerCatalog) {}

TKVRCatalogIndex* TKVRCatalogIndexes::CreateObject() { return new TKVRCatalogIndex(Config(), Catalog()); }

namespace {

// Whether key part Key may stand for the column reference Ref: the same column, and for a text column
// the same collation.
bool KeyServes(TKVRCatalogIndexColumn* Key, const TKVRExprToken* Ref) {
  TKVRCatalogColumn* Source = Key->SourceColumn();
  if (!Source || !Ref) return false;
  // The collation counts only for dtCharacter columns: an integer key serves a reference whatever
  // the two collation numbers are.
  if (Key->Collation() != Ref->Collation() && Source->DataType() == dtCharacter) return false;
  return SameTextNoLocale(Source->Name(), ReferenceName(Ref));
}

bool TextKeyServes(TKVRCatalogIndexColumn* Key, const TKVRExprToken* Ref) {
  TKVRCatalogColumn* Source = Key->SourceColumn();
  if (!Source || !Ref) return false;
  int32_t KeyCollation = Key->Collation();
  // A key that follows its column's default carries the ignore-case bit, which the reference may
  // lack: key 1048581 becomes 5 and then matches a reference with collation 5. A chosen collation
  // keeps its bits and must match exactly.
  if (KeyCollation != Ref->Collation() && Key->DefaultCollation()) KeyCollation &= ~IgnoreCaseBit;
  return KeyCollation == Ref->Collation() && SameTextNoLocale(Source->Name(), Ref->Name());
}

}  // namespace

// Finds the index whose leading key columns match the reference, or the row value's parts in
// order, and returns its position or -1. An index on (A, B) serves A alone but not B alone. An
// empty row value matches nothing.
int32_t TKVRCatalogIndexes::GetIndexNumberForToken(const TKVRExprToken* Token) const {
  if (!Token) return -1;
  const bool RowValue = Token->TokenType() == ttROWVALUE;
  const int32_t Needed = RowValue ? Token->NumArguments() : 1;
  int32_t Best = -1;
  for (int32_t I = 0; I < Count(); ++I) {
    TKVRCatalogIndex* Index = GetIndex(I);
    if (Index->IndexType() == itTextIndex || Needed < 1 || Index->IndexColumns().Count() < Needed) continue;
    TKVRCatalogIndexColumns& Keys = Index->IndexColumns();
    bool Matches = true;
    for (int32_t J = 0; J < Needed && Matches; ++J) {
      const TKVRExprToken* Ref = RowValue ? Token->ArgumentTokens(J) : Token;
      TKVRCatalogIndexColumn* Key = Keys.GetIndexColumn(J);
      // A row value needs its key parts to run in one direction, so each part is held against the
      // first; for a single reference the direction does not matter.
      Matches = KeyServes(Key, Ref) && (!RowValue || Key->Descending() == Keys.GetIndexColumn(0)->Descending());
    }
    // The smallest key wins and the earlier index keeps a tie: key sizes 50, 20 and 20 choose
    // position 1.
    if (Matches && (Best < 0 || Index->KeySize() < GetIndex(Best)->KeySize())) Best = I;
  }
  return Best;
}

// Takes the first text index that fits, without comparing key sizes or looking at the direction of
// the key parts.
int32_t TKVRCatalogIndexes::GetTextIndexNumberForToken(const TKVRExprToken* Token) const {
  if (!Token) return -1;
  const bool RowValue = Token->TokenType() == ttROWVALUE;
  const int32_t Needed = RowValue ? Token->NumArguments() : 1;
  for (int32_t I = 0; I < Count(); ++I) {
    TKVRCatalogIndex* Index = GetIndex(I);
    if (Index->IndexType() != itTextIndex || Needed < 1 || Index->IndexColumns().Count() < Needed) continue;
    bool Matches = true;
    for (int32_t J = 0; J < Needed && Matches; ++J)
      Matches = TextKeyServes(Index->IndexColumns().GetIndexColumn(J), RowValue ? Token->ArgumentTokens(J) : Token);
    if (Matches) return I;
  }
  return -1;
}

// Finds the first index of the type; later ones of the same type are not seen.
int32_t TKVRCatalogIndexes::GetIndexNumberForType(int32_t IndexType) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (GetIndex(I)->IndexType() == IndexType) return I;
  return -1;
}

const TKVRInfoTable& TKVRCatalogIndexes::TableDefinition() {
  static constexpr TKVRInfoColumn Columns[] = {
      InfoVarChar(u"TableName", 80, true),        InfoVarChar(u"Name", 80, true),
      InfoClob(u"Description", false),            InfoVarChar(u"Type", 15, true),
      InfoVarChar(u"OwnerConstraint", 80, true),  InfoTyped(u"IndexedWordLength", dtInteger),
      InfoVarChar(u"FilterTypeColumn", 80, true), InfoVarChar(u"WordGenerator", 80, true),
      InfoClob(u"CreateSQL", true),               InfoClob(u"DropSQL", true)};
  static constexpr std::u16string_view Indexes[] = {u"TableName", u"Name", u"Type"};
  static constexpr TKVRInfoTable Table{u"Indexes", Columns, Indexes};
  return Table;
}

}  // namespace kvr
