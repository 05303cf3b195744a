/*
 * Implements what configuration objects have in common: identity and naming, change marking, error
 * texts, dependency tracking and the stored form. Changes made through the setters travel up to
 * the owning configuration, which holds the one modified flag. Dependencies are collected on first
 * demand, kept until they are reset, and guarded by a flag so that objects referring to each other
 * do not recurse without end. Save and Load must agree field by field, since the stored form
 * carries no field names. The free routines at the end trim text, pick sizes by character set and
 * handle privilege numbers as bits of a set.
 */
#include "engine/catalog/kvrconfigobj.h"

#include <array>
#include <typeinfo>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrselection.h"

namespace kvr {

// Sets the re-entry guard for one dependency operation and clears it on every exit.
class TKVRConfigObject::TDependencyGuard {
 public:
  // The flag does not count nesting: an inner guard on the same object would clear it while the
  // outer operation still runs. Each method that makes a guard therefore tests the flag first and
  // returns when it is set.
  explicit TDependencyGuard(TKVRConfigObject& Object) : FObject(Object) { FObject.FProcessingDependencies = true; }
  ~TDependencyGuard() { FObject.FProcessingDependencies = false; }
  // A copy would clear the flag in its own destructor while the first guard is still in use.
  TDependencyGuard(const TDependencyGuard&) = delete;
  TDependencyGuard& operator=(const TDependencyGuard&) = delete;

