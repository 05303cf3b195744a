/*
 * Holds index definitions and picks the one that serves a list of fields. The setters report a
 * change only when the value really differs, while Assign brackets its changes in one update of
 * the owning list. GetIndexForFields ranks the candidates and FindIndexForFields turns its nullptr
 * into an error. Neither calls Update itself, whereas SelectIndexDefs does so before it copies.
 */
#include "platform/data/dbindexdefs.h"

#include "platform/data/dberrors.h"
#include "platform/rtl/rtlstrings.h"

namespace kvr {

void TIndexDef::SetFields(const std::u16string& Value) {
  if (Value == FFields) return;
  FFields = Value;
  Changed(false);
}

void TIndexDef::SetDescFields(const std::u16string& Value) {
  if (Value == FDescFields) return;
  FDescFields = Value;
  Changed(false);
}

void TIndexDef::SetCaseInsFields(const std::u16string& Value) {
  if (Value == FCaseInsFields) return;
  FCaseInsFields = Value;
  Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions Value) {
  if (Value == FOptions) return;
  FOptions = Value;
  Changed(false);
}

bool TIndexDef::FieldIsCaseInsensitive(std::u16string_view Field) const {
  return FOptions.Contains(ixCaseInsensitive) || FieldListContains(FCaseInsFields, Field);
}

void TIndexDef::Assign(const TPersistent* Source) {
  const auto* From = dynamic_cast<const TIndexDef*>(Source);
  if (From == nullptr) {
    TNamedItem::Assign(Source);
    return;
  }
  if (From == this) return;
  // A definition in no list has no collection to bracket, hence the null tests here and at the
  // end.
  TCollection* Owner = Collection();
  if (Owner != nullptr) Owner->BeginUpdate();
  SetName(From->Name());
  // The members are written directly, not through their setters, so one Changed below covers all
  // four.
  FFields = From->FFields;
  FDescFields = From->FDescFields;
  FCaseInsFields = From->FCaseInsFields;
  FOptions = From->FOptions;
  Changed(false);
  if (Owner != nullptr) Owner->EndUpdate();
}

TIndexDef* TIndexDefs::AddIndexDef() { return static_cast<TIndexDef*>(TCollection::Add()); }

TIndexDef* TIndexDefs::Add(const std::u16string& Name, const std::u16string& Fields, TIndexOptions Options) {
  // The definition is filled before it is inserted, so it enters the list with its name, fields
  // and options in place.
  auto Def = std::make_unique<TIndexDef>();
  Def->SetName(Name);
  Def->SetFields(Fields);
  Def->SetOptions(Options);
  return static_cast<TIndexDef*>(InsertItem(Count(), std::move(Def)));
}

TIndexDef* TIndexDefs::Find(std::u16string_view Name) const {
  auto* Def = static_cast<TIndexDef*>(TDefCollection::Find(Name));
  if (Def == nullptr) DatabaseErrorFmt(SIndexNotFound, Name, ErrorSource());
  return Def;
}

TIndexDef* TIndexDefs::GetIndexForFields(std::u16string_view Fields, bool CaseInsensitive) const {
  const std::vector<std::u16string_view> Wanted = SplitFieldNames(Fields);
  if (Wanted.empty()) return nullptr;
  TIndexDef* Best = nullptr;
  int BestRank = 0;
  for (int32_t I = 0; I < Count(); ++I) {
    TIndexDef* Def = Items(I);
    if (Def->Options().Contains(ixExpression)) continue;
    const std::vector<std::u16string_view> Have = SplitFieldNames(Def->Fields());
    // Besides ruling out an index that is too short, this keeps Have[F] below within bounds.
    if (Have.size() < Wanted.size()) continue;
    bool Leading = true;
    bool AnyIgnoresCase = false;
    bool AllIgnoreCase = true;
    for (std::size_t F = 0; F < Wanted.size() && Leading; ++F) {
      Leading = CompareText(Have[F], Wanted[F]) == 0;
      const bool Ignores = Def->FieldIsCaseInsensitive(Wanted[F]);
      AnyIgnoresCase = AnyIgnoresCase || Ignores;
      AllIgnoreCase = AllIgnoreCase && Ignores;
    }
    // The case flags are complete only when Leading held to the end; a mismatch stops the loop
    // early, and such an index is dropped here.
    if (!Leading || (CaseInsensitive && !AllIgnoreCase)) continue;
    // Lower is better: a longer index ranks after an exact one, a case mismatch after a match.
    const int Rank = (Have.size() == Wanted.size() ? 0 : 2) + (!CaseInsensitive && AnyIgnoresCase ? 1 : 0);
    // For a case-sensitive request for "A;B", an index on "A;B" ranks 0, the same ignoring case 1,
    // "A;B;C" 2 and that ignoring case 3. The strict comparison keeps the earlier of two equals.
    if (Best == nullptr || Rank < BestRank) {
      Best = Def;
      BestRank = Rank;
      if (Rank == 0) break;
    }
  }
  return Best;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::u16string_view Fields) const {
  TIndexDef* Def = GetIndexForFields(Fields, false);
  if (Def == nullptr) DatabaseErrorFmt(SNoIndexForFields, Fields, ErrorSource());
  return Def;
}

void TIndexDefs::Update() {
  RefillThrough(&TDefsOwner::UpdateIndexDefs);
}

std::unique_ptr<TIndexDefs> SelectIndexDefs(TIndexDefs& Defs, TIndexOptions IndexTypes) {
  Defs.Update();
  auto Result = std::make_unique<TIndexDefs>(nullptr);
  for (int32_t I = 0; I < Defs.Count(); ++I) {
    TIndexDef& Def = *Defs.Items(I);
    // The product is the set of options both have, so one shared option is enough.
    if (IndexTypes.Empty() || !(IndexTypes * Def.Options()).Empty()) Result->AddIndexDef()->Assign(&Def);
  }
  return Result;
}

}  // namespace kvr
