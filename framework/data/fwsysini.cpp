/*
 * Stores program settings as text rows in the system database and converts them to and from
 * integers, booleans, floats, dates and streams. TfwSysIni keeps no settings itself: it forwards
 * to SystemDB(), except for the image calls, which use the ExecQ() query on the Images table. A
 * read finds the row's ID by section, element and staff identity, then fetches the value by that
 * ID; a write uses the same lookup to choose between insert and update. Settings writes and
 * deletes run inside Guarded, which clears DatabaseConnected when the session is lost, so later
 * calls that test the flag stop early. The database object must be connected before either
 * accessor first makes its object.
 */
#include "framework/data/fwsysini.h"

#include "engine/components/kvrcompliterals.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrquery.h"
#include "framework/data/fwhelpcontext.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/shell/fwhelpform.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstream.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// The accessors create both objects with a null owner, so these pointers alone decide when they
// are freed.
std::unique_ptr<TfwSystemDB> GSystemDB;
std::unique_ptr<TfwSysIni> GSysIni;

constexpr std::u16string_view SLostSession = u"SERVER SESSION HAS BEEN LOST. Cannot retrieve data";


// Strict conversion for stored values: text that does not parse raises instead of falling back to
// the caller's default, so a damaged setting shows up at the read.
int32_t ToInteger(const std::u16string& Text) {
  int32_t Value = 0;
  if (!TryStrToInt(Text, Value)) throw EConvertError(u"'" + Text + u"' is not a valid integer value");
  return Value;
}

}  // namespace

// The steps depend on their order: the session name is set before opening, and the queries are
// made only once the database is open, because four of them are prepared at once.
TfwSystemDB::TfwSystemDB(TComponent* aOwner) : TKVRDatabase(aOwner) {
  TfwDBObject* Owner = DBObject();
  SetSessionName(Owner->SessionName());
  SetDatabase(u"SystemDB");
  // Any failure of the first attempt, whatever its cause, leads to one more under the other
  // component name. SetDatabase is not called again, so both attempts open the same database.
  try {
    SetDatabaseName(u"SystemDB");
    Open();
  } catch (const std::exception&) {
    SetDatabaseName(u"SystemDB2");
    Open();
  }
  // Takes DatabaseName() after the opening above, so the queries attach to whichever of the two
  // names succeeded.
  auto MakeQuery = [&](std::u16string_view SQL, bool Prepared) {
    TKVRQuery* Query = Make<TKVRQuery>(this);
    Query->SetSessionName(SessionName());
    Query->SetDatabaseName(DatabaseName());
    Query->SetSQLText(SQL);
    if (Prepared) Query->Prepare();
    return Query;
  };
  ConfigInsertQuery = MakeQuery(
      u"INSERT INTO ConfigurationSettings (SectionName, ElementName, \"Value\", StaffID) VALUES (:SectionName, "
      u":ElementName, :Value, :UserID)",
      true);
  // Changes only the value and the edit time, so a row keeps the section and element spelling it
  // was first inserted with.
  ConfigUpdateQuery =
      MakeQuery(u"UPDATE ConfigurationSettings SET \"Value\" = :Value, DateEdited = CURRENT_TIMESTAMP WHERE ID = :ID", true);
  // Field 0 is the whole value and field 1 the same value cut to a short text; ReadValue picks one
  // by kind. A 32-bit integer needs at most 11 characters ("-2147483648"), so it fits into the 20.
  ConfigReadQuery = MakeQuery(
      u"SELECT \"Value\", CAST(\"Value\" AS VARCHAR(20)) AS IntBoolValue FROM ConfigurationSettings WHERE ID = :ID", true);
  // UPPER on both sides makes the names match in any case, while StaffID must be equal, so a
  // per-user lookup cannot return the shared row with StaffID 0.
  FindIDQ = MakeQuery(
      u"SELECT ID FROM ConfigurationSettings WHERE UPPER(SectionName) = UPPER(:SectionName) AND UPPER(ElementName) = "
      u"UPPER(:ElementName) AND StaffID = :UserID",
      true);
  // Left without text and unprepared because its users set a different statement each time.
  FLocalQ = MakeQuery(u"", false);
  std::u16string List;
  int32_t Count = 0;
  if (TKVRSession* Owning = Session()) {
    Count = Owning->DatabaseCount();
    for (int32_t I = 0; I < Count; ++I)
      List += Owning->Databases(I)->Name() + u", " + Owning->Databases(I)->Database() + u"\r";
  }
  DebugTrace(u"\"%s.\" Count %d", List, Count);
}

