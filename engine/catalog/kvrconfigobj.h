// The common base of every metadata object of the engine: identity (ID and name), flags, the link to
// the list that holds it, the record of which objects reference it, its stored form, identifier
// validation, the uniform family of metadata error messages and the hooks of generated SQL. Objects
// hold no locks: one thread at a time works on an object tree, under the configuration or catalog
// file's read and update locks.
//
// Stored form (engine binary encoding, kvrcommon.h), written into a memory stream of the
// configuration's character set; each kind appends its own fields after its base's:
//   ID           Integer
//   Name         counted string   only when NameRequired
//   Description  counted string   only when NameRequired
//   Hidden       Boolean
//   ReadOnly     Boolean
// The checksum form (CRCOnly) holds only Name (when NameRequired) and Hidden, followed by the
// fields each kind names as its structure. Reads past the end give zero values and shortened texts,
// so a truncated form loads with empty fields. Stored versions newer than 2.05 are refused.
//
// Example, object ID 7, name "T", empty description, in the ANSI character set:
//   07 00 00 00  01 00 00 00 54  00 00 00 00  00  00
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrcommon.h"
#include "platform/rtl/rtlcurrency.h"

namespace kvr {

class TKVRCatalogTable;
class TKVRConfig;
class TKVRConfigObjects;
class TKVRSelectedConfigObjects;

// The catalog format version this engine writes; stored forms of a newer version are refused.
constexpr Currency KVRCatalogVersion = Currency::FromRaw(20500);
// A format version as the stored Currency (2.04 is VersionOf(204)).
constexpr Currency VersionOf(int32_t Hundredths) { return Currency::FromRaw(int64_t{Hundredths} * 100); }

// Kinds of difference that BuildAlterSQL prepares a text for.
constexpr int32_t dkNew = 0;
constexpr int32_t dkChanged = 1;
constexpr int32_t dkDropped = 2;

// Longest name of an object that is not temporary.
constexpr int32_t KVRMaxNameLength = 80;

class TKVRConfigObject : public TKVRBaseObject {
 public:
  // Position -1; everything else zero, empty or false. OwnerConfig may be nullptr.
  explicit TKVRConfigObject(TKVRConfig* OwnerConfig);
  ~TKVRConfigObject() override;
  TKVRConfigObject(const TKVRConfigObject&) = delete;
  TKVRConfigObject& operator=(const TKVRConfigObject&) = delete;

  TKVRConfig* Config() const { return FConfig; }
  // This object as a table or view of name binding; nullptr for every other kind.
  virtual TKVRCatalogTable* AsCatalogTable() { return nullptr; }
  // 0 ANSI or 1 Unicode; -1 without a configuration.
  int32_t ConfigCharacterSet() const { return GetConfigCharacterSet(); }
  // 0 without a configuration.
  Currency ConfigVersion() const { return GetConfigVersion(); }

  int32_t Position() const { return FPosition; }
  void SetPosition(int32_t Value) { FPosition = Value; }
  int32_t NewPosition() const { return FNewPosition; }
  void SetNewPosition(int32_t Value) { FNewPosition = Value; }
  bool Loaded() const { return FLoaded; }
  void SetLoaded(bool Value) { FLoaded = Value; }
  bool Removed() const { return FRemoved; }
  void SetRemoved(bool Value) { FRemoved = Value; }
  int32_t ID() const { return FID; }
  // A different value is stored and marks the object modified. Kinds that mirror their identity
  // elsewhere override the three setters.
  virtual void SetID(int32_t Value);
  // CRC-32 of the checksum form: equal checksums mean equal structure as far as the kind's checksum
  // form goes.
  uint32_t CRC32();
  TKVRConfigObject* Parent() const { return FParent; }
  void SetParent(TKVRConfigObject* Value) { FParent = Value; }

