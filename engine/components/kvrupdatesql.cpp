/*
 * Applies one row change of the served data set by running that kind's SQL statement with the
 * row's values bound. Apply is the whole path: SetParams fills the parameters from the fields,
 * then ExecSQL runs the statement and demands exactly one changed row. Both work on the query that
 * Query makes on first use and keeps in FQueries, so values bound in one call are there for the
 * next. Edits to a kind's SQL lines reach a query already made through the list's OnChange.
 */
#include "engine/components/kvrupdatesql.h"

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrdbdataset.h"
#include "engine/components/kvrquery.h"
#include "platform/data/dberrors.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"

namespace kvr {

TKVRUpdateSQL::TKVRUpdateSQL(TComponent* AOwner) : TKVRSQLUpdateObject(AOwner) {
  for (int Kind = ukModify; Kind <= ukDelete; ++Kind) {
    FSQLText[Kind] = std::make_unique<TStringList>();
    FSQLText[Kind]->OnChange = [this, Kind](TObject*) { SQLChanged(static_cast<TUpdateKind>(Kind)); };
  }
}

TKVRUpdateSQL::~TKVRUpdateSQL() {
  if (auto* Served = dynamic_cast<TKVRDataSet*>(FDataSet); Served != nullptr && Served->UpdateObject() == this)
    Served->SetUpdateObject(nullptr);
}

TKVRQuery& TKVRUpdateSQL::Query(TUpdateKind UpdateKind) {
  TKVRQuery*& Made = FQueries[UpdateKind];
  if (Made == nullptr) {
    auto* Query = Make<TKVRQuery>(this);
    if (auto* Bound = dynamic_cast<TKVRDBDataSet*>(FDataSet)) {
      Query->SetSessionName(Bound->SessionName());
      Query->SetDatabaseName(Bound->DatabaseName());
    } else {
      Query->SetSessionName(FSessionName);
      Query->SetDatabaseName(FDatabaseName);
    }
    Query->SetSQL(*FSQLText[UpdateKind]);
    Made = Query;
  }
  return *Made;
}

void TKVRUpdateSQL::SQLChanged(TUpdateKind UpdateKind) {
  TKVRQuery* Made = FQueries[UpdateKind];
  // With no query made yet there is nothing to update: Query copies the current lines when it
  // makes one.
  if (Made == nullptr) return;
  Made->Params().Clear();
  Made->SetSQL(*FSQLText[UpdateKind]);
}

void TKVRUpdateSQL::SetParams(TUpdateKind UpdateKind) {
  if (FDataSet == nullptr) return;
  TParams& Params = Query(UpdateKind).Params();
  static constexpr std::u16string_view OldPrefix = u"OLD_";
  for (int32_t I = 0; I < Params.Count(); ++I) {
    TParam& Param = *Params.Items(I);
    std::u16string_view Name = Param.Name();
    // The prefix is matched ignoring case: ":old_ID" takes the old value of field ID, ":ID" its
    // new one.
    const bool Old = Name.size() >= OldPrefix.size() && CompareText(Name.substr(0, OldPrefix.size()), OldPrefix) == 0;
    if (Old) Name.remove_prefix(OldPrefix.size());
    TField* Field = FDataSet->FindField(Name);
    // A parameter that names no field keeps the value it has, so a caller can set it by hand.
    if (Field == nullptr) continue;
    Variant Value = Old ? Field->OldValue() : Field->NewValue();
    // Only an unassigned new value falls back to the old one.
    if (!Old && Value.VarType() == vtEmpty) Value = Field->OldValue();
    Param.AssignFieldValue(*Field, Value);
  }
}

void TKVRUpdateSQL::ExecSQL(TUpdateKind UpdateKind) {
  TKVRQuery& Statement = Query(UpdateKind);
  Statement.Prepare();
  // The query borrows its database only while it runs: hold it so the transaction spans the run.
  TKVRDatabase* Database = Statement.OpenDatabase();
  struct TRelease {
    TKVRQuery& Query;
    TKVRDatabase* Database;
    ~TRelease() { Query.CloseDatabase(Database); }
  } Release{Statement, Database};
  // Inside a caller's transaction nothing is committed or rolled back here; after a failure that
  // is left to the caller.
  const bool Own = !Database->InTransaction();
  if (Own) Database->StartTransaction(TKVRStringsArray{}, -1);
  try {
    Statement.ExecSQL();
  } catch (...) {
    // Asked again because the failure may already have ended the transaction.
    if (Own && Database->InTransaction()) Database->Rollback();
    throw;
  }
  if (Statement.RowsAffected() != 1) {
    if (Own) Database->Rollback();
    DatabaseError(SKVRUpdateFailed);
  }
  if (Own) Database->Commit(false);
}

void TKVRUpdateSQL::Apply(TUpdateKind UpdateKind) {
  SetParams(UpdateKind);
  ExecSQL(UpdateKind);
}

}  // namespace kvr
