/*
 * Loads a report's SQL and template, fetches its data and sends the result to the preview, the
 * printer, a PDF or an XLSX file. The Execute methods differ in where SQL, arguments and template
 * come from; they bind a dataset to frDB and then call RunReport, unless the designer opens
 * instead. With FConnection set, a report uses queries of its own and takes preset answers to
 * questions; otherwise it relies on the framework's database object, and on dialogs when on the
 * main thread. ExecutePDF and ExecuteExcel change ReportType for one run, and SaveFileName carries
 * the target to the generators.
 */
#include "framework/documents/kvrreport.h"

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrquery.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/documents/kvrreportslist.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpdispatcher.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/os/osfile.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

#include <filesystem>
#include <span>
#include <system_error>

namespace kvr {

namespace {

constexpr std::u16string_view SReportNoPreview =
    u"No \"Preview window\" to show the report has been assigned, cannot display report";
constexpr std::u16string_view SReportNoSQL =
    u"No \"SQL Code\" to fetch data from the database, cannot display report. (ERR: uReports %d)";

// ReportType for the length of one PDF or XLSX run, restored however the run ends.
class TReportTypeKeeper {
 public:
  // The initialiser list saves the old type before the body overwrites it. The keeper holds a
  // reference, so it must not outlive the variable it was given.
  TReportTypeKeeper(TfwReportType& aType, TfwReportType aRunType) : FType(aType), FSaved(aType) { aType = aRunType; }
  ~TReportTypeKeeper() { FType = FSaved; }
  // A copy would restore the type a second time, possibly in the middle of a later run.
  TReportTypeKeeper(const TReportTypeKeeper&) = delete;
  TReportTypeKeeper& operator=(const TReportTypeKeeper&) = delete;