 private:
  TKVRConfigObject& FObject;
};

// A null configuration is accepted: the character set then reads as -1, the object counts as
// unmodified, and AssignID leaves the ID as it is.
TKVRConfigObject::TKVRConfigObject(TKVRConfig* OwnerConfig) : FConfig(OwnerConfig) {}

TKVRConfigObject::~TKVRConfigObject() = default;

// Setting the same value again returns early, so the configuration is not marked modified and
// written for nothing.
void TKVRConfigObject::SetID(int32_t Value) {
  if (Value == FID) return;
  FID = Value;
  SetModified(true);
}

// A stored name decides alone; the derived name is tried only when the stored one is empty.
bool TKVRConfigObject::HasName(std::u16string_view SearchName) const {
  if (!FName.empty()) return SameTextNoLocale(FName, SearchName);
  return DerivedNameIs(SearchName);
}

bool TKVRConfigObject::DerivedNameIs(std::u16string_view SearchName) const {
  return SameTextNoLocale(GetName(), SearchName);
}

// The name is not validated here; ValidateName is a separate step for the caller. A trailing space
// is dropped, so "Orders " is stored as "Orders".
void TKVRConfigObject::SetName(std::u16string_view Value) {
  if (Value == FName) return;
  FName = StripTrailingChar(Value, u' ');
  SetModified(true);
}

void TKVRConfigObject::SetDescription(std::u16string_view Value) {
  if (Value == FDescription) return;
  FDescription = Value;
  SetModified(true);
}

// Checksums the short form that Save writes with CRCOnly set, so in this base class a new ID,
// description or read-only flag leaves the result unchanged. Without a configuration the character
// set is -1 and the ANSI form is used.
uint32_t TKVRConfigObject::CRC32() {
  const int32_t CharacterSet = ConfigCharacterSet();
  TKVRMemoryStream Stream(CharacterSet == csUnicode ? csUnicode : csAnsi);
  Stream.SetBlockSize(16384);
  Save(Stream, true);
  return Stream.CalculateCRC32(0);
}

// Arguments are filled in by position: Head, then parent type and parent name in the long form,
// then Tail. A Head of type and name with a Tail of one detail gives three arguments for Short and
// five for Long, so both patterns must expect that order. The long form needs both parent texts;
// if one is empty, the short one is used.
std::u16string TKVRConfigObject::FormatObjectMessage(std::u16string_view Short, std::u16string_view Long,
                                                     std::initializer_list<std::u16string_view> Head,
                                                     std::initializer_list<std::u16string_view> Tail) const {
  const std::u16string ParentType = GetParentTypeName();
  const std::u16string Parent = GetParentName();
  const bool LongForm = !ParentType.empty() && !Parent.empty();
  std::vector<std::u16string> Args(Head.begin(), Head.end());
  if (LongForm) {
    Args.push_back(ParentType);
    Args.push_back(Parent);
  }
  Args.insert(Args.end(), Tail.begin(), Tail.end());
  return FormatStringList(LongForm ? Long : Short, Args);
}

void TKVRConfigObject::MetadataError(std::u16string_view Detail, int32_t Line, int32_t Column) const {
  throw EKVRException(KVR_ERROR_METADATA,
                      FormatObjectMessage(SKVRErrorMetadata, SKVRErrorMetadataIn, {GetTypeName(), FName}, {Detail}),
                      Line, Column);
}

int32_t TKVRConfigObject::GetConfigCharacterSet() const { return FConfig ? FConfig->CharacterSet() : -1; }

Currency TKVRConfigObject::GetConfigVersion() const { return FConfig ? FConfig->Version() : Currency(); }

// Reports the state of the whole configuration, not of this object alone.
bool TKVRConfigObject::GetModified() const { return FConfig ? FConfig->Modified() : false; }

// Objects without a parent, system objects and temporary ones do not touch the configuration's
// flag. An object can thus be filled in before it is added to a list without causing a write.
void TKVRConfigObject::SetModified(bool Value) {
  if (FConfig && FParent && !FSystemObject && !FTemporary && !FTemporaryForSession) FConfig->SetModified(Value);
}

void TKVRConfigObject::InvalidIdentifierError(std::u16string_view Name) const {
  throw EKVRException(KVR_ERROR_INVALID_IDENTIFIER,
                      FormatObjectMessage(SKVRErrorInvalidIdentifier, SKVRErrorInvalidIdentifierIn,
                                          {GetTypeName(), Name}, {}));
}

// Lists are passed over, so the name given is that of the nearest ancestor that is not a list.
// With no such ancestor the result is empty and messages take their short form.
std::u16string TKVRConfigObject::GetParentName() const {
  if (!FParent) return {};
  if (dynamic_cast<const TKVRConfigObjects*>(FParent)) return FParent->GetParentName();
  return FParent->GetName();
}

std::u16string TKVRConfigObject::GetParentTypeName() const {
  if (!FParent) return {};
  if (dynamic_cast<const TKVRConfigObjects*>(FParent)) return FParent->GetParentTypeName();
  return FParent->GetTypeName();
}

void TKVRConfigObject::SystemObjectError() const {
  throw EKVRException(KVR_ERROR_SYSTEM_OBJECT, FormatObjectMessage(SKVRErrorSystemObject, SKVRErrorSystemObjectIn,
                                                                   {GetTypeName(), FName}, {}));
}

// Clearing the flag as well makes the next UpdateDependencies collect the list again.
void TKVRConfigObject::ResetReferences() {
  if (FDependencies && FDependencies->Count() > 0) FDependencies->Clear();
  FDependenciesSet = false;
}

// Looks at the list as it stands; a caller that needs a current answer runs UpdateDependencies
// first, as CheckDependencies does.
bool TKVRConfigObject::GetHasDependencies() const { return FDependencies && FDependencies->Count() > 0; }

// Asks each dependent whether this object is in turn among its own dependents. If A lists B and B
// lists A, the result is true for either.
bool TKVRConfigObject::GetHasMutualDependencies() {
  UpdateDependencies();
  TKVRSelectedConfigObjects& List = GetDependencies();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TKVRConfigObject* Dependent = List.Objects(I);
    if (Dependent && Dependent->DependencyParentObject()->DependencyExists(this, false)) return true;
  }
  return false;
}

// The list is made on first use, so objects never asked about dependencies carry none.
// GetHasDependencies and GetMemorySize test the pointer instead of calling this, and so do not
// create it.
TKVRSelectedConfigObjects& TKVRConfigObject::GetDependencies() {
  if (!FDependencies) {
    FDependencies = std::make_unique<TKVRSelectedConfigObjects>(FConfig);
    FDependencies->SetParent(this);
  }
  return *FDependencies;
}

