// The settings store: rows of ConfigurationSettings in the system database "SystemDB" (opened on the
// database object's session), one per section, element and staff identity (0: for every user, else
// the logged-on user's AuthorID), read and written through typed INI-style calls. Sections and
// elements match ignoring case; a per-user read never falls back to the everybody row. While the
// database object is not connected reads answer their defaults and writes do nothing. GUI thread only.
#pragma once

#include "engine/components/kvrcompdatabase.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpcomponent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TCustomForm;
class TField;
class TKVRQuery;
class TKVRStoredProc;
class TStream;

class TfwSystemDB : public TKVRDatabase {
 public:
  // Opens "SystemDB" on the database object's session (as component "SystemDB", else "SystemDB2") and
  // prepares the settings statements; a second failure to open raises.
  explicit TfwSystemDB(TComponent* aOwner);
  ~TfwSystemDB() override;
  std::u16string ClassName() const override { return u"TfwSystemDB"; }

  // The row's identity, 0 when none.
  int32_t FindConfigID(std::u16string_view aSectionName, std::u16string_view aElementName, bool aSpecificUser);
  bool FindConfigElement(std::u16string_view aSectionName, std::u16string_view aElementName, bool aSpecificUser);
  bool FindConfigSection(std::u16string_view aSectionName, bool aSpecificUser);

  std::u16string ReadConfigStr(std::u16string_view aSectionName, std::u16string_view aElementName,
                               std::u16string_view aDefault, bool aSpecificUser);
  // A stored value that is not an integer raises EConvertError.
  int32_t ReadConfigInteger(std::u16string_view aSectionName, std::u16string_view aElementName, int32_t aDefault,
                            bool aSpecificUser);
  // True exactly for a stored 1.
  bool ReadConfigBoolean(std::u16string_view aSectionName, std::u16string_view aElementName, bool aDefault,
                         bool aSpecificUser);
  double ReadConfigDateTime(std::u16string_view aSectionName, std::u16string_view aElementName, double aDefault,
                            bool aSpecificUser);
  // The row's value appended to aDefault's content at its position (a new stream when aDefault is
  // null); nullptr while not connected. The caller owns the result.
  std::unique_ptr<TStream> ReadConfigCLOB(std::u16string_view aSectionName, std::u16string_view aElementName,
                                          std::unique_ptr<TStream> aDefault, bool aSpecificUser);

  // Inserts or updates the row. A lost server session is reported and marks the database object
  // disconnected; any other failure reaches the caller.
  void WriteConfigStr(std::u16string_view aSectionName, std::u16string_view aElementName,
                      std::u16string_view aStringValue, bool aSpecificUser);
  void WriteConfigInteger(std::u16string_view aSectionName, std::u16string_view aElementName, int32_t aValue,
                          bool aSpecificUser);
  void WriteConfigBoolean(std::u16string_view aSectionName, std::u16string_view aElementName, bool aValue,
                          bool aSpecificUser);
  // The stream's whole content (UTF-8 text) as the row's value.
  void WriteConfigCLOB(std::u16string_view aSectionName, std::u16string_view aElementName, TStream& aStreamValue,
                       bool aSpecificUser);
  // The section's rows: the current user's only, or those of every staff identity.
  void DeleteEntireSection(std::u16string_view aSectionName, bool aSpecificUser);
  // The row of that element for the current user.
  void DeleteConfigElement(std::u16string_view aSectionName, std::u16string_view aElementName, bool aSpecificUser);

  // A query for callers on this database.
  TKVRQuery* LocalQ() const { return FLocalQ; }

  // ---- The system database's procedures and the free query ----
  // The stored-procedure component on this database, made on first use; raises while it is closed.
  TKVRStoredProc* StoredProc();
  // Runs the procedure: asks first when aConfirmFirst, then for the parameters when it has any, shows
  // the completion message, and shows the rows it returned in the result window. Answers the text of
  // the later of its Result and UserMessage parameters (empty when nothing ran); the component is left
  // closed unless its rows are shown. Errors of preparing and running reach the caller.
  std::u16string ExecuteProcByName(std::u16string_view aStoredProcName, std::u16string_view aTitle,
                                   bool aConfirmFirst, std::u16string_view aUserMessage);
  // Shows the rows of the last run in the one result window (closing it lets the rows go); without
  // rows says so and closes the component.
  void ShowProcDataGrid(std::u16string_view aTitle);
  TCustomForm* ProcGrid() const { return FProcGrid; }
  // Runs aSQLString on LocalQ (the pattern filled with the values first).
  void RefreshData(std::u16string_view aSQLString);
  template <class A0, class... A>
  void RefreshData(std::u16string_view aSQLString, const A0& Arg0, const A&... Args) {
    RefreshData(std::u16string_view(FormatValues(aSQLString, Arg0, Args...)));
  }
  // The field of LocalQ's row; raises while LocalQ is closed or lacks the field.
  TField* FieldByName(std::u16string_view aFieldName) const;
  // LocalQ's rows, -1 while it is closed or empty; never raises.
  int32_t RecordCount() const;
  void NextRecord();
  void CloseQuery();

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void CloseUnprepareStoredProc();
  TKVRStoredProc* FStoredProc = nullptr;
  TCustomForm* FProcGrid = nullptr;