// The statements are released here because the TKVRDatabase part they run on is destroyed right
// after this body.
TfwSystemDB::~TfwSystemDB() {
  for (TKVRQuery* Query : {ConfigInsertQuery, ConfigUpdateQuery, ConfigReadQuery, FindIDQ, FLocalQ}) {
    if (!Query) continue;
    Query->Close();
    Query->UnPrepare();
  }
}

// Asked anew for each request rather than stored. An AuthorID of 0 makes a per-user request
// address the shared rows.
int32_t TfwSystemDB::StaffID(bool aSpecificUser) const { return aSpecificUser ? DBObject()->AuthorID() : 0; }

// Returns the first match, or 0 when there is none; callers treat anything below 1 as missing. The
// query is closed before returning, so the prepared statement is ready for the next lookup.
int32_t TfwSystemDB::FindConfigID(std::u16string_view aSectionName, std::u16string_view aElementName,
                                  bool aSpecificUser) {
  FindIDQ->ParamByName(u"SectionName")->SetAsString(std::u16string(aSectionName));
  FindIDQ->ParamByName(u"ElementName")->SetAsString(std::u16string(aElementName));
  FindIDQ->ParamByName(u"UserID")->SetAsInteger(StaffID(aSpecificUser));
  FindIDQ->Open();
  const int32_t Result = FindIDQ->IsEmpty() ? 0 : FindIDQ->Fields(0)->AsInteger();
  FindIDQ->Close();
  return Result;
}

bool TfwSystemDB::FindConfigElement(std::u16string_view aSectionName, std::u16string_view aElementName,
                                    bool aSpecificUser) {
  return FindConfigID(aSectionName, aElementName, aSpecificUser) > 0;
}

// Runs on FLocalQ, so it closes and replaces whatever a LocalQ() caller had open there.
bool TfwSystemDB::FindConfigSection(std::u16string_view aSectionName, bool aSpecificUser) {
  FLocalQ->Close();
  FLocalQ->SetSQLText(
      u"SELECT ID FROM ConfigurationSettings WHERE UPPER(SectionName) = UPPER(:SectionName) AND StaffID = :UserID");
  FLocalQ->ParamByName(u"SectionName")->SetAsString(std::u16string(aSectionName));
  FLocalQ->ParamByName(u"UserID")->SetAsInteger(StaffID(aSpecificUser));
  FLocalQ->Open();
  const bool Result = !FLocalQ->IsEmpty();
  FLocalQ->Close();
  return Result;
}

// Two steps: find the ID, then read by it. aValue stays untouched when the answer is false. Errors
// are not caught here, unlike those of the writes, so a session lost during a read reaches the
// caller.
bool TfwSystemDB::ReadValue(std::u16string_view aKind, std::u16string_view aSectionName,
                            std::u16string_view aElementName, bool aSpecificUser, std::u16string& aValue) {
  if (!DatabaseConnected) return false;
  const int32_t ID = FindConfigID(aSectionName, aElementName, aSpecificUser);
  if (ID < 1) return false;
  ConfigReadQuery->ParamByName(u"ID")->SetAsInteger(ID);
  ConfigReadQuery->Open();
  DBObject()->SaveToStatementLog(FormatValues(std::u16string(aKind) + u" %s %s. ", aSectionName, aElementName));
  const bool Found = !ConfigReadQuery->IsEmpty();
  // "String" and "DateTime" take the full value in field 0; the other kinds, "Integer" and
  // "Boolean", take the shortened text in field 1. The kind names are therefore more than log
  // labels and must match these spellings.
  if (Found) aValue = ConfigReadQuery->Fields(aKind == u"String" || aKind == u"DateTime" ? 0 : 1)->AsString();
  ConfigReadQuery->Close();
  return Found;
}

// The default stands in only for a missing row or a closed connection; a stored empty text is
// returned as empty.
std::u16string TfwSystemDB::ReadConfigStr(std::u16string_view aSectionName, std::u16string_view aElementName,
                                          std::u16string_view aDefault, bool aSpecificUser) {
  std::u16string Value;
  return ReadValue(u"String", aSectionName, aElementName, aSpecificUser, Value) ? Value : std::u16string(aDefault);
}