 private:
  TfwReportType& FType;
  TfwReportType FSaved;
};

bool ReportTextBlank(std::u16string_view aText) { return Trim(aText).empty(); }

// One folder level or file part made from a name that comes from the database: it stays inside the
// folder it is put in.
std::u16string ReportPathPart(std::u16string_view aName) {
  std::u16string Part(aName);
  // Separators turn into underscores, so a name cannot open a further level: "A/B" becomes "A_B"
  // and "../x" becomes ".._x". A zero character would end the path early for the system.
  for (char16_t& C : Part)
    if (C == u'/' || C == u'\\' || C == 0) C = u'_';
  // Once the separators are gone, only a part that is exactly "." or ".." can still point to
  // another folder.
  if (Part == u"." || Part == u"..") Part = u"_";
  return Part;
}

// The report name without folder or extension, as the preview's title shows it.
std::u16string ReportTitleOf(const std::u16string& aName) {
  std::u16string Title = FrameworkFunctions()->GetFileNameWithoutPath(aName);
  // Only the last extension goes: "Sales.2.fr3" becomes "Sales.2". A name whose only dot comes
  // first, such as ".fr3", stays whole, as cutting it would leave an empty title.
  const size_t Dot = Title.rfind(u'.');
  if (Dot != std::u16string::npos && Dot > 0) Title.resize(Dot);
  return Title;
}

// The error_code overload does not raise for a path that cannot be examined; such a file counts as
// not existing.
bool ReportFileExists(const std::u16string& aFileName) {
  std::error_code Error;
  return std::filesystem::exists(std::filesystem::path(Utf16ToUtf8(aFileName)), Error);
}

// Clean-up after an export that has already failed, so a failure to remove the file is ignored and
// does not hide the first one.
void RemoveReportFile(const std::u16string& aFileName) {
  std::error_code Error;
  std::filesystem::remove(std::filesystem::path(Utf16ToUtf8(aFileName)), Error);
}

}  // namespace

TfwReport::TfwReport(TComponent* aOwner) : TComponent(aOwner) { AddDataSet(frDB); }

TfwReport::~TfwReport() {
  // frDB lets go of its dataset before the members are destroyed, the report's own query among
  // them, so it does not point at a query that is already gone.
  frDB.SetDataSet(nullptr);
  ClearDataSets();
  // The preview hears of the end through the component's own free notification.
}

// ---- Loading ----

void TfwReport::SetReportID(int32_t Value) {
  // A report with a connection of its own reads the row itself; otherwise the framework's resource
  // lookup supplies it. Both ways end in LoadResource, and an id that is not found raises.
  if (FConnection) {
    if (!LoadOwnResource(Value, {})) throw Exception(FormatValues(fwReportIDNotFound, Value));
    return;
  }
  TfwResource* R = ResByID(Value);
  // The entry's id is compared as well, so an entry for another id counts as not found, as does
  // one without a name.
  if (R == nullptr || R->ID != Value || R->ResName.empty())
    throw Exception(FormatValues(fwReportIDNotFound, Value));
  LoadResource(R->ID, R->ResName, R->SQLStr, R->ObjectProperties, R->SecurityLevel);
}

void TfwReport::SetReportName(const std::u16string& Value) {
  // An empty name or "Cancel" leaves the loaded report as it is, without an error; a name made
  // only of blanks raises.
  if (Value.empty() || Value == u"Cancel") return;
  if (ReportTextBlank(Value)) throw Exception(fwReportNameBlank);
  if (FConnection) {
    if (!LoadOwnResource(0, Value)) throw Exception(FormatValues(fwReportNotFound, Value));
    return;
  }
  TfwResource* R = ResByName(Value);
  if (R == nullptr || R->ResName.empty()) throw Exception(FormatValues(fwReportNotFound, Value));
  LoadResource(R->ID, R->ResName, R->SQLStr, R->ObjectProperties, R->SecurityLevel);
}

bool TfwReport::LoadOwnResource(int32_t aID, const std::u16string& aName) {
  TKVRQuery Q(nullptr);
  Q.SetDatabaseName(FConnection->DatabaseName);
  Q.SetSessionName(FConnection->SessionName);
  // An id above 0 selects by id, anything else by name, where ORDER BY ID makes the lowest id win
  // among equal names. The security level is part of the condition, with NULL counting as 0: at
  // level 3, rows of level 0 to 3 are found, and a higher one looks the same as a missing report.
  Q.SetSQLText(aID > 0 ? std::u16string_view(u" SELECT ID, Name, SQLStr, ObjectProperties, SecurityLevel FROM Resources "
                                             u" WHERE ID = :Key AND COALESCE(SecurityLevel, 0) <= :Level ")
                       : std::u16string_view(u" SELECT ID, Name, SQLStr, ObjectProperties, SecurityLevel FROM Resources "
                                             u" WHERE Name = :Key AND COALESCE(SecurityLevel, 0) <= :Level ORDER BY ID "));
  if (aID > 0)
    Q.ParamByName(u"Key")->SetAsInteger(aID);
  else
    Q.ParamByName(u"Key")->SetAsString(aName);
  Q.ParamByName(u"Level")->SetAsInteger(FConnection->SecurityLevel);
  Q.Open();
  if (Q.IsEmpty()) return false;
  // The values are copied out before Close, because the fields belong to the open result.
  const int32_t ID = Q.Fields(0)->AsInteger();
  const std::u16string Name = Q.Fields(1)->AsString(), SQL = Q.Fields(2)->AsString(), Text = Q.Fields(3)->AsString();
  const int32_t Level = Q.Fields(4)->AsInteger();
  Q.Close();
  LoadResource(ID, Name, SQL, Text, Level);
  return true;
}

void TfwReport::LoadResource(int32_t aID, const std::u16string& aName, const std::u16string& aSQL,
                             const std::u16string& aTemplate, int32_t aLevel) {
  // The template first: one that does not read raises before anything of the report changed.
  SetObjectProperties(aTemplate);
  FReportName = aName;
  SQLStr = aSQL;
  SecurityLevel = aLevel;
  // The resource's name replaces the one inside the template. The change is made on a copy that is
  // then set back, and only where a template of the report's own kind was read.
  if (FHasTemplate && !ForeignTemplate() && (ReportType == rtReport || ReportType == rtPDF)) {
    TReportTemplate Named = Template();
    Named.Name = aName;
    SetTemplate(std::move(Named));
  }
  FReportID = aID;
  // Data of the previously loaded report is detached, so that its rows are not shown under the new
  // template.
  BindDataSet(nullptr);
}

// For the report and PDF types the text is written anew from the live template, so changes made
// since loading are included, and the stored copy is refreshed on the way. Other types answer the
// text as it was last stored.
std::u16string TfwReport::ObjectProperties() {
  if ((ReportType == rtReport || ReportType == rtPDF) && (FHasTemplate || !Template().Bands.empty()))
    FObjectProperties = SaveToString();
  return FObjectProperties;
}

void TfwReport::SetObjectProperties(const std::u16string& Value) {
  const bool Live = ReportType == rtReport || ReportType == rtPDF;
  // An empty text is refused with a message and the present template stays. For types without a
  // live template an empty text is simply stored.
  if (Value.empty() && Live) {
    Tell(u"No \"ObjectProperties\" report template has yet been assigned to this report, it will not display "
         u"correctly.");
    return;
  }
  if (Live) {
    // Reading comes first: a text that raises here leaves FHasTemplate and the stored text as they
    // were.
    LoadFromString(Value);
    FHasTemplate = true;
  }
  FObjectProperties = Value;
}

void TfwReport::SetFR3FileName(const std::u16string& Value) {
  LoadFromFile(Value);
  FHasTemplate = true;
  FFR3FileName = Value;
}

// ---- Context ----

void TfwReport::SetPreview(TfwReportPreview* Value) {
  if (FPreview == Value) return;
  // The old preview is told to forget this report before the pointer changes, as nothing would
  // refer to that registration afterwards.
  if (FPreview != nullptr) FPreview->RemoveFreeNotification(this);
  FPreview = Value;
  if (FPreview != nullptr) FPreview->FreeNotification(this);
}

void TfwReport::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // The preview is not owned. Clearing the pointer when it is destroyed lets a later run see that
  // none is set and look for the one of the reports list.
  if (Operation == opRemove && AComponent == FPreview) FPreview = nullptr;
}

