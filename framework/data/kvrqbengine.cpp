/*
 * Puts one Kestrel query behind the query builder's operations. The engine keeps a single query
 * for its whole life: SetDatabase points it at a connection, SetSQL gives it a statement, and
 * ResultDataSet hands out that same query. Table and field lists are read through the query's
 * database and session names, so SetDatabase has to come before either.
 */
#include "framework/data/kvrqbengine.h"

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrquery.h"
#include "engine/components/kvrtable.h"
#include "platform/data/dbfielddefs.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uidialogs.h"

namespace kvr {

TfqbKVREngine::TfqbKVREngine(TComponent* AOwner) : TfqbEngine(AOwner) { FQuery = Make<TKVRQuery>(this); }

TfqbKVREngine::~TfqbKVREngine() {
  // The query goes first, while the engine is whole.
  Destroying();
  // FQuery is an owned component and is freed by this call; left to the base destructor, it would
  // go after this class's part of the object is gone.
  DestroyComponents();
  FQuery = nullptr;
}

void TfqbKVREngine::SetDatabase(TKVRDatabase* Value) {
  FQuery->Close();
  // A database no longer held must stop notifying this engine; setting the same one again skips
  // the removal.
  if (FDatabase != nullptr && FDatabase != Value) FDatabase->RemoveFreeNotification(this);
  FDatabase = Value;
  if (Value != nullptr) FreeNotification(Value);
  FQuery->SetDatabaseName(Value != nullptr ? std::u16string_view(Value->DatabaseName()) : std::u16string_view());
  FQuery->SetSessionName(Value != nullptr ? std::u16string_view(Value->SessionName()) : std::u16string_view());
}

void TfqbKVREngine::Notification(TComponent* AComponent, TOperation Operation) {
  TfqbEngine::Notification(AComponent, Operation);
  // Clearing the pointer keeps a later SetDatabase from calling RemoveFreeNotification on a freed
  // database.
  if (Operation == opRemove && AComponent == FDatabase) FDatabase = nullptr;
}

void TfqbKVREngine::ReadTableList(TStrings& ATableList) {
  ATableList.Clear();
  if (TKVRSession* Session = FQuery->DBSession()) Session->GetTableNames(FQuery->DatabaseName(), ATableList);
}

void TfqbKVREngine::ReadFieldList(std::u16string_view ATableName, TfqbFieldList& AFieldList) {
  TKVRTable* Table = Make<TKVRTable>(this);
  // "*" comes before the table opens: the builder gets it even when the table cannot be read.
  AFieldList.push_back(TfqbField{std::u16string(SfqbAllFields), ftUnknown});
  try {
    Table->SetDatabaseName(FQuery->DatabaseName());
    Table->SetSessionName(FQuery->SessionName());
    Table->SetTableName(ATableName);
    Table->Open();
    const TFieldDefs& Defs = Table->FieldDefs();
    for (int32_t I = 0; I < Defs.Count(); ++I) {
      AFieldList.push_back(TfqbField{Defs.Items(I)->Name(), Defs.Items(I)->DataType()});
    }
  } catch (const Exception& E) {
    Table->Free();
    ShowMessage(E.Message());
    return;
  } catch (const std::exception& E) {
    Table->Free();
    ShowMessage(Utf8ToUtf16(E.what()));
    return;
  }
  Table->Free();
}

TDataSet* TfqbKVREngine::ResultDataSet() { return FQuery; }

void TfqbKVREngine::SetSQL(std::u16string_view Value) {
  FQuery->Close();
  FQuery->SetSQLText(Value);
}

}  // namespace kvr
