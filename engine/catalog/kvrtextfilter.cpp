/*
 * Stores, compares and scripts text filters and word generators, and hands text to the modules
 * they name. A call opens the module if needed, then goes through Module() with the object's own
 * handle, which stays open until CloseModules runs on the owning list. Save and Load keep the same
 * field order, as Load relies on position alone. Dependency calls are passed on to the
 * configuration's databases and do nothing for an object that has no configuration.
 */
#include "engine/catalog/kvrtextfilter.h"

#include <array>

#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrwords.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/sql/kvrsqlbuild.h"

namespace kvr {

namespace {
constexpr std::u16string_view CRLF = u"\r\n";

constexpr std::array<TKVRInfoColumn, 6> TextFiltersColumns = {
    InfoVarChar(u"Name", 80, true),        InfoClob(u"Description", false), InfoVarChar(u"Type", 15, true),
    InfoVarChar(u"ModuleName", 255, true), InfoClob(u"CreateSQL", true),    InfoClob(u"DropSQL", true)};
constexpr std::array<TKVRInfoColumn, 5> WordGeneratorsColumns = {
    InfoVarChar(u"Name", 80, true), InfoClob(u"Description", false), InfoVarChar(u"ModuleName", 255, true),
    InfoClob(u"CreateSQL", true), InfoClob(u"DropSQL", true)};
// Shared by both table definitions. These constants have static storage, so the references that
// the TableDefinition methods return stay valid for the whole run.
constexpr std::array<std::u16string_view, 1> NameIndex = {u"Name"};
constexpr TKVRInfoTable TextFiltersTable = {u"TextFilters", TextFiltersColumns, NameIndex};
constexpr TKVRInfoTable WordGeneratorsTable = {u"WordGenerators", WordGeneratorsColumns, NameIndex};

// CloseModule of every item; the first failure is raised once all have been closed.
template <class List>
void CloseAll(List& Items) {
  std::exception_ptr First;
  for (int32_t I = 0; I < Items.Count(); ++I) {
    try {
      // The cast is unchecked, so a list passed here may hold only objects derived from
      // TKVRModuleUser.
      static_cast<TKVRModuleUser*>(Items.Objects(I))->CloseModule();
    } catch (...) {
      // Later failures are dropped: when items 2 and 5 both throw, items 3 to the end are still
      // closed and the caller gets the exception of item 2.
      if (!First) First = std::current_exception();
    }
  }
  if (First) std::rethrow_exception(First);
}
}  // namespace

// ---- Text filters ----

void TKVRTextFilter::SetFilterType(std::u16string_view Value) {
  if (SameTextNoLocale(Value, FFilterType)) return;
  FFilterType = Value;
  SetModified(true);
}

void TKVRTextFilter::FilterText(int32_t Collation, std::u16string_view FilterType, std::u16string_view TextToFilter,
                                std::u16string& FilteredText) {
  OpenModule();
  // The type passed on is the caller's argument, not FFilterType; the two are not compared here.
  Module()->CallTextFilter(ModuleHandle(), Collation, FilterType, TextToFilter);
  // The call leaves its result in the module object, so it is fetched at once, before another call
  // through that module.
  FilteredText = Module()->Text();
}

int64_t TKVRTextFilter::GetMemorySize() const { return TKVRModuleUser::GetMemorySize() + StrByteLength(FFilterType); }

void TKVRTextFilter::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRModuleUser::Assign(FromObject, CopyReferences);
  // Set directly rather than through SetFilterType, so a copy takes over the exact spelling,
  // letter case included, and this line does not mark it modified.
  if (const auto* From = dynamic_cast<const TKVRTextFilter*>(&FromObject)) FFilterType = From->FFilterType;
}

bool TKVRTextFilter::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  if (!TKVRModuleUser::Compare(ObjectToCompare, CompareID)) return false;
  const auto* Other = dynamic_cast<const TKVRTextFilter*>(&ObjectToCompare);
  // For an object of another class the base comparison alone decides.
  return !Other || FFilterType == Other->FFilterType;
}

