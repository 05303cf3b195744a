// What the shared dialogs use of the subsystems built after them (settings, connection, message log):
// one interface that those subsystems install at start-up and tests replace with fakes. Installed and
// used on the GUI thread.
#pragma once

#include "platform/settings/setinifile.h"
#include "platform/ui/uigraphics.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kvr {

// The global settings the framework's windows read.
struct TfwSystemSettings {
  // Background of the framework's input forms.
  TColor DialogFormsColor = RGB(211, 224, 231);
  // Font of the framework's windows and controls; size in points.
  std::u16string GUIFontName = u"Tahoma";
  int32_t GUIFontSize = 8;
  // Whether the framework's controls show their hints.
  bool ApplicationShowHint = true;
  // The password a new staff row of People is given, stored as it is (unscrambled): the code that
  // creates staff users writes it and the log-on form accepts it until the user sets a password.
  std::u16string InitialStaffPassword = u"~^~^~";
};

// Which program runs: the framework's windows differ in a few places between them.
enum TfwProgramProfile : uint8_t { ppZTSys, ppZTICOSys, ppBrisaSys };

// A value bound to a statement's ":Name" parameter; bytes bind as a BLOB.
struct TfwQueryParam {
  std::u16string Name;
  std::variant<std::u16string, int32_t, std::vector<uint8_t>> Value;
};

// The database object's shared general-purpose query, as the lookup lists read it: one result at a
// time, its rows from the first.
class TfwQueryRunner {
 public:
  TfwQueryRunner() = default;
  TfwQueryRunner(const TfwQueryRunner&) = delete;
  TfwQueryRunner& operator=(const TfwQueryRunner&) = delete;
  virtual ~TfwQueryRunner() = default;

  // Runs SQL afresh and answers whether it opened, on its first row; what the database raises reaches
  // the caller.
  virtual bool Refresh(std::u16string_view SQL) = 0;
  // The open result's column count, and whether its row position is past the last row.
  virtual int32_t FieldCount() = 0;
  virtual bool Eof() = 0;
  virtual void Next() = 0;
  // Column Index (from 0) of the current row, as text or as a 32-bit integer (0 for NULL).
  virtual std::u16string AsString(int32_t Index) = 0;
  virtual int32_t AsInteger(int32_t Index) = 0;
  // Column Index of the current row as bytes (empty for NULL); a runner that reads no bytes raises
  // EAbstractError.
  virtual std::vector<uint8_t> AsBytes(int32_t Index);
  // Closes and unprepares the query.
  virtual void Close() = 0;
  // Runs SQL with Params bound to its ":Name" markers and answers whether a result opened (on its first
  // row); what the database raises reaches the caller. A runner without parameters refuses any.
  virtual bool Execute(std::u16string_view SQL, const std::vector<TfwQueryParam>& Params);
};

// What the dialogs read of a named resource of the program: its name and SQL text (the shell's
// resource object derives from it).
struct TfwResourceText {
  std::u16string ResName;
  std::u16string SQLStr;
};

// The typed settings store over the configuration table: each value kept for every user or for the
// current user only (aSpecificUser). The data layer's store derives from it; the built-in one keeps the
// values in memory.
class TfwSettingsStore {
 public:
  TfwSettingsStore() = default;
  TfwSettingsStore(const TfwSettingsStore&) = delete;
  TfwSettingsStore& operator=(const TfwSettingsStore&) = delete;
  virtual ~TfwSettingsStore() = default;

  // The stored text, aDefault when none is stored.
  virtual std::u16string ReadString(std::u16string_view Section, std::u16string_view Ident,
                                    std::u16string_view aDefault, bool aSpecificUser) = 0;
  virtual void WriteString(std::u16string_view Section, std::u16string_view Ident, std::u16string_view Value,
                           bool aSpecificUser) = 0;
  // Whole numbers and Booleans over the texts; a stored text that is not one reads as aDefault.
  virtual int32_t ReadInteger(std::u16string_view Section, std::u16string_view Ident, int32_t aDefault,
                              bool aSpecificUser);
  virtual void WriteInteger(std::u16string_view Section, std::u16string_view Ident, int32_t Value, bool aSpecificUser);
  virtual bool ReadBool(std::u16string_view Section, std::u16string_view Ident, bool aDefault, bool aSpecificUser);
  virtual void WriteBool(std::u16string_view Section, std::u16string_view Ident, bool Value, bool aSpecificUser);
};

// A settings store in memory; sections and keys compare ignoring ASCII case.
class TfwMemSettingsStore : public TfwSettingsStore {
 public:
  std::u16string ReadString(std::u16string_view Section, std::u16string_view Ident, std::u16string_view aDefault,
                            bool aSpecificUser) override;
  void WriteString(std::u16string_view Section, std::u16string_view Ident, std::u16string_view Value,
                   bool aSpecificUser) override;
  // Whether a value is stored.
  bool ValueExists(std::u16string_view Section, std::u16string_view Ident, bool aSpecificUser) const;
  void Clear() { FValues.clear(); }

 private:
  static std::u16string KeyOf(std::u16string_view Section, std::u16string_view Ident, bool aSpecificUser);
  std::unordered_map<std::u16string, std::u16string> FValues;
};

class TfwFrameworkServices {
 public:
  TfwFrameworkServices() = default;
  TfwFrameworkServices(const TfwFrameworkServices&) = delete;
  TfwFrameworkServices& operator=(const TfwFrameworkServices&) = delete;
  virtual ~TfwFrameworkServices() = default;

