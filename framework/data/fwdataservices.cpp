/*
 * Gives the shared dialogs their database access: TfwDataServices answers from the current
 * DBObject() at each call, and TfwQueryRunnerOver adapts a framework query to the runner
 * interface. A caller runs Execute or Refresh first, then walks the rows with Eof, Next and the As
 * methods, and ends with Close. The services object keeps one piece of state, the runner over the
 * shared query, which follows the connection.
 */
#include "framework/data/fwdataservices.h"

#include "engine/components/kvrcompdatabase.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"

namespace kvr {

TfwQueryRunnerOver::TfwQueryRunnerOver(TfwQuery* aQuery, bool aOwned) : FQuery(aQuery), FOwned(aOwned) {}

TfwQueryRunnerOver::~TfwQueryRunnerOver() {
  // Runners from NewQuery own their query; the one from ExecQ does not, since that query belongs
  // to the database object.
  if (FOwned) delete FQuery;
}

bool TfwQueryRunnerOver::Refresh(std::u16string_view SQL) { return Execute(SQL, {}); }

bool TfwQueryRunnerOver::Execute(std::u16string_view SQL, const std::vector<TfwQueryParam>& Params) {
  // A shared query may still be open on an earlier statement, so it is closed before its text is
  // replaced.
  FQuery->CloseUnprepare();
  FQuery->SetSQLText(SQL);
  for (const TfwQueryParam& Param : Params) {
    TParam* Target = FQuery->ParamByName(Param.Name);
    if (const auto* Text = std::get_if<std::u16string>(&Param.Value))
      Target->SetAsString(*Text);
    else if (const auto* Bytes = std::get_if<std::vector<uint8_t>>(&Param.Value))
      Target->SetAsBlob(*Bytes);
    else
      Target->SetAsInteger(std::get<int32_t>(Param.Value));
  }
  // Run, not opened: a statement without a result (INSERT, UPDATE, DELETE) leaves the query closed.
  FQuery->ExecSQL();
  if (FQuery->Active()) FQuery->First();
  // True means that there is a result set, even one without rows; callers still test Eof before
  // reading a field.
  return FQuery->Active();
}

int32_t TfwQueryRunnerOver::FieldCount() { return FQuery->FieldCount(); }
bool TfwQueryRunnerOver::Eof() { return FQuery->Eof(); }
void TfwQueryRunnerOver::Next() { FQuery->Next(); }
std::u16string TfwQueryRunnerOver::AsString(int32_t Index) { return FQuery->Fields(Index)->AsString(); }
int32_t TfwQueryRunnerOver::AsInteger(int32_t Index) { return FQuery->Fields(Index)->AsInteger(); }
std::vector<uint8_t> TfwQueryRunnerOver::AsBytes(int32_t Index) { return FQuery->Fields(Index)->AsBytes(); }
void TfwQueryRunnerOver::Close() { FQuery->CloseUnprepare(); }

TfwSystemSettings& TfwDataServices::SystemSettings() { return SystemSettingsObject(); }

// The runner stays owned by this object and is replaced when the shared query changes, so callers
// should fetch it anew rather than keep the pointer.
TfwQueryRunner* TfwDataServices::ExecQ() {
  if (!DBObject()->Connected()) return nullptr;
  TfwQuery* Query = DBObject()->ExecQ();
  // A new connection makes a new shared query.
  if (Query != FExecQuery) {
    // Replacing the old runner leaves its query alone, because it was made as not owned.
    FExecQ = std::make_unique<TfwQueryRunnerOver>(Query, false);
    FExecQuery = Query;
  }
  return FExecQ.get();
}

bool TfwDataServices::DBConnected() { return DBObject()->Connected(); }

void TfwDataServices::AddToMessageLog(std::u16string_view aText, std::u16string_view aClass) {
  if (DBHooks().AddToMessageLog) DBHooks().AddToMessageLog(std::u16string(aText), std::u16string(aClass));
}

void TfwDataServices::LogEditHistory(std::u16string_view aLinkTable, std::u16string_view aChangeType, int32_t aStatusID,
                                     int32_t aLinkID) {
  if (DBObject()->Connected()) DBObject()->LogEditHistory(aLinkTable, aChangeType, aStatusID, aLinkID);
}

std::u16string TfwDataServices::EngineVersion() {
  return DBObject()->Engine() != nullptr ? DBObject()->Engine()->EngineVersion() : std::u16string();
}

std::u16string TfwDataServices::DatabaseName() { return DBObject()->DatabaseName(); }

std::u16string TfwDataServices::SessionName() { return DBObject()->SessionName(); }

std::u16string TfwDataServices::ConnectionDetails() { return DBObject()->ConnectionDetails(); }

TfwSettingsStore& TfwDataServices::SysIni() {
  if (!DBObject()->Connected()) return TfwFrameworkServices::SysIni();
  // The qualifier reaches the free function; the bare name would find this method and recurse.
  return *kvr::SysIni();
}

std::unique_ptr<TfwQueryRunner> TfwDataServices::NewQuery() {
  // Each call makes a separate query, so a caller can walk it while the shared one is in use.
  if (!DBObject()->Connected()) return nullptr;
  return std::make_unique<TfwQueryRunnerOver>(new TfwQuery(nullptr), true);
}

const TfwResourceText* TfwDataServices::ResByName(std::u16string_view aName) {
  if (!DBObject()->Connected()) return nullptr;
  const TfwResource* Resource = kvr::ResByName(aName);
  // The lookup marks a name it does not find by an empty ResName, which becomes nullptr for the
  // dialogs.
  return Resource->ResName.empty() ? nullptr : Resource;
}

void InstallDataServices() {
  static TfwDataServices Services;
  SetFrameworkServices(&Services);
}

}  // namespace kvr
