// The configuration tables that list the database server's client sessions: the sessions
// themselves, every lock each holds and the buffers of the tables each has open. Each session's
// entries are gathered with that session held locked and its report emptied again after its rows.
#include <cstdint>
#include <string_view>

#include "engine/base/kvrstring.h"
#include "engine/local/database/kvrinforows.h"
#include "engine/local/session/kvrconfigtables.h"
#include "engine/local/session/kvrsessionlocks.h"
#include "engine/remote/kvrserversession.h"

namespace kvr {

namespace {

// Names of the lock types KVRReportShared to KVRReportRow.
constexpr std::u16string_view LockTypeNames[] = {u"Shared", u"Exclusive", u"Read", u"Write", u"Transaction", u"Row"};

void AddSessionRow(TKVRServerUserSessionManager& Session, TKVRInfoRowSink& Rows) {
  TKVRInfoRow Row;
  Row.Set(u"ID", int64_t{Session.Handle()});
  Row.SetText(u"Name", Session.Name());
  Row.SetText(u"Description", Session.Description());
  Row.Set(u"Created", TKVRInfoTimeStamp{Session.Created()});
  Row.Set(u"LastConnected", TKVRInfoTimeStamp{Session.LastConnected()});
  Row.Set(u"Connected", Session.Connected());
  Row.Set(u"Encrypted", Session.Encrypted());
  Row.SetText(u"IPAddress", Session.Address());
  if (Session.LoggedIn()) Row.SetText(u"User", Session.CurrentUserName());
  Row.SetText(u"Process", Session.ProcessName());
  Rows.AddRow(Row);
}

void AddLockRows(TKVRServerUserSessionManager& Session, TKVRInfoRowSink& Rows) {
  struct TClear {
    TKVRServerUserSessionManager& Session;
    ~TClear() { Session.ClearLocks(); }
  } Clear{Session};
  Session.GetLocks();
  for (const TKVRLock& Lock : Session.Locks()) {
    TKVRInfoRow Row;
    Row.Set(u"SessionID", int64_t{Session.Handle()});
    Row.SetText(u"SessionName", Session.Name());
    Row.SetText(u"DatabaseName", Lock.DatabaseName);
    Row.SetText(u"ObjectName", Lock.ObjectName);
    Row.SetText(u"ObjectType", Lock.ObjectType);
    if (Lock.LockType >= KVRReportShared && Lock.LockType <= KVRReportRow)
      Row.SetText(u"LockType", LockTypeNames[Lock.LockType - KVRReportShared]);
    if (Lock.LockType == KVRReportRow) Row.Set(u"Number", int64_t{Lock.Number});
    Rows.AddRow(Row);
  }
}

void AddStatisticsRows(TKVRServerUserSessionManager& Session, TKVRInfoRowSink& Rows) {
  AddSessionStatisticsRows(Session, Rows);
}

}  // namespace

bool TKVRServerSessionManager::LoadSessionTableRows(std::u16string_view TableName, bool Admin, TKVRInfoRowSink& Rows) {
  const auto Is = [&](std::u16string_view Name) { return SameTextNoLocale(TableName, Name); };
  void (*Add)(TKVRServerUserSessionManager&, TKVRInfoRowSink&) = nullptr;
  if (Is(u"ServerSessions"))
    Add = &AddSessionRow;
  else if (Is(u"ServerSessionLocks"))
    Add = &AddLockRows;
  else if (Is(u"ServerSessionStatistics"))
    Add = &AddStatisticsRows;
  else
    return Is(u"SessionStatistics");
  if (Admin)
    ForEachListedSession(*this, [&](TKVREngineSessionManager& Listed) {
      // The log and job sessions are not listed; every listed session is a client's.
      if (auto* Client = dynamic_cast<TKVRServerUserSessionManager*>(&Listed)) Add(*Client, Rows);
    });
  return true;
}

}  // namespace kvr
