// The query builder's engine: the four operations through which the builder reaches a database (its
// tables, a table's fields, the SQL it wrote and the data set of the result), and the engine over a
// Kestrel database connection. An engine lives for one use of the builder. GUI thread only.
#pragma once

#include "platform/component/cmpcomponent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TDataSet;
class TKVRDatabase;
class TKVRQuery;
class TStrings;

// A field the builder can pick: "*" stands for every field of its table.
struct TfqbField {
  std::u16string Name;
  // The field's data type (a TFieldType), ftUnknown for "*".
  int32_t FieldType = 0;
  bool operator==(const TfqbField&) const = default;
};
using TfqbFieldList = std::vector<TfqbField>;

inline constexpr std::u16string_view SfqbAllFields = u"*";

class TfqbEngine : public TComponent {
 public:
  explicit TfqbEngine(TComponent* AOwner) : TComponent(AOwner) {}
  std::u16string ClassName() const override { return u"TfqbEngine"; }
  // Replaces ATableList's lines with the database's tables.
  virtual void ReadTableList(TStrings& ATableList) = 0;
  // Appends "*" and then the fields of ATableName to AFieldList.
  virtual void ReadFieldList(std::u16string_view ATableName, TfqbFieldList& AFieldList) = 0;
  // The data set that runs the SQL last set; the engine keeps it.
  virtual TDataSet* ResultDataSet() = 0;
  virtual void SetSQL(std::u16string_view Value) = 0;
};

class TfqbKVREngine : public TfqbEngine {
 public:
  explicit TfqbKVREngine(TComponent* AOwner);
  ~TfqbKVREngine() override;
  std::u16string ClassName() const override { return u"TfqbKVREngine"; }

  // Not owned; nullptr once it is freed.
  TKVRDatabase* Database() const { return FDatabase; }
  // Closes the query, then binds it to Value's database and session names (none for nullptr).
  void SetDatabase(TKVRDatabase* Value);

  // The tables and views of the query's database as its session lists them; engine errors reach the
  // caller.
  void ReadTableList(TStrings& ATableList) override;
  // "*" first, then each column of the table in catalog order with its data type, read through a
  // table data set the engine owns for the call and frees in every case. A failure (no such table,
  // no rights) is shown to the user as a message; what was added stays.
  void ReadFieldList(std::u16string_view ATableName, TfqbFieldList& AFieldList) override;
  // The query.
  TDataSet* ResultDataSet() override;
  // Closes the query and replaces its SQL with Value.
  void SetSQL(std::u16string_view Value) override;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TKVRDatabase* FDatabase = nullptr;
  TKVRQuery* FQuery = nullptr;
};

}  // namespace kvr