// The arguments must line up with the chosen pattern: own type and name, own parent if known,
// operation, dependent type and name, dependent's parent if known. That makes five arguments with
// no parent, seven with one and nine with both.
void TKVRConfigObject::DependencyError(TKVRConfigObject* Dependent, std::u16string_view OperationName) const {
  const std::u16string ParentType = GetParentTypeName();
  const std::u16string Parent = GetParentName();
  const std::u16string DependentParentType = Dependent->ParentTypeName();
  const std::u16string DependentParent = Dependent->ParentName();
  const bool OwnLong = !ParentType.empty() && !Parent.empty();
  const bool DependentLong = !DependentParentType.empty() && !DependentParent.empty();
  std::vector<std::u16string> Args{GetTypeName(), FName};
  if (OwnLong) {
    Args.push_back(ParentType);
    Args.push_back(Parent);
  }
  Args.push_back(std::u16string(OperationName));
  Args.push_back(Dependent->TypeName());
  Args.push_back(Dependent->Name());
  if (DependentLong) {
    Args.push_back(DependentParentType);
    Args.push_back(DependentParent);
  }
  const char16_t* Pattern = OwnLong ? (DependentLong ? SKVRErrorInReferencedByIn : SKVRErrorInReferenced)
                                    : (DependentLong ? SKVRErrorReferencedByIn : SKVRErrorReferenced);
  throw EKVRException(KVR_ERROR_REFERENCED, FormatStringList(Pattern, Args));
}

// A match on the dependency parent counts too, so DependencyExists also finds a source that is the
// parent of the listed object.
bool TKVRConfigObject::IsDependencyObject(TKVRConfigObject* Object) {
  return Object == this || Object == GetDependencyParentObject();
}

// Hidden objects stay out of the collection. The order goes back to 0, the value DependencyExists
// still considers when OrderedOnly is set.
void TKVRConfigObject::CollectObjects(TKVRConfigObjects& List) {
  if (FHidden) return;
  FDependencyOrder = 0;
  List.Add(this);
}

// An ID of 0 means none has been given yet; an existing ID is kept.
void TKVRConfigObject::AssignID() {
  if (FConfig && FID == 0) FID = FConfig->GetNextID();
}

int64_t TKVRConfigObject::GetMemorySize() const {
  int64_t Size = sizeof(TKVRConfigObject) + StrByteLength(FName) + StrByteLength(FInternalName) +
                 StrByteLength(FDescription);
  if (FDependencies) Size += FDependencies->MemorySize();
  return Size;
}

bool TKVRConfigObject::IsValidName(std::u16string_view Value) const { return IsValidIdentifier(Value); }

// An empty name fails only where a name is required. Temporary objects must still have a valid
// identifier but are exempt from the length limit; for others a name of exactly KVRMaxNameLength
// passes.
void TKVRConfigObject::ValidateName(std::u16string_view Value) const {
  if (GetNameRequired() && Value.empty()) InvalidIdentifierError(Value);
  if (Value.empty() || !GetNameValidation()) return;
  if (!IsValidName(Value)) InvalidIdentifierError(Value);
  if (FTemporary) return;
  if (StrLength(Value) > KVRMaxNameLength) InvalidIdentifierError(Value);
}

// Draws a new ID and passes it to the dependents before taking it on. With ID 7 and 12 as the next
// free one, FID goes 7, 0, 12, back to 7 during DoChangeDependencyID(12), and ends at 12. Without
// a configuration no ID is drawn and the object ends with 0.
void TKVRConfigObject::ResetID() {
  const int32_t OldID = FID;
  FID = 0;
  AssignID();
  const int32_t NewID = FID;
  // The old ID must be back before SetID runs, which would otherwise see no difference and not
  // mark the configuration modified.
  FID = OldID;
  try {
    DoChangeDependencyID(NewID);
  } catch (...) {
    // The new ID is taken even when changing the dependents fails, and the error then goes on to
    // the caller.
    SetID(NewID);
    throw;
  }
  SetID(NewID);
}

// The ID is copied along with the name, so a copy that needs its own identity must get a new one
// afterwards. Configuration, parent and the system and temporary flags stay those of the target,
// and its dependencies are collected afresh.
void TKVRConfigObject::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  (void)CopyReferences;
  FPosition = FromObject.FPosition;
  FID = FromObject.FID;
  FName = FromObject.FName;
  FDescription = FromObject.FDescription;
  FHidden = FromObject.FHidden;
  FReadOnly = FromObject.FReadOnly;
  SetModified(true);
  ResetReferences();
}