void TfwReport::SetConnection(const TfwReportConnection& Value) {
  // The kept query belongs to the previous connection, or to the framework; dropping it makes
  // ReportQuery build one for the new connection.
  FQ.reset();
  FConnection = std::make_unique<TfwReportConnection>(Value);
}

// A connection of its own is enough: such a report shows no dialogs even when it happens to run on
// the main thread.
bool TfwReport::OffGuiThread() const { return FConnection != nullptr || !MainThread().IsMainThread(); }

TfwReportPreview* TfwReport::ListPreview() const {
  return ReportsListAssigned() ? ReportsList().ReportPreview() : nullptr;
}

// aOffThreadAnswer stands in for the user where no dialog may appear. RunReport passes true for
// empty data, so the output is still made, and false for a missing template, so no designer is
// called for.
bool TfwReport::Ask(const std::u16string& aQuestion, bool aOffThreadAnswer) {
  if (OffGuiThread()) {
    DebugTrace(u"Report \"%s\": not asked \"%s\"", FReportName, aQuestion);
    return aOffThreadAnswer;
  }
  return MessageDlg(aQuestion, mtConfirmation, TMsgDlgButtons{mbYes, mbNo}) == mrYes;
}

void TfwReport::Tell(const std::u16string& aText) {
  if (OffGuiThread())
    DebugTrace(u"Report \"%s\": %s", FReportName, aText);
  else
    ShowMessage(aText);
}