  bool NameValidation() const { return GetNameValidation(); }
  bool NameRequired() const { return GetNameRequired(); }
  std::u16string Name() const { return GetName(); }
  // Whether Name() is SearchName, ignoring case, without copying the name. A kind that derives its
  // name (GetName overridden) keeps the stored name empty, or overrides this too.
  virtual bool HasName(std::u16string_view SearchName) const;
  // The name field itself, as set (an object whose name is derived keeps it empty).
  const std::u16string& StoredName() const { return FName; }
  // When Value differs exactly from the name, the name becomes Value without trailing blanks and the
  // object is marked modified.
  virtual void SetName(std::u16string_view Value);
  const std::u16string& InternalName() const { return FInternalName; }
  void SetInternalName(std::u16string_view Value) { FInternalName = Value; }
  std::u16string TypeName() const { return GetTypeName(); }
  std::u16string ParentName() const { return GetParentName(); }
  std::u16string ParentTypeName() const { return GetParentTypeName(); }
  const std::u16string& Description() const { return FDescription; }
  // A different value is stored and marks the object modified.
  virtual void SetDescription(std::u16string_view Value);
  bool Hidden() const { return FHidden; }
  bool ReadOnly() const { return FReadOnly; }
  bool SystemObject() const { return FSystemObject; }
  bool Temporary() const { return FTemporary; }
  bool TemporaryForSession() const { return FTemporaryForSession; }
  bool Modified() const { return GetModified(); }
  bool HasDependencies() const { return GetHasDependencies(); }
  bool HasMutualDependencies() { return GetHasMutualDependencies(); }
  TKVRConfigObject* DependencyParentObject() { return GetDependencyParentObject(); }
  // The objects that reference this one; created on first use.
  TKVRSelectedConfigObjects& Dependencies() { return GetDependencies(); }
  int32_t DependencyOrder() const { return FDependencyOrder; }
  void SetDependencyOrder(int32_t Value) { FDependencyOrder = Value; }
  int64_t MemorySize() const { return GetMemorySize(); }
  int32_t MemoryCount() const { return GetMemoryCount(); }

  // ---- Virtual operations ----

