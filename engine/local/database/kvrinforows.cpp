// The rows of the information tables as their loaders build them, and their way into a table.
#include "engine/local/database/kvrinforows.h"

#include <cstddef>
#include <functional>
#include <memory>

#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfiginfo.h"
#include "engine/catalog/kvrinfotable.h"
#include "engine/catalog/kvruser.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrtype.h"

namespace kvr {

// ---- Rows ----

TKVRInfoValue& TKVRInfoRow::Place(std::u16string_view Column) {
  // Searches only the first FCount entries. Those behind them are left over from earlier rows, and
  // a match there would bring back an old value.
  for (size_t I = 0; I < FCount; ++I)
    if (FValues[I].first == Column) return FValues[I].second;
  // Grows only when no leftover entry is free. After a row of 12 columns and Clear, FCount is 0
  // and the size 12, so the next 12 new columns take existing entries.
  if (FCount == FValues.size()) FValues.emplace_back();
  FValues[FCount].first = Column;
  return FValues[FCount++].second;
}

// Copies the entries in use and not the leftovers behind FCount, so the copy's vector has exactly
// FCount entries.
TKVRInfoRow::TKVRInfoRow(const TKVRInfoRow& Other)
    : FValues(Other.FValues.begin(), Other.FValues.begin() + static_cast<std::ptrdiff_t>(Other.FCount)),
      FCount(Other.FCount) {
  for (auto& Entry : FValues)
    if (const auto* View = std::get_if<std::u16string_view>(&Entry.second))
      Entry.second.emplace<std::u16string>(*View);
}

TKVRInfoRow& TKVRInfoRow::operator=(const TKVRInfoRow& Other) {
  // Makes a full copy and then moves it in, which goes through the move assignment. If copying
  // throws, this row is still unchanged.
  if (this != &Other) *this = TKVRInfoRow(Other);
  return *this;
}

void TKVRInfoRow::Set(TKVRInfoColumnName Column, TKVRInfoValue Value) { Place(Column.Text) = std::move(Value); }

void TKVRInfoRow::SetText(TKVRInfoColumnName Column, std::u16string_view Value) {
  // Returns before Place, so an empty text does not erase a value the column already got in this
  // row.
  if (Value.empty()) return;
  // Into the text an earlier row left in the entry: its room is reused.
  TKVRInfoValue& Target = Place(Column.Text);
  if (auto* Text = std::get_if<std::u16string>(&Target))
    Text->assign(Value);
  else
    Target.emplace<std::u16string>(Value);
}

const TKVRInfoValue& TKVRInfoRow::Get(std::u16string_view Column) const {
  // One shared NULL for all rows, so that a reference can be returned for a column that is not
  // set.
  static const TKVRInfoValue Null;
  for (const auto& Entry : Values())
    if (Entry.first == Column) return Entry.second;
  return Null;
}

// ---- Storing rows ----

TKVRInfoTableRows::TKVRInfoTableRows(TKVRTableManager& Manager, const TKVRInfoTable* Definition,
                                     uint64_t Columns)
    : FManager(Manager),
      FDefinition(Definition),
      FColumns(Columns),
      FRow(Manager.CreateNewRow()),
      FValues(Manager.CreateRowValues()) {
  // The values work on FRow's buffer. FRow is declared before FValues, so it is destroyed after
  // them.
  FValues->SetRow(FRow.get());
}

// Defined here because the header only declares the row types, and the unique_ptr members need the
// full types to delete them.
TKVRInfoTableRows::~TKVRInfoTableRows() = default;

namespace {
void StoreInfoValue(TKVRValue& Target, const TKVRInfoValue& Value) {
  struct TVisit {
    TKVRValue& Target;
    // Nothing to store: AddRow cleared the values beforehand, so the column is already NULL.
    void operator()(std::monostate) const {}
    void operator()(const std::u16string& V) const { Target.SetAsString(V); }
    void operator()(std::u16string_view V) const { Target.SetAsString(V); }
    void operator()(int64_t V) const { Target.SetAsLargeInt(V); }
    void operator()(bool V) const { Target.SetAsBoolean(V); }
    void operator()(double V) const { Target.SetAsDouble(V); }
    void operator()(Currency V) const { Target.SetAsCurrency(V); }
    void operator()(TKVRInfoTimeStamp V) const { Target.SetAsTimeStamp(V.Value); }
    void operator()(TKVRInfoDate V) const { Target.SetAsDate(V.Value); }
    void operator()(TKVRInfoTime V) const { Target.SetAsTime(V.Value); }
  };
  std::visit(TVisit{Target}, Value);
}
}  // namespace

// Finds a column's position in three steps, cheapest first: by the name's address, by its text,
// and last in the table itself. The result is kept for the next row.
int32_t TKVRInfoTableRows::Position(std::u16string_view Name) {
  auto Same = [&Name](std::u16string_view Known) {
    return Known.data() == Name.data() && Known.size() == Name.size();
  };
  const size_t Count = FPlaces.size();
  // The search starts behind the last hit and wraps round: with 10 places and the last hit at 3 it
  // looks at 4 to 9, then 0 to 3.
  size_t I = FLastPlace;
  for (size_t Step = 0; Step < Count; ++Step) {
    if (++I >= Count) I = 0;
    if (Same(FPlaces[I].first)) {
      FLastPlace = I;
      return FPlaces[I].second;
    }
  }
  // The same name can come from another address, for instance from another literal, so the texts
  // are compared before the name counts as new.
  for (size_t I = 0; I < Count; ++I)
    if (FPlaces[I].first == Name) {
      FLastPlace = I;
      return FPlaces[I].second;
    }
  int32_t At = FValues->Columns().FindByName(Name, true)->Position();
  // A column outside the requested set gets -1. That answer is kept too, so the definition is
  // searched once per name.
  if (FDefinition != nullptr && FColumns != KVRInfoAllColumns) {
    const auto& Columns = FDefinition->Columns;
    size_t Index = 0;
    while (Index < Columns.size() && !SameTextNoLocale(Columns[Index].Name, Name)) ++Index;
    if ((FColumns & InfoColumnBit(Index)) == 0) At = -1;
  }
  FPlaces.emplace_back(Name, At);
  // Count was taken before the entry was added and is therefore its index.
  FLastPlace = Count;
  return At;
}

void TKVRInfoTableRows::AddRow(const TKVRInfoRow& Row) {
  // The buffer is reused, so without this a column missing from the row would keep the previous
  // row's value.
  FValues->Clear();
  const auto Values = Row.Values();
  if (FEntryPlaces.size() < Values.size()) FEntryPlaces.resize(Values.size());
  for (size_t I = 0; I < Values.size(); ++I) {
    const auto& [Name, Value] = Values[I];
    // Known by address, as Position knows the names.
    auto& [Known, At] = FEntryPlaces[I];
    // A mismatch looks the name up again and replaces the entry. This happens when a row leaves
    // out a column, such as an empty description, and the later ones move up.
    if (Known.data() != Name.data() || Known.size() != Name.size()) {
      At = Position(Name);
      Known = Name;
    }
    if (At >= 0) StoreInfoValue(*FValues->Items(At), Value);
  }
  FManager.AppendBatchRow(*FValues, true);
}

void AddPrivilegeRows(TKVRInfoRowSink& Rows, TKVRPrivilegedConfigObject& Object, TKVRUser* Reader, bool Admin) {
  TKVRPrivileges& Privileges = Object.Privileges();
  for (int32_t J = 0; J < Privileges.Count(); ++J) {
    TKVRPrivilege* Privilege = Privileges.GetPrivilege(J);
    TKVRAuthorization* Grantee = Privilege->GrantedTo();
    if (!Grantee) continue;
    if (!Admin) {
      auto* Role = dynamic_cast<TKVRRole*>(Grantee);
      // Grantee is not null here, so without a reader the comparison fails and no privilege is
      // shown.
      const bool Mine = Grantee == Reader || (Role && Reader && Reader->HasBeenGrantedRole(Role));
      if (!Mine) continue;
    }
    TKVRInfoRow Row;
    Row.SetText(u"Name", Object.Name());
    Row.SetText(u"Privilege", PrivilegeTypeName(Privilege->Number()));
    Row.SetText(u"GrantedTo", Grantee->Name());
    // The System user when the granting user no longer exists.
    Row.SetText(u"GrantedBy", Privilege->GrantedBy()->Name());
    Rows.AddRow(Row);
  }
}

std::u16string_view InfoParamModeName(int32_t ParamType) {
  constexpr std::u16string_view Names[] = {u"Unknown", u"In", u"Out", u"InOut"};
  // The range test must come before the indexing. The order of Names has to follow the parameter
  // type constants.
  return ParamType >= ptUnknown && ParamType <= ptInputOutput ? Names[ParamType] : std::u16string_view{};
}

void SetInfoTypeColumns(TKVRInfoRow& Row, const TKVRInfoType& Type, bool IntegerScale,
                        const std::function<std::u16string(int32_t)>& CollationName) {
  const int32_t T = Type.DataType;
  Row.SetText(u"Type", GetDataTypeName(T, Type.SubType));
  if (T == dtCharacter || (T == dtLargeObject && Type.SubType == subCLOB))
    Row.SetText(u"Collation", CollationName(Type.Collation));
  if (T == dtCharacter || T == dtByte) Row.Set(u"Length", int64_t{Type.Length});
  // Float and Decimal show a fixed precision, as TKVRInfoType has no precision of its own.
  if (T == dtFloat) Row.Set(u"Precision", int64_t{16});
  if (T == dtDecimal) Row.Set(u"Precision", int64_t{19});
  if (T == dtDecimal || (IntegerScale && (T == dtSmallInt || T == dtInteger || T == dtBigInt)))
    Row.Set(u"Scale", int64_t{Type.Scale});
}

}  // namespace kvr