// The hidden and read-only flags are not compared. Leaving CompareID false lets objects with
// different IDs count as equal.
bool TKVRConfigObject::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  if (CompareID && FID != ObjectToCompare.FID) return false;
  if (!SameTextNoLocale(GetName(), ObjectToCompare.GetName())) return false;
  return FDescription == ObjectToCompare.FDescription;
}

// The runtime types must be identical; an object of a derived class is not the same as one of its
// base.
bool TKVRConfigObject::Same(const TKVRConfigObject& ObjectToCompare) const {
  return typeid(*this) == typeid(ObjectToCompare) && SameTextNoLocale(GetName(), ObjectToCompare.GetName());
}

// Load reads the full form in exactly this order, so a field added or moved here must change there
// too. PeekID relies on the ID coming first. Objects that need no name store neither name nor
// description.
void TKVRConfigObject::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  const bool WithName = GetNameRequired();
  if (CRCOnly) {
    if (WithName) Stream.WriteString(FName);
    Stream.WriteBoolean(FHidden);
    return;
  }
  Stream.WriteInteger(FID);
  if (WithName) {
    Stream.WriteString(FName);
    Stream.WriteString(FDescription);
  }
  Stream.WriteBoolean(FHidden);
  Stream.WriteBoolean(FReadOnly);
}

// GetNameRequired must answer as it did when the object was saved, or the reads go out of step
// with the stream. ID, description and flags are set directly, not through the setters, so that
// reading them does not mark the configuration modified.
void TKVRConfigObject::Load(TKVRMemoryStream& Stream) {
  FID = Stream.ReadInteger();
  if (GetNameRequired()) {
    std::u16string Text;
    Stream.ReadString(Text);
    LoadName(std::move(Text));
    Stream.ReadString(FDescription);
  }
  FHidden = Stream.ReadBoolean();
  FReadOnly = Stream.ReadBoolean();
  ResetReferences();
  FLoaded = true;
}

void TKVRConfigObject::CheckSystemObject() const {
  if (FSystemObject) SystemObjectError();
}

// Sorting puts entries with equal IDs side by side before duplicates are removed. The flag is set
// last, so if collecting fails, the next call tries again.
void TKVRConfigObject::UpdateDependencies() {
  if (FDependenciesSet || FProcessingDependencies) return;
  TDependencyGuard Guard(*this);
  DoUpdateDependencies();
  TKVRSelectedConfigObjects& List = GetDependencies();
  List.SortByID();
  List.RemoveDuplicates();
  FDependenciesSet = true;
}

void TKVRConfigObject::CheckDependencies(std::u16string_view OperationName) {
  UpdateDependencies();
  if (GetHasDependencies()) DependencyError(FDependencies->Objects(0), OperationName);
}

// Returning while the flag is set ends a cycle of references that leads back to this object.
void TKVRConfigObject::AlterDependencies(std::u16string_view NewName) {
  if (FProcessingDependencies) return;
  TDependencyGuard Guard(*this);
  DoAlterDependencies(NewName);
}

void TKVRConfigObject::DropDependencies() {
  if (FProcessingDependencies) return;
  TDependencyGuard Guard(*this);
  DoDropDependencies();
  FDependenciesSet = false;
}

bool TKVRConfigObject::DependencyExists(TKVRConfigObject* SourceObject, bool OrderedOnly) {
  // Must come before the guard below, because it does nothing while the flag is set.
  UpdateDependencies();
  // A search that comes back to an object already being processed finds nothing there instead of
  // looping.
  if (FProcessingDependencies) return false;
  TDependencyGuard Guard(*this);
  TKVRSelectedConfigObjects& List = GetDependencies();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TKVRConfigObject* Dependent = List.Objects(I);
    if (!Dependent || (OrderedOnly && Dependent->DependencyOrder() != 0)) continue;
    if (Dependent->IsDependencyObject(SourceObject)) return true;
  }
  return false;
}