std::u16string TfwReport::FormatArgs(const std::u16string& aSQL, const std::vector<std::u16string>& Args) const {
  // The views only point into the strings of Args, which live until the formatted text has been
  // returned.
  std::vector<std::u16string_view> Views(Args.begin(), Args.end());
  return FormatValueList(aSQL, std::span<const std::u16string_view>(Views.data(), Views.size()));
}

void TfwReport::BindDataSet(TDataSet* aDataset) {
  // Detaching first makes sure that even the same dataset is attached afresh, as happens when the
  // report's own query is reopened with other SQL.
  frDB.SetDataSet(nullptr);
  frDB.SetDataSet(aDataset);
}

void TfwReport::OpenDesigner() {
  if (OffGuiThread()) return;
  ReportsList().DesignReport(*this);
}

void TfwReport::LogHistory(std::u16string_view aChangeType, int32_t aStatusID) {
  if (!FConnection) {
    DBObject()->LogEditHistory(u"Resources", aChangeType, aStatusID, FReportID);
    return;
  }
  // With a connection of its own, a report that has no id writes no history, and a failed write is
  // only traced, so that logging does not stop the run.
  if (FReportID <= 0) return;
  try {
    auto Q = std::make_unique<TKVRQuery>(nullptr);
    Q->SetDatabaseName(FConnection->DatabaseName);
    Q->SetSessionName(FConnection->SessionName);
    InsertEditHistoryRow(*Q, FConnection->AuthorID, u"Resources", aChangeType, aStatusID, FReportID);
  } catch (const std::exception& E) {
    DebugTrace(u"Problem with Log Edit History. \"%s\"", fwErrorText(E));
  }
}

// ---- Data ----

TKVRQuery* TfwReport::ReportQuery() {
  // Made once and kept until SetConnection drops it. The class chosen here also decides how the
  // query is opened: OpenReportQuery tells a TfwQuery from a plain TKVRQuery by its type.
  if (FQ) return FQ.get();
  if (FConnection) {
    FQ = std::make_unique<TKVRQuery>(nullptr);
    FQ->SetDatabaseName(FConnection->DatabaseName);
    FQ->SetSessionName(FConnection->SessionName);
  } else {
    if (!DBObject()->Connected())
      throw Exception(u"Database is not connected, cannot create Report Dataset object. (ERR: uReports 702)");
    FQ = std::make_unique<TfwQuery>(nullptr);
  }
  return FQ.get();
}

namespace {

// Opens aSQL on the report's query: the framework's refresh on the GUI thread (tokens filled, open
// errors shown there), a plain open over a connection of the report's own (errors raised).
void OpenReportQuery(TKVRQuery& Q, const std::u16string& aSQL) {
  if (auto* FwQ = dynamic_cast<TfwQuery*>(&Q)) {
    FwQ->RefreshData(aSQL);
    return;
  }
  Q.Close();
  Q.UnPrepare();
  Q.SetSQLText(aSQL);
  Q.Open();
}

}  // namespace

void TfwReport::RefreshData() {
  TKVRQuery* Q = ReportQuery();
  // Unbound while the query closes and reopens, so that the report does not look at a dataset in
  // between; it is bound again only after opening.
  BindDataSet(nullptr);
  // Without a record id the SQL runs as it stands. With one and a link table, ReplaceBOText gets
  // both; with an id alone it fills the placeholder, so "WHERE ID = %d" with 42 becomes "WHERE ID
  // = 42".
  if (VariableID < 1)
    OpenReportQuery(*Q, SQLStr);
  else if (!LinkTable.empty())
    OpenReportQuery(*Q, TfwQuery::ReplaceBOText(SQLStr, VariableID, LinkTable));
  else
    OpenReportQuery(*Q, FormatValues(SQLStr, VariableID));
  BindDataSet(Q);
}

// ---- Running ----