int32_t TfwSystemDB::ReadConfigInteger(std::u16string_view aSectionName, std::u16string_view aElementName,
                                       int32_t aDefault, bool aSpecificUser) {
  std::u16string Value;
  return ReadValue(u"Integer", aSectionName, aElementName, aSpecificUser, Value) ? ToInteger(Value) : aDefault;
}

// A stored 0 or 2 reads as false. Text such as "True" raises in ToInteger; aDefault is used only
// when no value was found.
bool TfwSystemDB::ReadConfigBoolean(std::u16string_view aSectionName, std::u16string_view aElementName, bool aDefault,
                                    bool aSpecificUser) {
  std::u16string Value;
  return ReadValue(u"Boolean", aSectionName, aElementName, aSpecificUser, Value) ? ToInteger(Value) == 1 : aDefault;
}

double TfwSystemDB::ReadConfigDateTime(std::u16string_view aSectionName, std::u16string_view aElementName,
                                       double aDefault, bool aSpecificUser) {
  std::u16string Value;
  if (!ReadValue(u"DateTime", aSectionName, aElementName, aSpecificUser, Value)) return aDefault;
  // A local copy with fixed separators and date order, so dates parse the same way whatever the
  // program's own format settings are. Unlike integers, text that does not parse gives aDefault.
  TFormatSettings SQLForm = FormatSettings();
  SQLForm.DateSeparator = u'-';
  SQLForm.ShortDateFormat = u"yyyy-mm-dd";
  SQLForm.TimeSeparator = u':';
  double Result = 0;
  return TryStrToDateTime(Value, Result, SQLForm) ? Result : aDefault;
}

// Takes ownership of aDefault. While not connected the result is nullptr, and a stream passed in
// is freed with the call, so callers must test the result.
std::unique_ptr<TStream> TfwSystemDB::ReadConfigCLOB(std::u16string_view aSectionName,
                                                     std::u16string_view aElementName,
                                                     std::unique_ptr<TStream> aDefault, bool aSpecificUser) {
  if (!DatabaseConnected) return nullptr;
  // From here on the result is never null: a missing row gives back the caller's stream or this
  // new empty one.
  if (!aDefault) aDefault = std::make_unique<TStringStream>();
  const int32_t ID = FindConfigID(aSectionName, aElementName, aSpecificUser);
  if (ID < 1) return aDefault;
  ConfigReadQuery->ParamByName(u"ID")->SetAsInteger(ID);
  ConfigReadQuery->Open();
  DBObject()->SaveToStatementLog(FormatValues(u"<b>CLOB</b> %s %s. ", aSectionName, aElementName));
  // The column holds text, so it is turned into UTF-8 bytes, the reverse of the decoding in
  // WriteConfigCLOB.
  const std::string Bytes = ConfigReadQuery->IsEmpty() ? std::string() : Utf16ToUtf8(ConfigReadQuery->Fields(0)->AsString());
  ConfigReadQuery->Close();
  aDefault->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  return aDefault;
}

// A lost session is recognised only by the error text. In that case the write is not repeated and
// the caller gets a normal return; DatabaseConnected is the sign that it failed.
template <class F>
void TfwSystemDB::Guarded(F&& Write) {
  try {
    Write();
  } catch (const std::exception& E) {
    const std::u16string Message = fwErrorText(E);
    // The bare throw passes the original exception on with its own type.
    if (Message.find(u"Error #1101") == std::u16string::npos) throw;
    ShowTimedMessage(std::u16string(SLostSession) + u"\r" + Message, 3000);
    // The log hook is optional, so it is tested before the call.
    if (DBHooks().AddToMessageLog) DBHooks().AddToMessageLog(std::u16string(SLostSession), u"MajorError");
    // Later settings calls that test this flag now return at once instead of running into the same
    // error.
    DatabaseConnected = false;
  }
}