  // The program's one settings object, loaded before it is answered.
  virtual TfwSystemSettings& SystemSettings() = 0;
  // The database object's shared query; nullptr while no database object exists.
  virtual TfwQueryRunner* ExecQ() { return nullptr; }
  // Whether the program is connected to its database, and that database component's engine version
  // and database name (empty while there is none).
  virtual bool DBConnected() { return false; }
  virtual std::u16string EngineVersion() { return {}; }
  virtual std::u16string DatabaseName() { return {}; }
  // The session name of that database component, empty while there is none.
  virtual std::u16string SessionName() { return {}; }
  // The database object's description of its connection, as the log-on form shows it.
  virtual std::u16string ConnectionDetails() { return {}; }
  // Adds aText to the program's message log under aClass ("Error", "Standard"…); nothing without a log.
  virtual void AddToMessageLog(std::u16string_view aText, std::u16string_view aClass) {
    (void)aText;
    (void)aClass;
  }
  // Writes one edit-history row for record aLinkID of aLinkTable; nothing without a database.
  virtual void LogEditHistory(std::u16string_view aLinkTable, std::u16string_view aChangeType, int32_t aStatusID,
                              int32_t aLinkID) {
    (void)aLinkTable;
    (void)aChangeType;
    (void)aStatusID;
    (void)aLinkID;
  }
  // Ends the program's run (the application's Terminate).
  virtual void TerminateProgram();
  // A query of its own for the caller, over the program's database; nullptr while there is none.
  virtual std::unique_ptr<TfwQueryRunner> NewQuery() { return nullptr; }
  // The program's resource of that name, nullptr when none bears it.
  virtual const TfwResourceText* ResByName(std::u16string_view aName) {
    (void)aName;
    return nullptr;
  }
  // The program's settings store; by default one in memory for the whole run.
  virtual TfwSettingsStore& SysIni();
  // The program that runs, set once at its start.
  virtual TfwProgramProfile ProgramProfile() { return ppZTSys; }
  // The image index of the business object of table aTableName; -1 when no business object has it.
  virtual int32_t BusObjImageIndex(std::u16string_view aTableName) {
    (void)aTableName;
    return -1;
  }
  // Loads record aID into the edit window of table aTableName's business object (under its security
  // rules) and shows that window floating; false when no business object has that table.
  virtual bool OpenRecordFloating(std::u16string_view aTableName, int32_t aID) {
    (void)aTableName;
    (void)aID;
    return false;
  }
  // Whether a business object is registered under exactly aTableName (case-sensitive).
  virtual bool BusObjExists(std::u16string_view aTableName) {
    (void)aTableName;
    return false;
  }
  // Runs the intelligent search of table aTableName's business object for aSearchText (a number as
  // identity or code, else its search), which opens the record found, and shows that window floating;
  // false when no business object has that table.
  virtual bool SearchRecordFloating(std::u16string_view aTableName, std::u16string_view aSearchText) {
    (void)aTableName;
    (void)aSearchText;
    return false;
  }
  // Runs the program's resource named aName with aVariableID as its identity; false when none bears
  // that name.
  virtual bool ExecuteResource(std::u16string_view aName, int32_t aVariableID) {
    (void)aName;
    (void)aVariableID;
    return false;
  }
  // Previews report aReportID linked to aLinkTable (when not empty) and the record aVariableID (when
  // above 0); false when no report has that identity.
  virtual bool ExecuteReport(int32_t aReportID, std::u16string_view aLinkTable, int32_t aVariableID) {
    (void)aReportID;
    (void)aLinkTable;
    (void)aVariableID;
    return false;
  }
};

// The in-memory settings text that framework objects load from and save to; the data layer's settings
// object derives from it, adding its own storage.
class TfwSettingsIni : public TMemIniFile {
 public:
  TfwSettingsIni() = default;
  // The whole INI text, as written; writing replaces every section by the parsed text.
  std::u16string AsString() const { return GetText(); }
  void SetAsString(std::u16string_view Value) { SetText(Value); }
};

// Anything that loads and saves its settings through a settings text of its own.
class ISaveable {
 public:
  ISaveable() = default;
  ISaveable(const ISaveable&) = delete;
  ISaveable& operator=(const ISaveable&) = delete;
  virtual ~ISaveable() = default;

  // The object's settings text, owned by the object.
  virtual TfwSettingsIni& Ini() = 0;
  // Frees the current settings object and owns Value (which must not be null) instead.
  virtual void SetIni(std::unique_ptr<TfwSettingsIni> Value) = 0;
  // Reads the object's settings from Ini().
  virtual void LoadSettings() = 0;
  // Writes the object's settings into Ini(), adding its own sections to what is there.
  virtual void SaveSettings() = 0;
};

// The installed services; until something is installed, built-in ones whose settings are the defaults
// above.
TfwFrameworkServices& FrameworkServices();
// Installs Services (nullptr: the built-in ones again), kept alive by the caller until replaced, and
// answers the ones it replaces (nullptr for the built-in ones).
TfwFrameworkServices* SetFrameworkServices(TfwFrameworkServices* Services);
// FrameworkServices().SystemSettings().
TfwSystemSettings& SystemSettings();
// FrameworkServices().SysIni(): the settings store as the dialogs reach it.
TfwSettingsStore& SettingsStore();

}  // namespace kvr
