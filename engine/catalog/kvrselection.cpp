/*
 * Builds lists of catalog objects in dependency order and works out what turns one such list into
 * another. A selection's Build collects through SelectObjects, sorts and numbers the objects, and
 * keeps the result until Clear. The difference's Build first builds both selections, then lists
 * changed and new objects in target order and dropped ones in reverse source order. Objects it
 * makes for new entries belong to the difference and live until its next Clear or its end.
 */
#include "engine/catalog/kvrselection.h"

#include <array>

namespace kvr {

namespace {
constexpr std::array<TKVRInfoColumn, 8> ConfigObjectsColumns = {
    InfoVarChar(u"ParentName", 80, true), InfoVarChar(u"ParentType", 30, true),
    InfoVarChar(u"Name", 80, true),       InfoVarChar(u"Type", 30, true),
    InfoClob(u"CreateSQL", true),         InfoClob(u"PostCreateSQL", true),
    InfoClob(u"PreDropSQL", true),        InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 4> ObjectIndexes = {u"ParentName", u"ParentType", u"Name", u"Type"};
constexpr TKVRInfoTable ConfigObjectsTable = {u"ConfigObjects", ConfigObjectsColumns, ObjectIndexes};

constexpr std::array<TKVRInfoColumn, 5> ConfigDifferenceColumns = {
    InfoVarChar(u"ParentName", 80, true), InfoVarChar(u"ParentType", 30, true), InfoVarChar(u"Name", 80, true),
    InfoVarChar(u"Type", 30, true), InfoClob(u"AlterSQL", true)};
constexpr TKVRInfoTable ConfigDifferenceTable = {u"ConfigDifference", ConfigDifferenceColumns, ObjectIndexes};

constexpr std::array<TKVRInfoColumn, 8> DependenciesColumns = {
    InfoVarChar(u"ParentName", 80, true),          InfoVarChar(u"ParentType", 15, true),
    InfoVarChar(u"Name", 80, true),                InfoVarChar(u"Type", 15, true),
    InfoVarChar(u"DependentParentName", 80, true), InfoVarChar(u"DependentParentType", 15, true),
    InfoVarChar(u"DependentName", 80, true),       InfoVarChar(u"DependentType", 80, true)};
constexpr std::array<std::u16string_view, 8> DependenciesIndexes = {
    u"ParentName",          u"ParentType",          u"Name",          u"Type",
    u"DependentParentName", u"DependentParentType", u"DependentName", u"DependentType"};
constexpr TKVRInfoTable DependenciesTable = {u"Dependencies", DependenciesColumns, DependenciesIndexes};
}  // namespace

// The spans point to arrays that live as long as the program, so tables in other source files may
// keep them.
std::span<const TKVRInfoColumn> SelectionInfoColumns() { return ConfigObjectsColumns; }
std::span<const TKVRInfoColumn> DifferenceInfoColumns() { return ConfigDifferenceColumns; }
std::span<const std::u16string_view> SelectionInfoIndexes() { return ObjectIndexes; }

TKVRSelectedConfigObjects::TKVRSelectedConfigObjects(TKVRConfig* OwnerConfig)
    : TKVRConfigObjects(OwnerConfig, false) {}

// Needs the list sorted by ID, as only neighbours are compared. The first of each run stays: 3, 5,
// 5, 5, 8 becomes 3, 5, 8. Lists of none or one are left alone.
void TKVRSelectedConfigObjects::RemoveDuplicates() {
  for (int32_t I = Count() - 1; I >= 1; --I)
    if (Objects(I)->ID() == Objects(I - 1)->ID()) Delete(I);
}

// Numbers the objects from 1 in repeated passes; an object waits while an unnumbered one has it as
// a dependent. With A, B, C where A needs C and C needs B, the first pass skips A and gives B 1
// and C 2, and the second gives A 3.
void TKVRSelectedConfigObjects::SetDependencyOrder() {
  int32_t Last = 0;
  // 0 means not yet numbered, so numbers from an earlier run must go first.
  for (int32_t I = 0; I < Count(); ++I) Objects(I)->SetDependencyOrder(0);
  while (Last < Count()) {
    bool OrderedAny = false;
    for (int32_t I = 0; I < Count(); ++I) {
      TKVRConfigObject* Y = Objects(I);
      if (Y->DependencyOrder() != 0) continue;
      TKVRConfigObject* Waiting = nullptr;
      for (int32_t K = 0; K < Count(); ++K) {
        TKVRConfigObject* X = Objects(K);
        if (X == Y || X->DependencyOrder() != 0) continue;
        if (X->DependencyExists(Y, true)) {
          Waiting = X;
          break;
        }
      }
      // Two objects that depend on each other would wait forever, so in a mutual pair the one met
      // first goes ahead.
      if (Waiting && !Y->DependencyExists(Waiting, true)) continue;
      Y->SetDependencyOrder(++Last);
      OrderedAny = true;
    }
    // A pass without progress would repeat endlessly; numbering all the rest here guarantees that
    // the loop ends.
    if (!OrderedAny) {
      // Only cycles of three or more are left: take them in list order.
      for (int32_t I = 0; I < Count(); ++I)
        if (Objects(I)->DependencyOrder() == 0) Objects(I)->SetDependencyOrder(++Last);
    }
  }
}

void TKVRSelectedConfigObjects::Build() {
  if (FBuilt) return;
  Clear();
  SelectObjects();
  // Sorting by ID first settles the order among objects that do not depend on each other.
  SortByID();
  SetDependencyOrder();
  SortByDependencyOrder();
  // Set last, so if a step above raises, the next Build starts over.
  FBuilt = true;
}

void TKVRSelectedConfigObjects::Clear() {
  TKVRConfigObjects::Clear();
  FBuilt = false;
}

const TKVRInfoTable& TKVRSelectedConfigObjects::TableDefinition() { return ConfigObjectsTable; }

// If Source's ID is in this list, the list's parent is recorded as a dependent of Source. Entries
// match by ID, not by address.
void TKVRSelectedConfigObjects::UpdateDependency(TKVRConfigObject* Source) {
  if (!Source || !Parent()) return;
  for (int32_t I = 0; I < Count(); ++I)
    if (Objects(I) && Objects(I)->ID() == Source->ID()) Source->Dependencies().Add(Parent());
}

void TKVRSelectedConfigObjects::ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) {
  if (!Source) return;
  for (int32_t I = 0; I < Count(); ++I)
    if (Objects(I) && Objects(I)->ID() == Source->ID()) {
      // Leaving the loop matters when the entry is Source itself: its ID has just changed, and
      // later entries would be compared with the new one.
      Objects(I)->SetID(NewID);
      break;
    }
  SortByID();
}

TKVRConfigObjectsDifference::TKVRConfigObjectsDifference(TKVRConfig* OwnerConfig)
    : TKVRSelectedConfigObjects(OwnerConfig), FNewObjects(std::make_unique<TKVRSelectedConfigObjects>(OwnerConfig)) {}

TKVRConfigObjectsDifference::~TKVRConfigObjectsDifference() { FreeNewObjects(); }

void TKVRConfigObjectsDifference::FreeNewObjects() {
  // Emptied first, so a destructor that raises cannot leave freed objects listed.
  std::vector<TKVRConfigObject*> Made;
  // Gathered from the end, so objects made later, which may depend on earlier ones, are deleted
  // first.
  for (int32_t I = FNewObjects->Count() - 1; I >= 0; --I) Made.push_back(FNewObjects->Objects(I));
  FNewObjects->Clear();
  for (TKVRConfigObject* Object : Made) delete Object;
}

// This list also points to the made objects, so it is emptied before they are freed.
void TKVRConfigObjectsDifference::Clear() {
  TKVRSelectedConfigObjects::Clear();
  FreeNewObjects();
}

// With A and B in the source and a changed B and a new C in the target, the entries are B altered,
// C created, A dropped. Creating in dependency order puts an object after what it needs; dropping
// backwards removes dependents first.
void TKVRConfigObjectsDifference::Build(TKVRSelectedConfigObjects& SourceObjects,
                                        TKVRSelectedConfigObjects& TargetObjects, char16_t StatementTerminator) {
  Clear();
  SourceObjects.Build();
  TargetObjects.Build();
  auto FindSame = [](TKVRSelectedConfigObjects& List, TKVRConfigObject* Object) -> TKVRConfigObject* {
    for (int32_t I = 0; I < List.Count(); ++I)
      if (List.Objects(I)->Same(*Object)) return List.Objects(I);
    return nullptr;
  };
  for (int32_t I = 0; I < TargetObjects.Count(); ++I) {
    TKVRConfigObject* Target = TargetObjects.Objects(I);
    if (Target->Hidden()) continue;
    if (TKVRConfigObject* Source = FindSame(SourceObjects, Target)) {
      Source->BuildAlterSQL(dkChanged, Target, StatementTerminator);
      // An empty text means the two are equal, and the pair gets no entry.
      if (!Source->GetAlterSQL().empty()) Add(Source);
      continue;
    }
    TKVRConfigObject* Made = TargetObjects.GetNewDifferenceObject(Target);
    if (!Made) continue;
    // Registered before Assign and BuildAlterSQL, so the object is still freed if either raises.
    FNewObjects->Add(Made);
    Made->Assign(*Target, false);
    Made->BuildAlterSQL(dkNew, nullptr, StatementTerminator);
    Add(Made);
  }
  for (int32_t I = SourceObjects.Count() - 1; I >= 0; --I) {
    TKVRConfigObject* Source = SourceObjects.Objects(I);
    // The search includes hidden targets, so a source object whose counterpart is hidden is
    // neither altered nor dropped.
    if (Source->Hidden() || FindSame(TargetObjects, Source)) continue;
    Source->BuildAlterSQL(dkDropped, nullptr, StatementTerminator);
    Add(Source);
  }
}

const TKVRInfoTable& TKVRConfigObjectsDifference::TableDefinition() { return ConfigDifferenceTable; }

const TKVRInfoTable& TKVRDependencies::TableDefinition() { return DependenciesTable; }

}  // namespace kvr