void TKVRTextFilter::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRModuleUser::Save(Stream, CRCOnly);
  // CRCOnly affects only the base part: type and module name are written either way, so a change
  // to one of them also changes what a CRC is taken over.
  Stream.WriteString(FFilterType);
  Stream.WriteString(ModuleName());
}

void TKVRTextFilter::Load(TKVRMemoryStream& Stream) {
  TKVRModuleUser::Load(Stream);
  Stream.ReadString(FFilterType);
  std::u16string Name;
  Stream.ReadString(Name);
  LoadModuleName(std::move(Name));
}

std::u16string TKVRTextFilter::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                                            bool Restricted) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  (void)Restricted;
  std::u16string SQL = u"CREATE TEXT FILTER " + QuoteIdentifier(GetName());
  SQL += CRLF;
  SQL += u"TYPE " + QuoteString(FFilterType, u'\'');
  // No line break is added here, so ModuleClauses has to begin with its own. A filter F of type
  // rtf gives CREATE TEXT FILTER "F", then TYPE 'rtf' on the next line, then the module clauses.
  return SQL + ModuleClauses();
}

std::u16string TKVRTextFilter::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  return u"DROP TEXT FILTER " + QuoteIdentifier(GetName());
}

TKVRTextFilter* TKVRTextFilters::FindByType(std::u16string_view SearchType) const {
  for (int32_t I = 0; I < Count(); ++I) {
    TKVRTextFilter* Filter = GetTextFilter(I);
    if (SameTextNoLocale(Filter->FilterType(), SearchType)) return Filter;
  }
  return nullptr;
}

void TKVRTextFilters::CloseModules() { CloseAll(*this); }

const TKVRInfoTable& TKVRTextFilters::TableDefinition() { return TextFiltersTable; }

// ---- Word generators ----

void TKVRWordGenerator::GetNextTextIndexWord(int32_t Collation, std::u16string_view Text, int32_t& Position,
                                             std::u16string& Word, bool SearchWords) {
  // The built-in generator names no module: the engine splits the text itself.
  if (ModuleName().empty()) {
    // Position is handed on by reference in both branches, so a caller loops the same way whether
    // the engine or a module splits the text.
    Word = ExtractNextWord(Collation, Text, Position, SearchWords);
    return;
  }
  OpenModule();
  Module()->CallWordGenerator(ModuleHandle(), Collation, Text, Position, Word, SearchWords);
}

void TKVRTextFilter::DoUpdateDependencies() {
  if (Config()) Config()->Databases().UpdateDependency(this);
}

void TKVRWordGenerator::DoUpdateDependencies() {
  if (Config()) Config()->Databases().UpdateDependency(this);
}

void TKVRWordGenerator::DoAlterDependencies(std::u16string_view NewName) {
  if (Config()) Config()->Databases().AlterDependency(this, NewName);
}

void TKVRWordGenerator::DoDropDependencies() {
  if (Config()) Config()->Databases().DropDependency(this);
}

void TKVRWordGenerator::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRModuleUser::Save(Stream, CRCOnly);
  // Load must read this string at the same place, straight after the base fields.
  Stream.WriteString(ModuleName());
}

void TKVRWordGenerator::Load(TKVRMemoryStream& Stream) {
  TKVRModuleUser::Load(Stream);
  std::u16string Name;
  Stream.ReadString(Name);
  LoadModuleName(std::move(Name));
}

std::u16string TKVRWordGenerator::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                                               bool Restricted) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  (void)Restricted;
  if (ModuleName().empty()) return {};
  return u"CREATE WORD GENERATOR " + QuoteIdentifier(GetName()) + ModuleClauses();
}

std::u16string TKVRWordGenerator::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  return u"DROP WORD GENERATOR " + QuoteIdentifier(GetName());
}

void TKVRWordGenerators::CloseModules() { CloseAll(*this); }

const TKVRInfoTable& TKVRWordGenerators::TableDefinition() { return WordGeneratorsTable; }

}  // namespace kvr