void TfwReport::Execute(const std::u16string& aSQLStr, const std::vector<std::u16string>& Args,
                        const std::u16string& aXMLDefinition, TReportOutputType aReportOutputType) {
  // Required here for every kind of output, and tested before SQLStr is changed.
  if (FPreview == nullptr) throw Exception(std::u16string(SReportNoPreview));
  SQLStr = FormatArgs(aSQLStr, Args);
  RefreshData();
  if (aReportOutputType == rotPreview) FPreview->SetReportTitle(ReportTitleOf(FReportName));
  if (!OffGuiThread()) Application().SetHint(u"Previewing record: " + FReportName);
  if (FReportName.empty() || aXMLDefinition.empty()) {
    OpenDesigner();
    return;
  }
  // Failures of the template or of the run are traced and shown briefly but do not reach the
  // caller, whereas those of RefreshData above do.
  try {
    SetObjectProperties(aXMLDefinition);
    RunReport(aReportOutputType);
  } catch (const std::exception& E) {
    DebugTrace(u"Failed to find report %s, report-name may be incorrect. (ERR: uReports 488) %s", FReportName,
               fwErrorText(E));
    if (!OffGuiThread())
      ShowTimedMessageFmt(u"Failed to find report %s, report-name may be incorrect. (ERR: uReports 490)",
                          FReportName);
  }
}

void TfwReport::Execute(const std::u16string& aSQLStr, const std::u16string& aFR3FileName,
                        const std::vector<std::u16string>& Args, TReportOutputType aReportOutputType) {
  SQLStr = FormatArgs(aSQLStr, Args);
  if (FPreview != nullptr) FPreview->SetReportTitle(ReportTitleOf(FReportName));
  if (!OffGuiThread()) Application().SetHint(u"Previewing report: " + FReportName);
  if (aFR3FileName.empty()) {
    OpenDesigner();
    return;
  }
  try {
    // The template file is read before the data, so a file that cannot be loaded ends the run
    // without a query. Both steps lie inside the try, so their failures are reported here and not
    // raised.
    SetFR3FileName(aFR3FileName);
    RefreshData();
    RunReport(aReportOutputType);
  } catch (const std::exception& E) {
    const std::u16string Text =
        FormatValues(u"Failed to find report-file \"%s\", name may be incorrect", aFR3FileName);
    DebugTrace(u"%s %s", Text, fwErrorText(E));
    if (!OffGuiThread()) ShowTimedMessage(Text);
  }
}

void TfwReport::Execute(const std::vector<std::u16string>& Args, TReportOutputType aReportOutputType) {
  if (ReportTextBlank(SQLStr)) throw Exception(FormatValues(SReportNoSQL, 230));
  TKVRQuery* Q = ReportQuery();
  BindDataSet(nullptr);
  // The arguments go into a formatted copy. SQLStr keeps its placeholders and can be run again
  // with other values, and VariableID is not filled in on this path.
  OpenReportQuery(*Q, FormatArgs(SQLStr, Args));
  BindDataSet(Q);
  RunReport(aReportOutputType);
}

void TfwReport::Execute(TReportOutputType aReportOutputType) {
  if (ReportTextBlank(SQLStr)) throw Exception(FormatValues(SReportNoSQL, 230));
  RefreshData();
  RunReport(aReportOutputType);
}

void TfwReport::Execute(TDataSet& aDataset, TReportOutputType aReportOutputType) {
  // The caller's dataset is used as it is, without being opened here. It stays bound after the
  // return, until another binding or the destructor releases it.
  BindDataSet(&aDataset);
  RunReport(aReportOutputType);
}

std::u16string TfwReport::ExecutePDF(const std::u16string& aPDFFileName, bool aShowAfterCreation) {
  if (aShowAfterCreation && FPreview == nullptr)
    throw Exception(std::u16string(SReportNoPreview) + u". (ERR: uReports 532)");
  if (ReportTextBlank(SQLStr)) throw Exception(FormatValues(SReportNoSQL, 534));
  // While the type is rtPDF, RunReport writes the file for both outputs used below: rotPrint makes
  // the file alone, rotPreview shows the report as well.
  TReportTypeKeeper Keeper(ReportType, rtPDF);
  SaveFileName = aPDFFileName.empty() ? DefaultFileName(true) : aPDFFileName;
  // An empty name means that DefaultFileName could not provide a folder and has already told the
  // user.
  if (SaveFileName.empty()) return fwPDFFailure;
  RefreshData();
  if (!RunReport(aShowAfterCreation ? rotPreview : rotPrint)) return fwPDFFailure;
  if (!OffGuiThread()) ShowTimedMessageFmt(u"PDF Created and saved: \"%s\"", SaveFileName);
  // The field is returned and not the argument, since the name may have been chosen here or in
  // GeneratePDF.
  return SaveFileName;
}