void TfwSystemDB::WriteConfigStr(std::u16string_view aSectionName, std::u16string_view aElementName,
                                 std::u16string_view aStringValue, bool aSpecificUser) {
  if (!DatabaseConnected) return;
  // The lookup is inside the guard too, since it may be the first statement to meet the lost
  // session. An ID of 0 leads to the insert; an ID of 7 updates row 7.
  Guarded([&] {
    const int32_t ID = FindConfigID(aSectionName, aElementName, aSpecificUser);
    if (ID < 1) {
      ConfigInsertQuery->ParamByName(u"SectionName")->SetAsString(std::u16string(aSectionName));
      ConfigInsertQuery->ParamByName(u"ElementName")->SetAsString(std::u16string(aElementName));
      ConfigInsertQuery->ParamByName(u"Value")->SetAsMemo(std::u16string(aStringValue));
      ConfigInsertQuery->ParamByName(u"UserID")->SetAsInteger(StaffID(aSpecificUser));
      ConfigInsertQuery->ExecSQL();
    } else {
      ConfigUpdateQuery->ParamByName(u"Value")->SetAsMemo(std::u16string(aStringValue));
      ConfigUpdateQuery->ParamByName(u"ID")->SetAsInteger(ID);
      ConfigUpdateQuery->ExecSQL();
    }
  });
}

void TfwSystemDB::WriteConfigInteger(std::u16string_view aSectionName, std::u16string_view aElementName,
                                     int32_t aValue, bool aSpecificUser) {
  WriteConfigStr(aSectionName, aElementName, IntToStr(aValue), aSpecificUser);
}

void TfwSystemDB::WriteConfigBoolean(std::u16string_view aSectionName, std::u16string_view aElementName, bool aValue,
                                     bool aSpecificUser) {
  // These are the texts ReadConfigBoolean understands: it converts them to integers and compares
  // with 1.
  WriteConfigStr(aSectionName, aElementName, aValue ? u"1" : u"0", aSpecificUser);
}

void TfwSystemDB::WriteConfigCLOB(std::u16string_view aSectionName, std::u16string_view aElementName,
                                  TStream& aStreamValue, bool aSpecificUser) {
  if (!DatabaseConnected) return;
  // Rewinds first, so the whole stream is stored wherever the caller left its position. An empty
  // stream skips the read but still writes an empty value to the row.
  aStreamValue.SetPosition(0);
  std::string Bytes(static_cast<size_t>(aStreamValue.Size()), '\0');
  if (!Bytes.empty()) aStreamValue.ReadBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  WriteConfigStr(aSectionName, aElementName, Utf8ToUtf16(Bytes), aSpecificUser);
}

// False has a wider meaning here than in the other calls: it removes the section's rows for all
// staff identities, not just those with StaffID 0.
void TfwSystemDB::DeleteEntireSection(std::u16string_view aSectionName, bool aSpecificUser) {
  if (!DatabaseConnected) return;
  Guarded([&] {
    FLocalQ->Close();
    FLocalQ->SetSQLText(aSpecificUser ? u"DELETE FROM ConfigurationSettings WHERE UPPER(SectionName) = "
                                        u"UPPER(:SectionName) AND StaffID = :UserID"
                                      : u"DELETE FROM ConfigurationSettings WHERE UPPER(SectionName) = "
                                        u"UPPER(:SectionName)");
    FLocalQ->ParamByName(u"SectionName")->SetAsString(std::u16string(aSectionName));
    // Only the per-user statement contains :UserID, so the parameter is set only for that one.
    if (aSpecificUser) FLocalQ->ParamByName(u"UserID")->SetAsInteger(StaffID(true));
    FLocalQ->ExecSQL();
    FLocalQ->UnPrepare();
  });
}

// The flag picks the row as in the lookup: true removes the current user's, false the shared one
// with StaffID 0.
void TfwSystemDB::DeleteConfigElement(std::u16string_view aSectionName, std::u16string_view aElementName,
                                      bool aSpecificUser) {
  if (!DatabaseConnected) return;
  Guarded([&] {
    const int32_t ID = FindConfigID(aSectionName, aElementName, aSpecificUser);
    // Leaves only the lambda; deleting a missing element is no error.
    if (ID < 1) return;
    FLocalQ->Close();
    FLocalQ->SetSQLText(u"DELETE FROM ConfigurationSettings WHERE ID = :ID");
    FLocalQ->ParamByName(u"ID")->SetAsInteger(ID);
    FLocalQ->ExecSQL();
    FLocalQ->UnPrepare();
  });
}

// ---- TfwSysIni ----

TfwSysIni::TfwSysIni(TComponent* aOwner) : TComponent(aOwner) {
  // The message names the owner's class to show who came too early. SysIni() passes no owner, so
  // the name is blank there.
  if (!DBObject()->Connected())
    throw Exception(FormatValues(u"Ini-file storage system created, before database has been connected. Called by: %s ",
                                 aOwner ? aOwner->ClassName() : std::u16string()));
}