  // Error 100: "There is an error in the metadata for the <type> <name> [in the <ptype> <pname>]
  // (<Detail>)", with Line and Column in the exception.
  [[noreturn]] virtual void MetadataError(std::u16string_view Detail, int32_t Line, int32_t Column) const;
  virtual int32_t GetConfigCharacterSet() const;
  virtual Currency GetConfigVersion() const;
  // The configuration's flag (false without one); kinds that live in a catalog redirect it.
  virtual bool GetModified() const;
  // Passed to the configuration only when the object has a configuration and a parent and is neither
  // a system, nor a temporary, nor a session-temporary object.
  virtual void SetModified(bool Value);
  virtual void SetHidden(bool Value) { FHidden = Value; }
  virtual void SetReadOnly(bool Value) { FReadOnly = Value; }
  virtual void SetSystemObject(bool Value) { FSystemObject = Value; }
  virtual void SetTemporary(bool Value) { FTemporary = Value; }
  virtual void SetTemporaryForSession(bool Value) { FTemporaryForSession = Value; }
  // Error 406: "Invalid <type> identifier '<Name>' [in the <ptype> <pname>]".
  [[noreturn]] virtual void InvalidIdentifierError(std::u16string_view Name) const;
  virtual std::u16string GetName() const { return FName; }
  // HasName for a kind that derives its name: compares GetName().
  bool DerivedNameIs(std::u16string_view SearchName) const;
  virtual bool GetNameRequired() const { return true; }
  virtual bool GetNameValidation() const { return true; }
  // The lower-case noun of the kind in messages: "object" here.
  virtual std::u16string GetTypeName() const { return u"object"; }
  // Empty without a parent; for an item of a list the list's own parent name / type name.
  virtual std::u16string GetParentName() const;
  virtual std::u16string GetParentTypeName() const;
  // Error 200 for a system object.
  [[noreturn]] virtual void SystemObjectError() const;
  // Forgets cached references: the gathered dependencies here; kinds clear their caches too.
  virtual void ResetReferences();
  // The dependencies list exists and is not empty (it is not gathered first).
  virtual bool GetHasDependencies() const;
  // True when some referencing object is itself referenced by this one (directly or through their
  // parents).
  virtual bool GetHasMutualDependencies();
  virtual TKVRSelectedConfigObjects& GetDependencies();
  // Hooks of the dependency protocol; empty here. A kind that can be referenced asks the lists whose
  // items may reference it to run UpdateDependency / AlterDependency / ChangeDependencyID /
  // DropDependency with this object.
  virtual void DoUpdateDependencies() {}
  virtual void DoAlterDependencies(std::u16string_view NewName) { (void)NewName; }
  virtual void DoChangeDependencyID(int32_t NewID) { (void)NewID; }
  virtual void DoDropDependencies() {}
  // The object itself; parts of a larger object answer that object.
  virtual TKVRConfigObject* GetDependencyParentObject() { return this; }
  // An item that references Source adds itself (or its owner) to Source's dependencies, follows a new
  // name or ID, or lets go of a dropped Source. Empty here.
  virtual void UpdateDependency(TKVRConfigObject* Source) { (void)Source; }
  virtual void ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
    (void)Source;
    (void)NewID;
  }
  virtual void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
    (void)Source;
    (void)NewName;
  }
  virtual void DropDependency(TKVRConfigObject* Source) { (void)Source; }
  // Error 201: this object cannot be <OperationName> because Dependent still references it.
  [[noreturn]] virtual void DependencyError(TKVRConfigObject* Dependent, std::u16string_view OperationName) const;
  // Object is this object or its dependency parent object.
  virtual bool IsDependencyObject(TKVRConfigObject* Object);
  // Unless hidden: clears the dependency order and adds the object to List (lists pass it on).
  virtual void CollectObjects(TKVRConfigObjects& List);
  // Prepares the text GetAlterSQL returns for a difference of kind dkNew, dkChanged or dkDropped.
  virtual void BuildAlterSQL(int32_t DifferenceKind, TKVRConfigObject* OtherObject, char16_t StatementTerminator) {
    (void)DifferenceKind;
    (void)OtherObject;
    (void)StatementTerminator;
  }
  // With a configuration and ID 0: the configuration's next ID.
  virtual void AssignID();
  virtual int64_t GetMemorySize() const;
  virtual int32_t GetMemoryCount() const { return 1; }
  // An identifier (IsValidIdentifier); users and roles allow dots.
  virtual bool IsValidName(std::u16string_view Value) const;
  // Error 406 for an empty required name, an invalid name, or a name over 80 characters of an object
  // that is not temporary (only when the kind validates names).
  virtual void ValidateName(std::u16string_view Value) const;

  virtual void Reset() { ResetReferences(); }
  // Draws a new ID; the referencing objects are told (DoChangeDependencyID) while the old ID is still
  // in place, and the new ID is stored whatever they do.
  virtual void ResetID();
  // Copies Position, ID, Name, Description, Hidden and ReadOnly, marks modified, ResetReferences.
  virtual void Assign(const TKVRConfigObject& FromObject, bool CopyReferences);
  // Equal IDs (when CompareID), names equal ignoring case and trailing blanks, descriptions equal.
  virtual bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const;
  // The same class and names equal ignoring case.
  virtual bool Same(const TKVRConfigObject& ObjectToCompare) const;
  virtual void Save(TKVRMemoryStream& Stream, bool CRCOnly);
  // Reads the stored form, ResetReferences, sets Loaded.
  virtual void Load(TKVRMemoryStream& Stream);
  virtual void Validate() { ValidateName(GetName()); }
  virtual void Compile() {}
  virtual void Decompile() {}
  // SystemObjectError for a system object.
  virtual void CheckSystemObject() const;
  // Gathers Dependencies (once, until reset), sorted by ID without duplicates.
  virtual void UpdateDependencies();
  // DependencyError with the referencing object of the lowest ID, when there is one.
  virtual void CheckDependencies(std::u16string_view OperationName);
  virtual void AlterDependencies(std::u16string_view NewName);
  virtual void DropDependencies();
  // True when SourceObject (or its dependency parent) is among the referencing objects; with
  // OrderedOnly entries that already have a dependency order are skipped.
  virtual bool DependencyExists(TKVRConfigObject* SourceObject, bool OrderedOnly);
  virtual std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted);
  virtual std::u16string GetPostCreateSQL() { return {}; }
  virtual std::u16string GetAlterSQL() { return {}; }
  virtual std::u16string GetPreDropSQL() { return {}; }
  virtual std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly);

  // Error 100 "The object has been updated by a newer version of the engine" above 2.05.
  void CheckVersion(Currency Version) const;
  // The Integer at the stream's position; the position is restored.
  static int32_t PeekID(TKVRMemoryStream& Stream);

 protected:
  // Pattern Short filled with Head, or Long filled with Head, parent type name, parent name, when
  // both parent texts are not empty; Tail follows in both.
  std::u16string FormatObjectMessage(std::u16string_view Short, std::u16string_view Long,
                                     std::initializer_list<std::u16string_view> Head,
                                     std::initializer_list<std::u16string_view> Tail) const;
  // Stores the fields of a stored form without marking anything modified.
  void LoadName(std::u16string Value) {
    FName = Value;
    FInternalName = std::move(Value);
  }

 private:
  friend class TKVRConfigObjects;
  // Sets and clears the re-entry guard of the dependency operations.
  class TDependencyGuard;

  TKVRConfig* FConfig;
  int32_t FPosition = -1;
  int32_t FNewPosition = 0;
  bool FLoaded = false;
  bool FRemoved = false;
  int32_t FID = 0;
  TKVRConfigObject* FParent = nullptr;
  std::u16string FName;
  std::u16string FInternalName;
  std::u16string FDescription;
  bool FHidden = false;
  bool FReadOnly = false;
  bool FSystemObject = false;
  bool FTemporary = false;
  bool FTemporaryForSession = false;
  std::unique_ptr<TKVRSelectedConfigObjects> FDependencies;
  bool FProcessingDependencies = false;
  bool FDependenciesSet = false;
  int32_t FDependencyOrder = 0;
};