void TfwReport::ExecutePDF(const std::vector<std::u16string>& Args, const std::u16string& aPDFFileName,
                           bool aShowAfterCreation) {
  if (aShowAfterCreation && FPreview == nullptr) {
    // Unlike the overload above, this one falls back on the preview of the reports list before it
    // gives up.
    SetPreview(ListPreview());
    if (FPreview == nullptr) throw Exception(std::u16string(SReportNoPreview) + u". (ERR: uReports 228)");
  }
  if (ReportTextBlank(SQLStr)) throw Exception(FormatValues(SReportNoSQL, 230));
  TReportTypeKeeper Keeper(ReportType, rtPDF);
  SaveFileName = aPDFFileName.empty() ? DefaultFileName(true) : aPDFFileName;
  if (SaveFileName.empty()) return;
  TKVRQuery* Q = ReportQuery();
  BindDataSet(nullptr);
  OpenReportQuery(*Q, FormatArgs(SQLStr, Args));
  BindDataSet(Q);
  RunReport(aShowAfterCreation ? rotPreview : rotPrint);
}

std::u16string TfwReport::ExecuteExcel(const std::u16string& aXLFileName) {
  if (ReportTextBlank(SQLStr)) throw Exception(FormatValues(SReportNoSQL, 534));
  // With rtXL set, ObjectProperties answers the stored template text and does not write it anew
  // from the live template.
  TReportTypeKeeper Keeper(ReportType, rtXL);
  SaveFileName = aXLFileName.empty() ? DefaultFileName(false) : aXLFileName;
  if (SaveFileName.empty()) return fwExcelFailure;
  RefreshData();
  if (!RunReport(rotPrint)) return fwExcelFailure;
  return SaveFileName;
}

bool TfwReport::RunReport(TReportOutputType aReportOutputType) {
  // Written before any question is asked, so a run that the user then declines is in the history
  // too.
  LogHistory(u"RunReport " + FReportName, VariableID);
  TDataSet* Data = frDB.DataSet();
  if (Data == nullptr || !Data->Active() || Data->IsEmpty()) {
    // Off the GUI thread the output was asked for and is made, empty as it is.
    if (!Ask(fwReportNoData, true)) return false;
  }
  if (FConnection) {
    // The activity count needs both the connection's consent and a stored report. The name is
    // counted without ".fr3", so "Sales.fr3" and "Sales" add up, and a failure is only traced.
    if (FConnection->LogActivities && FReportID > 0) {
      try {
        TKVRQuery Q(nullptr);
        Q.SetDatabaseName(FConnection->DatabaseName);
        Q.SetSessionName(FConnection->SessionName);
        CountActivity(Q, FConnection->AuthorID, aatReports, ReplaceAllStr(FReportName, u".fr3", u"", false),
                      LinkTable, VariableID, 1, fwDefaultActivityIcon);
      } catch (const std::exception& E) {
        DebugTrace(u"LogActivity: \"%s\"", fwErrorText(E));
      }
    }
  } else {
    DBObject()->LogActivity(aatReports, FReportName, LinkTable, VariableID, 1);
  }
  // The question comes up only when there is no template text. Agreeing opens the designer and
  // ends the run as successful without output; declining carries on without a template.
  if (ObjectProperties().empty() && Ask(fwReportNoTemplate, false)) {
    OpenDesigner();
    return true;
  }
  bool Result = true;
  switch (aReportOutputType) {
    case rotPreview: {
      if (OffGuiThread()) throw Exception(u"A report made off the GUI thread cannot be previewed");
      if (FPreview == nullptr) SetPreview(ListPreview());
      if (FPreview == nullptr) throw Exception(std::u16string(SReportNoPreview) + u". (ERR: uReports 228)");
      FPreview->SetReportTitle(FReportName);
      Application().SetHint(u"Previewing report: " + FReportName);
      // The pages are prepared before they are shown. A PDF or XLSX run with preview writes its
      // file only after that, and the result is then that of the file.
      PrepareReport();
      FPreview->ShowReport(*this);
      if (ReportsList().PageControl() != nullptr) ReportsList().ShowPreviewPage();
      if (ReportType == rtPDF) Result = GeneratePDF(SaveFileName);
      if (ReportType == rtXL) Result = GenerateXLFile(SaveFileName);
      break;
    }
    case rotPrint: {
      if (!FReportName.empty()) LogHistory(FReportName, -1);
      PrepareReport();
      // The report type takes precedence over the printer: only a report that is neither PDF nor
      // XLSX is really printed, and that needs the GUI thread.
      if (ReportType == rtPDF)
        Result = GeneratePDF(SaveFileName);
      else if (ReportType == rtXL)
        Result = GenerateXLFile(SaveFileName);
      else if (OffGuiThread())
        throw Exception(u"A report made off the GUI thread cannot be printed");
      else
        Print();
      break;
    }
    case rotPDF:
      break;
  }
  return Result;
}