// Like the other forwarding calls, asks SystemDB() each time instead of keeping a pointer, so the
// store goes on working after the system database has been freed and made again.
std::u16string TfwSysIni::ReadString(std::u16string_view Section, std::u16string_view Ident,
                                     std::u16string_view Default, bool aSpecificUser) {
  return SystemDB()->ReadConfigStr(Section, Ident, Default, aSpecificUser);
}
void TfwSysIni::WriteString(std::u16string_view Section, std::u16string_view Ident, std::u16string_view Value,
                            bool aSpecificUser) {
  SystemDB()->WriteConfigStr(Section, Ident, Value, aSpecificUser);
}
int32_t TfwSysIni::ReadInteger(std::u16string_view Section, std::u16string_view Ident, int32_t Default,
                               bool aSpecificUser) {
  return SystemDB()->ReadConfigInteger(Section, Ident, Default, aSpecificUser);
}
void TfwSysIni::WriteInteger(std::u16string_view Section, std::u16string_view Ident, int32_t Value,
                             bool aSpecificUser) {
  SystemDB()->WriteConfigInteger(Section, Ident, Value, aSpecificUser);
}
bool TfwSysIni::ReadBool(std::u16string_view Section, std::u16string_view Ident, bool Default, bool aSpecificUser) {
  return SystemDB()->ReadConfigBoolean(Section, Ident, Default, aSpecificUser);
}
void TfwSysIni::WriteBool(std::u16string_view Section, std::u16string_view Ident, bool Value, bool aSpecificUser) {
  SystemDB()->WriteConfigBoolean(Section, Ident, Value, aSpecificUser);
}
// The default makes the same trip through text as a stored value, so both are converted by
// StrToFloat under the current format settings. A value written with a comma as decimal separator
// needs that separator again when read.
double TfwSysIni::ReadFloat(std::u16string_view Section, std::u16string_view Ident, double Default,
                            bool aSpecificUser) {
  const std::u16string Text = SystemDB()->ReadConfigStr(Section, Ident, FloatToStr(Default), aSpecificUser);
  return StrToFloat(Text);
}
void TfwSysIni::WriteFloat(std::u16string_view Section, std::u16string_view Ident, double Value, bool aSpecificUser) {
  SystemDB()->WriteConfigStr(Section, Ident, FloatToStr(Value), aSpecificUser);
}
double TfwSysIni::ReadDate(std::u16string_view Section, std::u16string_view Ident, double Default,
                           bool aSpecificUser) {
  return SystemDB()->ReadConfigDateTime(Section, Ident, Default, aSpecificUser);
}
// Uses the SQL date text rather than the program's date format, because ReadConfigDateTime parses
// with a fixed year-month-day order.
void TfwSysIni::WriteDate(std::u16string_view Section, std::u16string_view Ident, double Value, bool aSpecificUser) {
  SystemDB()->WriteConfigStr(Section, Ident, TKVRSQLLiterals::DateToSQLStr(Value), aSpecificUser);
}
double TfwSysIni::ReadDateTime(std::u16string_view Section, std::u16string_view Ident, double Default,
                               bool aSpecificUser) {
  return SystemDB()->ReadConfigDateTime(Section, Ident, Default, aSpecificUser);
}
void TfwSysIni::WriteDateTime(std::u16string_view Section, std::u16string_view Ident, double Value,
                              bool aSpecificUser) {
  SystemDB()->WriteConfigStr(Section, Ident, TKVRSQLLiterals::DateTimeToSQLStr(Value, true), aSpecificUser);
}