// Text without trailing blanks, then without trailing CR LF pairs (a blank before a final line
// break stays).
std::u16string TrimText(std::u16string_view Text);

// Page and block sizes by character set (0 ANSI, 1 Unicode; 0 for any other value).
int32_t MinIndexPageSize(int32_t CharacterSet);
int32_t DefaultIndexPageSize(int32_t CharacterSet);
int32_t MinBlobBlockSize(int32_t CharacterSet);
int32_t DefaultBlobBlockSize(int32_t CharacterSet);
int32_t MinPublishBlockSize(int32_t CharacterSet);
int32_t DefaultPublishBlockSize(int32_t CharacterSet);

// Privilege kinds; prAll only names the whole set in SQL.
constexpr int32_t prSelect = 0;
constexpr int32_t prInsert = 1;
constexpr int32_t prUpdate = 2;
constexpr int32_t prDelete = 3;
constexpr int32_t prCreate = 4;
constexpr int32_t prAlter = 5;
constexpr int32_t prDrop = 6;
constexpr int32_t prMaintain = 7;
constexpr int32_t prBackup = 8;
constexpr int32_t prRestore = 9;
constexpr int32_t prExecute = 10;
constexpr int32_t prAll = 11;

// "Select" ... "All" for 0 to 11; empty otherwise.
std::u16string PrivilegeTypeName(int32_t Number);
// The kind of a name ignoring case and trailing blanks; -1 when unknown.
int32_t PrivilegeTypeFromName(std::u16string_view Name);
// Bit (Number mod 32) of a privilege set.
bool PrivilegeInSet(int32_t PrivilegeSet, int32_t Number);
void IncludePrivilege(int32_t& PrivilegeSet, int32_t Number);

}  // namespace kvr