bool TfwReport::GeneratePDF(const std::u16string& aFileName) {
  if (!PDFExport) PDFExport = std::make_unique<TReportPdfExport>();
  SaveFileName = ReportTextBlank(aFileName) ? DefaultFileName(true) : aFileName;
  bool Done = false;
  std::u16string Failure;
  // Noted before the export starts, so that cleaning up after a failure removes only a file this
  // run began and leaves an older one of the same name in place.
  const bool Existed = !SaveFileName.empty() && ReportFileExists(SaveFileName);
  if (!SaveFileName.empty()) {
    PDFExport->FileName = SaveFileName;
    PDFExport->Author = FConnection ? FConnection->AuthorName : DBObject()->AuthorName();
    try {
      Done = PDFExport->Export(*this);
    } catch (const std::exception& E) {
      // An exception and a plain false from the exporter end the same way: the user gets the
      // general message, and the exception's text goes only to the trace.
      Failure = fwErrorText(E);
    }
  }
  if (Done) return true;
  // Nothing half-written stays behind under the name the caller will look for.
  if (!SaveFileName.empty() && !Existed) RemoveReportFile(SaveFileName);
  if (!Failure.empty()) DebugTrace(u"PDF Generation failed: %s", Failure);
  Tell(FormatValues(u"Sorry, PDF Generation seems to have failed.\rPlease check whether the file-path the system has "
                    u"created exists: \r%s",
                    SaveFileName));
  return false;
}

// Follows the same course as GeneratePDF, including the rule that a file which was there before is
// not removed after a failure; the exporter is given no author.
bool TfwReport::GenerateXLFile(const std::u16string& aFileName) {
  if (!XLSXExport) XLSXExport = std::make_unique<TReportXlsxExport>();
  SaveFileName = ReportTextBlank(aFileName) ? DefaultFileName(false) : aFileName;
  bool Done = false;
  std::u16string Failure;
  const bool Existed = !SaveFileName.empty() && ReportFileExists(SaveFileName);
  if (!SaveFileName.empty()) {
    XLSXExport->FileName = SaveFileName;
    try {
      Done = XLSXExport->Export(*this);
    } catch (const std::exception& E) {
      Failure = fwErrorText(E);
    }
  }
  if (Done) return true;
  if (!SaveFileName.empty() && !Existed) RemoveReportFile(SaveFileName);
  if (!Failure.empty()) DebugTrace(u"XLS Generation failed: %s", Failure);
  Tell(FormatValues(u"Sorry, XLS Generation seems to have failed.\rPlease check whether the file-path the system has "
                    u"created exists: \r%s",
                    SaveFileName));
  return false;
}