std::unique_ptr<TStream> TfwSysIni::ReadCLOB(std::u16string_view Section, std::u16string_view Ident,
                                             std::unique_ptr<TStream> Default, bool aSpecificUser) {
  return SystemDB()->ReadConfigCLOB(Section, Ident, std::move(Default), aSpecificUser);
}
void TfwSysIni::WriteCLOB(std::u16string_view Section, std::u16string_view Ident, TStream& Value, bool aSpecificUser) {
  SystemDB()->WriteConfigCLOB(Section, Ident, Value, aSpecificUser);
}
// Section and Ident are joined without a separator: "Main" and "Logo" give "MainLogo", and so do
// "MainL" and "ogo". No staff identity takes part, so images are common to all users.
std::unique_ptr<TStream> TfwSysIni::ReadMemoryStream(std::u16string_view Section, std::u16string_view Ident,
                                                     std::unique_ptr<TStream> Default) {
  if (!DatabaseConnected) return Default;
  TfwQuery* Q = ExecQ();
  // ExecQ() hands out a query that other code may have used, so it is cleared before its text is
  // set and released again afterwards.
  Q->CloseUnprepare();
  Q->SetSQLText(u"SELECT Image FROM Images WHERE Name = :Name");
  Q->ParamByName(u"Name")->SetAsString(std::u16string(Section) + std::u16string(Ident));
  Q->Open();
  std::vector<uint8_t> Bytes;
  if (!Q->IsEmpty()) Bytes = Q->Fields(0)->AsBytes();
  Q->CloseUnprepare();
  // One test covers both a missing row and an empty image.
  if (Bytes.empty()) return Default;
  return std::make_unique<TBytesStream>(std::move(Bytes));
}

// An empty stream is stored as an empty image, which ReadMemoryStream later answers with its
// Default. This write does not go through Guarded, so errors, a lost session included, reach the
// caller.
void TfwSysIni::WriteMemoryStream(std::u16string_view Section, std::u16string_view Ident, TStream& Value) {
  if (!DatabaseConnected) return;
  std::vector<uint8_t> Bytes(static_cast<size_t>(Value.Size()));
  Value.SetPosition(0);
  if (!Bytes.empty()) Value.ReadBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  const std::u16string Name = std::u16string(Section) + std::u16string(Ident);
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  Q->SetSQLText(u"SELECT ID FROM Images WHERE Name = :Name");
  Q->ParamByName(u"Name")->SetAsString(Name);
  Q->Open();
  const bool Exists = !Q->IsEmpty();
  // The same query object runs the second statement, so the lookup must be released before the
  // text changes.
  Q->CloseUnprepare();
  Q->SetSQLText(Exists ? u"UPDATE Images SET Image = :Image WHERE Name = :Name"
                       : u"INSERT INTO Images (Name, Image) VALUES (:Name, :Image)");
  Q->ParamByName(u"Name")->SetAsString(Name);
  Q->ParamByName(u"Image")->SetAsBlob(std::move(Bytes));
  try {
    Q->ExecSQL();
  } catch (...) {
    // Releases the shared query on failure too, before the error goes on to the caller.
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
}

bool TfwSysIni::SectionExists(std::u16string_view Section, bool aSpecificUser) {
  return SystemDB()->FindConfigSection(Section, aSpecificUser);
}
bool TfwSysIni::ElementExists(std::u16string_view Section, std::u16string_view Ident, bool aSpecificUser) {
  return SystemDB()->FindConfigElement(Section, Ident, aSpecificUser);
}
void TfwSysIni::EraseSection(std::u16string_view Section, bool aSpecificUser) {
  SystemDB()->DeleteEntireSection(Section, aSpecificUser);
}
// Passes true for the user flag, so the shared row of the same key stays.
void TfwSysIni::DeleteKey(std::u16string_view Section, std::u16string_view Ident) {
  SystemDB()->DeleteConfigElement(Section, Ident, true);
}

// ---- Accessors ----

TfwSystemDB* SystemDB() {
  // The connection is tested only when the object is made; an existing one is returned even after
  // the connection has gone, and its methods then rely on DatabaseConnected.
  if (!GSystemDB) {
    if (!DBObject()->Connected()) throw Exception(u"Attempt to create SystemDB component prior to database connection");
    GSystemDB = std::make_unique<TfwSystemDB>(nullptr);
  }
  return GSystemDB.get();
}

TfwSysIni* SysIni() {
  // The constructor tests the connection. The system database itself is not opened here but at the
  // first call that needs it.
  if (!GSysIni) GSysIni = std::make_unique<TfwSysIni>(nullptr);
  return GSysIni.get();
}

// Pointers obtained earlier from SystemDB() or SysIni() are invalid after this, so callers should
// fetch them anew instead of keeping them. The store goes before the database it forwards to, and
// the help cache and help form are released along with them.
void FreeSystemDBObjects() {
  GSysIni.reset();
  GSystemDB.reset();
  FreeHelpClassCache();
  FreeHelpSystemForm();
}

}  // namespace kvr
