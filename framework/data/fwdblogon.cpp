/*
 * Holds the user's log-on state and what depends on it. LogOn runs a modal form and on success
 * stores the user's ID and security level; a failed log-on disconnects the database. The name and
 * e-mail address are read on demand and kept together with the ID they were read for, so a change
 * of user makes them stale. Logging off clears the user and closes the database before the
 * session.
 */
#include "framework/data/fwdblogon.h"

#include "engine/components/kvrcompdatabase.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uInputForms.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"

#include <memory>

namespace kvr {

TfwLogOnHooks& LogOnHooks() {
  static TfwLogOnHooks Hooks;
  return Hooks;
}

bool TfwDBObject::LogOn() {
  // False here means that no new log-on took place, not that nobody is logged on. The test also
  // ends the round trip from SecurityLevel, which calls LogOn whenever the level is 0.
  if (FAuthorID > 0) return false;
  bool LoggedOn = false;
  {
    // Owned by this object for its one modal run.
    TfwDBLogOnForm* Form = Make<TfwDBLogOnForm>(this);
    try {
      Form->ShowModal();
    } catch (...) {
      // The form is freed on both paths, since its owner would otherwise keep it for as long as
      // the database object lives.
      Form->Free();
      throw;
    }
    if (Form->PasswordOK) {
      FAuthorID = Form->AuthorID();
      FSecurityValid = true;
      FSecurityLevel = Form->SecurityLevel;
      // Each log-on reads the user's name and address afresh.
      FAuthorNameID = 0;
      FEmailAddressID = 0;
      LoggedOn = true;
    }
    Form->Free();
  }
  if (!LoggedOn) {
    ShowMessage(std::u16string(fwLogOnFailed));
    Disconnect();
    return false;
  }
  // The build's file version stands in for the executable's version resource.
  std::u16string Version = TfwQraServerEngine::FileVersionString();
  if (Trim(Version).empty()) Version = fwVersionNotAvailable;
  // Runs after the user's ID is set, because the row takes its author from it.
  if (TableExists(u"EditHistory")) LogEditHistory(u"People", u"Log On " + Version, SecurityLevel(), FAuthorID);
  return true;
}

int32_t TfwDBObject::SecurityLevel() {
  if (!Connected()) {
    ShowMessage(u"Database is not yet connected, cannot access Security Level");
    return 0;
  }
  if (FSecurityLevel == 0) LogOn();
  return FSecurityLevel;
}

std::u16string TfwDBObject::AuthorName() {
  // An empty result is stored with ID 0, so for a logged-on user it is queried again next time.
  if (!Connected()) return u"";
  // The name belongs to one user: another log-on reads it again.
  if (!FAuthorName.empty() && FAuthorNameID == FAuthorID) return FAuthorName;
  std::u16string Result;
  if (FLocalQ != nullptr) {
    FLocalQ->CloseUnprepare();
    FLocalQ->RefreshData(FormatValues(u" SELECT FullName FROM People WHERE ID = %d ", FAuthorID));
  }
  // An inactive query means that the read did not work, and the text for no user is returned; an
  // active but empty one gives an empty name.
  if (FLocalQ != nullptr && FLocalQ->Active()) {
    if (!FLocalQ->IsEmpty()) Result = FLocalQ->Fields(0)->AsString();
    FLocalQ->CloseUnprepare();
  } else {
    Result = fwNoUserLoggedOn;
  }
  FAuthorName = Result;
  FAuthorNameID = Result.empty() ? 0 : FAuthorID;
  return Result;
}

std::u16string TfwDBObject::AuthorEmailAddress() {
  // While not connected, the last known address is returned unchanged.
  if (!Connected() || (FEmailAddressID != 0 && FEmailAddressID == FAuthorID)) return FAuthorEmailAddress;
  FAuthorEmailAddress.clear();
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  Q->SetSQLText(u" SELECT Email FROM EmailAddresses WHERE LinkID = :LinkID and \"Current\" = true ");
  Q->ParamByName(u"LinkID")->SetAsInteger(FAuthorID);
  try {
    Q->Open();
  } catch (const std::exception& E) {
    DebugTrace(u"Reading the user's e-mail address failed: %s", fwErrorText(E));
  }
  int32_t Rows = 0;
  if (Q->Active()) {
    for (Q->First(); !Q->Eof(); Q->Next()) {
      // The first row is used, but the loop counts on for the warning: with 3 current addresses
      // the first is returned and the message says 3.
      if (Rows == 0) FAuthorEmailAddress = Q->Fields(0)->AsString();
      ++Rows;
    }
  }
  // Released before the messages, so the shared query is free while a dialog is open.
  Q->CloseUnprepare();
  if (Rows == 0)
    ShowMessage(FormatValues(u"User: %s currently has no EmailAddress set in the system, please add an email address, "
                             u"so they system can provide email functionality for this user.",
                             AuthorName()));
  else if (Rows > 1)
    ShowMessage(FormatValues(u"User: %s currently has %d EmailAddresses set \"current\" in the system, they should only "
                             u"have 1. Please correct email entries for this user so there is only one which is ticked "
                             u"\"Current\".",
                             AuthorName(), Rows));
  // Set whatever the number of rows, so a missing or doubled address is reported once per log-on
  // and not at each call.
  FEmailAddressID = FAuthorID;
  return FAuthorEmailAddress;
}

void TfwDBObject::VerifyAuthorHasStaffID() {
  std::u16string Report;
  if (!TableExists(u"Staff")) Report += u"POSSIBLE ERROR: The Staff table does not exist. \r";
  if (FAuthorID > 0) {
    bool Found = false;
    // An empty report means that the Staff table exists; otherwise the query would fail. The
    // user's ID is looked up directly as the Staff row's ID.
    if (Report.empty()) {
      TfwQuery* Q = ExecQ();
      Q->RefreshData(FormatValues(u" SELECT ID FROM Staff WHERE ID = %d ", FAuthorID));
      Found = Q->Active() && !Q->IsEmpty();
      Q->CloseUnprepare();
    }
    if (!Found)
      Report += u"Logged on user does not have a \"Staff\" data-record, and this is required for the next steps.\r" +
                FormatValues(u"Please correct this and add a \"Staff\" record for \"%s\"now.", AuthorName());
  } else {
    Report += u"No \"AuthorID\", user has not logged on.\r";
  }
  if (!Report.empty()) ShowMessage(Report);
}

void TfwDBObject::LogOffButKeepDB() {
  ShowTimedMessage(u"Closing all data-connections, please don't switch off your computer ...");
  // Pending changes are posted while the user and the connection are still there; after the lines
  // below they could no longer be written.
  if (LogOnHooks().CheckPostEverything) LogOnHooks().CheckPostEverything();
  FAuthorID = 0;
  FSecurityLevel = 0;
  FSecurityValid = false;
  ShowTimedMessage(u"Logging off ...");
  if (FDB != nullptr) FDB->SetConnected(false);
  if (FSess != nullptr) FSess->SetConnected(false);
}

void TfwDBObject::LogOff() {
  LogOffButKeepDB();
  if (FDB != nullptr) {
    // The names are cleared only after LogOffButKeepDB has disconnected both. Code that means to
    // reopen the same database calls that method instead, which leaves them set.
    FDB->SetSessionName(u"");
    FDB->SetDatabaseName(u"");
  }
  if (FSess != nullptr) FSess->SetLocalConfigPath(u"");
}

}  // namespace kvr