std::u16string TfwReport::DefaultFileName(bool aPDF) {
  std::u16string Name = ReportPathPart(FReportName);
  for (char16_t& C : Name)
    if (C == u' ') C = u'_';
  std::u16string Path = FConnection ? FConnection->ReportPath : ReportsList().ReportPath();
  if (!Path.empty() && Path.back() != u'/') Path += u'/';
  // A report without a table still gets a folder of its own kind, so that runs never overwrite each
  // other in whatever the current folder is.
  std::u16string Folder = Path + (aPDF ? u"PDFs/" : u"XLs/");
  std::u16string Base;
  // With path "/r", report "Stock List" and id 7, a PDF without a table is "/r/PDFs/Stock_List_7".
  // For table "Orders" the folder is "/r/PDFs/Orders/", then the year and month, and the name
  // "Orders_Stock_List_7"; there an id below 1 is left out.
  if (LinkTable.empty()) {
    Base = Name + u"_" + IntToStr(VariableID);
  } else {
    Folder += ReportPathPart(LinkTable) + u"/" + FrameworkFunctions()->YearMonth() + u"/";
    Base = ReportPathPart(LinkTable) + u"_" + Name;
    if (VariableID >= 1) Base += u"_" + IntToStr(VariableID);
  }
  // An empty report path is refused before any folder is made, since the folder would otherwise be
  // relative to the current one. The empty result tells the callers that there is no file name.
  if (Path.empty() || !OSForceDirectories(Folder)) {
    if (!OffGuiThread()) Application().Beep();
    Tell(FormatValues(u"Unable to create folder / directory \"%s\", please create this folder manually and try again.",
                      Folder));
    return {};
  }
  return FrameworkFunctions()->EnsureFileNameUnique(Folder + Base, aPDF ? u".pdf" : u".xlsx");
}

// ---- Saving ----

bool TfwReport::Save(bool aSaveAs) {
  if (OffGuiThread()) return false;
  // Taken through the getter, so the text saved is that of the live template with its latest
  // changes.
  const std::u16string Text = ObjectProperties();
  if (ReportTextBlank(Text)) {
    ShowMessage(u"There is no \"Report Template\" XML data to save, exiting");
    return false;
  }
  // Id 0 is refused with a message, a negative id without one; only a report with a stored row can
  // be updated.
  if (FReportID == 0) {
    ShowMessage(fwReportSaveAsRefused);
    return false;
  }
  if (FReportID < 0) return false;
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  // Only the id passes through the formatter. The template travels as a parameter, so percent
  // signs and quotes in it cannot disturb the formatting or the SQL.
  Q->SetSQLText(FormatValues(u" UPDATE Resources SET ObjectProperties = :ObjectProperties  WHERE ID = %d ", FReportID));
  Q->ParamByName(u"ObjectProperties")->SetAsMemo(Text);
  try {
    Q->ExecSQL();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  FObjectProperties = Text;
  DBObject()->LogEditHistory(u"Resources", fwReportTemplateChanged, -1, FReportID);
  // The business objects' report actions and the resources cache read the new template.
  if (BusObjListExists() && BusObjList().DashboardsLoaded && BOListLoaders().PopulateResources) {
    BOListLoaders().PopulateResources(BusObjList());
  } else {
    TfwResource* R = ResByID(FReportID);
    if (R != nullptr && R->ID == FReportID) R->ObjectProperties = Text;
  }
  if (aSaveAs)
    DBObject()->SavePriorVersionToChangeLog(Text + u"<SQLStr>\r\n" + SQLStr + u"\r\n</SQLStr>\r\n", u"Resources",
                                            FReportID);
  return true;
}

}  // namespace kvr
