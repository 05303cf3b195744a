// Text filters and word generators: the configuration objects through which text indexes hand their
// text to module libraries. A text filter turns a text of one filter type (a document format, say)
// into plain text to index; a word generator splits a text into the words to index or search for. Each
// names a module of its kind and keeps one handle open on it from its first use until it is closed.
// The built-in word generator "Default" has no module: text indexes then use the engine's own word
// splitter. Not synchronised: callers hold the configuration's locks.
//
// Stored forms: the base object's form (kvrconfigobj.h), then for a text filter FilterType and
// ModuleName, for a word generator ModuleName (counted strings).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/catalog/kvrmodule.h"

namespace kvr {

class TKVRTextFilter : public TKVRModuleUser {
 public:
  explicit TKVRTextFilter(TKVRConfig* OwnerConfig) : TKVRModuleUser(OwnerConfig, mtTextFilter) {}

  const std::u16string& FilterType() const { return FFilterType; }
  // A value equal ignoring case and trailing blanks changes nothing; any other is stored and marks
  // the filter modified.
  void SetFilterType(std::u16string_view Value);
  // Opens the module when needed and filters TextToFilter; the handle stays open.
  void FilterText(int32_t Collation, std::u16string_view FilterType, std::u16string_view TextToFilter,
                  std::u16string& FilteredText);

  std::u16string GetTypeName() const override { return u"text filter"; }
  // Text indexes with a filter-type column use the filters: the databases pass this on to their
  // catalogs.
  void DoUpdateDependencies() override;
  int64_t GetMemorySize() const override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  // The base comparison, and filter types equal exactly (letter case counts).
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // CREATE TEXT FILTER "name" / TYPE 'type' / MODULE "module" [/ DESCRIPTION '...'].
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 private:
  std::u16string FFilterType;
};

class TKVRWordGenerator : public TKVRModuleUser {
 public:
  explicit TKVRWordGenerator(TKVRConfig* OwnerConfig) : TKVRModuleUser(OwnerConfig, mtWordGenerator) {}

  // Opens the module when needed and asks it for the word at 1-based Position, which it advances;
  // Word is empty when the text has no more words. A generator without a module (the built-in one)
  // uses the engine's own word splitter (ExtractNextWord of kvrwords.h) instead.
  void GetNextTextIndexWord(int32_t Collation, std::u16string_view Text, int32_t& Position, std::u16string& Word,
                            bool SearchWords);

  std::u16string GetTypeName() const override { return u"word generator"; }
  // Text indexes name their generator: the databases pass these on to their catalogs.
  void DoUpdateDependencies() override;
  void DoAlterDependencies(std::u16string_view NewName) override;
  void DoDropDependencies() override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // Empty for the built-in generator (no module); otherwise CREATE WORD GENERATOR "name" / MODULE
  // "module" [/ DESCRIPTION '...'].
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
};

class TKVRTextFilters : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  TKVRTextFilter* GetTextFilter(int32_t Index) const { return static_cast<TKVRTextFilter*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"text filter"; }
  TKVRConfigObject* CreateObject() override { return new TKVRTextFilter(Config()); }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
  // The first filter whose type equals SearchType ignoring case and trailing blanks; nullptr when none.
  TKVRTextFilter* FindByType(std::u16string_view SearchType) const;
  // CloseModule of every filter, in list order.
  void CloseModules();
};

class TKVRWordGenerators : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  TKVRWordGenerator* GetWordGenerator(int32_t Index) const {
    return static_cast<TKVRWordGenerator*>(Objects(Index));
  }
  std::u16string GetTypeName() const override { return u"word generator"; }
  TKVRConfigObject* CreateObject() override { return new TKVRWordGenerator(Config()); }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
  // CloseModule of every generator, in list order.
  void CloseModules();
};

}  // namespace kvr