  // The logged-on user's identity for a per-user request, else 0; follows a change of user.
  int32_t StaffID(bool aSpecificUser) const;
  // Runs Write, reporting a lost server session.
  template <class F>
  void Guarded(F&& Write);
  // The row's value as text, logged under aKind; false when there is none or not connected.
  bool ReadValue(std::u16string_view aKind, std::u16string_view aSectionName, std::u16string_view aElementName,
                 bool aSpecificUser, std::u16string& aValue);

  TKVRQuery* ConfigInsertQuery = nullptr;
  TKVRQuery* ConfigUpdateQuery = nullptr;
  TKVRQuery* ConfigReadQuery = nullptr;
  TKVRQuery* FindIDQ = nullptr;
  TKVRQuery* FLocalQ = nullptr;
};

class TfwSysIni : public TComponent, public TfwSettingsStore {
 public:
  // Raises when the database object is not connected.
  explicit TfwSysIni(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwSysIni"; }

  std::u16string ReadString(std::u16string_view Section, std::u16string_view Ident, std::u16string_view Default,
                            bool aSpecificUser) override;
  void WriteString(std::u16string_view Section, std::u16string_view Ident, std::u16string_view Value,
                   bool aSpecificUser) override;
  int32_t ReadInteger(std::u16string_view Section, std::u16string_view Ident, int32_t Default,
                      bool aSpecificUser) override;
  void WriteInteger(std::u16string_view Section, std::u16string_view Ident, int32_t Value,
                    bool aSpecificUser) override;
  bool ReadBool(std::u16string_view Section, std::u16string_view Ident, bool Default, bool aSpecificUser) override;
  void WriteBool(std::u16string_view Section, std::u16string_view Ident, bool Value, bool aSpecificUser) override;
  // Floats as text under the program's format settings; a stored text that is no number raises
  // EConvertError.
  double ReadFloat(std::u16string_view Section, std::u16string_view Ident, double Default, bool aSpecificUser);
  void WriteFloat(std::u16string_view Section, std::u16string_view Ident, double Value, bool aSpecificUser);
  // Dates and date-times in the engine's SQL text forms (yyyy-mm-dd, and 24-hour time after a blank).
  double ReadDate(std::u16string_view Section, std::u16string_view Ident, double Default, bool aSpecificUser);
  void WriteDate(std::u16string_view Section, std::u16string_view Ident, double Value, bool aSpecificUser);
  double ReadDateTime(std::u16string_view Section, std::u16string_view Ident, double Default, bool aSpecificUser);
  void WriteDateTime(std::u16string_view Section, std::u16string_view Ident, double Value, bool aSpecificUser);
  std::unique_ptr<TStream> ReadCLOB(std::u16string_view Section, std::u16string_view Ident,
                                    std::unique_ptr<TStream> Default, bool aSpecificUser);
  void WriteCLOB(std::u16string_view Section, std::u16string_view Ident, TStream& Value, bool aSpecificUser);
  // The Image of the data database's Images row named Section + Ident, as a new memory stream (the
  // caller owns it); Default when there is no such row or its Image is empty.
  std::unique_ptr<TStream> ReadMemoryStream(std::u16string_view Section, std::u16string_view Ident,
                                            std::unique_ptr<TStream> Default);
  // The stream's bytes as that row's Image; the row is made when missing.
  void WriteMemoryStream(std::u16string_view Section, std::u16string_view Ident, TStream& Value);
  bool SectionExists(std::u16string_view Section, bool aSpecificUser);
  bool ElementExists(std::u16string_view Section, std::u16string_view Ident, bool aSpecificUser);
  void EraseSection(std::u16string_view Section, bool aSpecificUser);
  // Removes the current user's row of that key.
  void DeleteKey(std::u16string_view Section, std::u16string_view Ident);
};

// The system database and the settings store, made on first use after a connect; each raises while
// the database object is not connected.
TfwSystemDB* SystemDB();
TfwSysIni* SysIni();
// Frees both (the database object's Disconnect calls it); the next use makes them again.
void FreeSystemDBObjects();

}  // namespace kvr