// The base class has no SQL and returns an empty text, whatever the options.
std::u16string TKVRConfigObject::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                                              bool Restricted) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  (void)Restricted;
  return {};
}

std::u16string TKVRConfigObject::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  return {};
}

// Objects of the same or an older version pass; only a newer one is refused.
void TKVRConfigObject::CheckVersion(Currency Version) const {
  if (Version > KVRCatalogVersion) MetadataError(u"The object has been updated by a newer version of the engine", 0, 0);
}

// Leaves the stream where it was, also when the read fails, so Load can follow from the same
// position.
int32_t TKVRConfigObject::PeekID(TKVRMemoryStream& Stream) {
  const int32_t Saved = Stream.Position();
  try {
    const int32_t Result = Stream.ReadInteger();
    Stream.SetPosition(Saved);
    return Result;
  } catch (...) {
    Stream.SetPosition(Saved);
    throw;
  }
}

// ---- Free routines ----

std::u16string TrimText(std::u16string_view Text) {
  // Spaces go first, then whole CR LF pairs, each in one pass: "x", space, CR LF, space becomes
  // "x" and a space. Leading blanks and a lone LF stay.
  std::u16string_view Rest = Text;
  while (!Rest.empty() && Rest.back() == u' ') Rest.remove_suffix(1);
  while (Rest.size() >= 2 && Rest[Rest.size() - 2] == u'\r' && Rest.back() == u'\n') Rest.remove_suffix(2);
  return std::u16string(Rest);
}

namespace {
// A character set that is neither ANSI nor Unicode, such as the -1 of an object without
// configuration, gives 0.
int32_t BySet(int32_t CharacterSet, int32_t Ansi, int32_t Unicode) {
  return CharacterSet == csAnsi ? Ansi : CharacterSet == csUnicode ? Unicode : 0;
}

// The position is the privilege number, from Select 0 to All 11, and also its bit in a set.
// Inserting a name before the end would change the meaning of existing sets.
constexpr std::array<std::u16string_view, 12> PrivilegeNames = {
    u"Select", u"Insert", u"Update", u"Delete", u"Create",  u"Alter",
    u"Drop",   u"Maintain", u"Backup", u"Restore", u"Execute", u"All"};
}  // namespace

int32_t MinIndexPageSize(int32_t CharacterSet) { return BySet(CharacterSet, 1024, 2048); }
int32_t DefaultIndexPageSize(int32_t CharacterSet) { return BySet(CharacterSet, 4096, 8192); }
int32_t MinBlobBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 64, 128); }
int32_t DefaultBlobBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 512, 1024); }
int32_t MinPublishBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 64, 128); }
int32_t DefaultPublishBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 512, 1024); }

std::u16string PrivilegeTypeName(int32_t Number) {
  if (Number < 0 || Number >= static_cast<int32_t>(PrivilegeNames.size())) return {};
  return std::u16string(PrivilegeNames[static_cast<size_t>(Number)]);
}

// An unknown name gives -1, which callers must handle before using the result as a bit number.
int32_t PrivilegeTypeFromName(std::u16string_view Name) {
  for (size_t I = 0; I < PrivilegeNames.size(); ++I)
    if (SameTextNoLocale(PrivilegeNames[I], Name)) return static_cast<int32_t>(I);
  return -1;
}

// The set 9 has bits 0 and 3, so number 3 gives 9 >> 3 = 1, true. Numbers are taken modulo 32,
// which keeps the shift defined. The bit of All is not consulted for other privileges.
bool PrivilegeInSet(int32_t PrivilegeSet, int32_t Number) {
  return (static_cast<uint32_t>(PrivilegeSet) >> (static_cast<uint32_t>(Number) % 32u)) & 1u;
}

// Adding number 3 to the set 5 gives 5 | 8 = 13. Adding All sets bit 11 alone.
void IncludePrivilege(int32_t& PrivilegeSet, int32_t Number) {
  PrivilegeSet = static_cast<int32_t>(static_cast<uint32_t>(PrivilegeSet) | (1u << (static_cast<uint32_t>(Number) % 32u)));
}

}  // namespace kvr
