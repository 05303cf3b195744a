// The update object that applies a row change of a data set through one SQL statement per kind of
// change (modify, insert, delete), run by its own query data sets with every value bound as a
// parameter: ":Name" is the field's new value (its old one when unchanged), ":OLD_Name" its old value.
// Threads: the owning thread, as the data sets it serves.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/kvrcomperror.h"
#include "platform/rtl/rtlstrings.h"

namespace kvr {

class TKVRQuery;

inline constexpr std::u16string_view SKVRUpdateFailed = u"Update failed";

// An update object whose change statements are SQL text.
class TKVRSQLUpdateObject : public TKVRDataSetUpdateObject {
 public:
  explicit TKVRSQLUpdateObject(TComponent* AOwner) : TKVRDataSetUpdateObject(AOwner) {}
  std::u16string ClassName() const override { return u"TKVRSQLUpdateObject"; }
  virtual TStrings& GetSQL(TUpdateKind UpdateKind) = 0;
};

class TKVRUpdateSQL : public TKVRSQLUpdateObject {
 public:
  explicit TKVRUpdateSQL(TComponent* AOwner);
  // A served TKVRDataSet that uses this object forgets it first.
  ~TKVRUpdateSQL() override;
  std::u16string ClassName() const override { return u"TKVRUpdateSQL"; }

  TDataSet* DataSet() const override { return FDataSet; }
  void SetDataSet(TDataSet* Value) override { FDataSet = Value; }
  // Used only when the data set served is not database-bound, and only when a query is created.
  const std::u16string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(std::u16string_view Value) { FDatabaseName = Value; }
  const std::u16string& SessionName() const { return FSessionName; }
  void SetSessionName(std::u16string_view Value) { FSessionName = Value; }

  TStrings& GetSQL(TUpdateKind UpdateKind) override { return SQL(UpdateKind); }
  TStrings& SQL(TUpdateKind UpdateKind) { return *FSQLText[UpdateKind]; }
  // Copies the lines; a query already made for the kind takes them too.
  void SetSQL(TUpdateKind UpdateKind, const TStrings& Value) { FSQLText[UpdateKind]->Assign(&Value); }
  TStrings& ModifySQL() { return SQL(ukModify); }
  TStrings& InsertSQL() { return SQL(ukInsert); }
  TStrings& DeleteSQL() { return SQL(ukDelete); }

  // The kind's query, made on first use from its SQL and the served data set's (or this object's)
  // session and database names.
  TKVRQuery& Query(TUpdateKind UpdateKind);
  // Each parameter of the kind's query takes the value of the served data set's field it names.
  void SetParams(TUpdateKind UpdateKind);
  // Runs the kind's statement; anything but exactly one row changed fails with SKVRUpdateFailed.
  // Without a transaction of the caller's the statement runs in one that is kept only when exactly
  // one row changed, so a statement that changed several rows leaves none changed.
  void ExecSQL(TUpdateKind UpdateKind);
  void Apply(TUpdateKind UpdateKind) override;

 private:
  void SQLChanged(TUpdateKind UpdateKind);

  TDataSet* FDataSet = nullptr;
  std::u16string FDatabaseName;
  std::u16string FSessionName;
  std::array<TKVRQuery*, 3> FQueries{};
  std::array<std::unique_ptr<TStringList>, 3> FSQLText;
};

}  // namespace kvr
