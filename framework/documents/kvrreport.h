// A stored report: a Resources row's name, SQL (SQLStr) and template (ObjectProperties, the report
// engine's XML), run over the report's own query through its one data link "frDB" to the shared
// preview, the printer, a PDF or an XLSX file, and a template changed in the designer written back.
// GUI thread, except a report made on a worker thread with SetConnection: that one is its own, asks
// nothing, shows nothing and reads and logs only through the connection it was given.
#pragma once

#include "platform/component/cmpcomponent.h"
#include "platform/ui/report/report.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TDataSet;
class TfwQuery;
class TfwReportPreview;
class TKVRQuery;

enum TfwReportType : uint8_t { rtUnknown, rtReport, rtPDF, rtXL };
enum TReportOutputType : uint8_t { rotPreview, rotPrint, rotPDF };

// ---- Texts ----
inline constexpr char16_t fwPDFFailure[] = u"-some failure in PDF generation-";
inline constexpr char16_t fwExcelFailure[] = u"-some failure in Excel File generation-";
inline constexpr char16_t fwReportNoData[] = u"Report does not seem to contain any database data, continue?";
inline constexpr char16_t fwReportNoTemplate[] =
    u"Report does not have a template, it may be a new report. Do you want to continue to the report designer?";
inline constexpr char16_t fwReportNameBlank[] =
    u"Call made to Resources system table without passing a \"ReportName\" ERR: uReports 806. Please inform your "
    u"administrator";
// "%s": the name / "%d": the identity.
inline constexpr char16_t fwReportNotFound[] =
    u"Report with the name: \"%s\" not found please add it to the \"Resources\" table";
inline constexpr char16_t fwReportIDNotFound[] = u"Resources ID \"%d\" not found";
inline constexpr char16_t fwReportSaveAsRefused[] =
    u"The Report template is saved within the database, \"Save As\" functionality is not allowed. If you wish to "
    u"Save the Report Template to a file outside the database, open the Resourcesdata-record for this Report, view "
    u"its \"ObjectProperties\" and save them.";
inline constexpr char16_t fwReportTemplateChanged[] = u"Resource Template Changed";

// The connection a report made off the GUI thread runs over: an open engine database and session of
// that thread's own, and the user the rows it writes are logged for.
struct TfwReportConnection {
  std::u16string DatabaseName;
  std::u16string SessionName;
  int32_t AuthorID = 0;
  std::u16string AuthorName;
  // Where default file names go (the reports list's ReportPath, read on the GUI thread beforehand).
  std::u16string ReportPath;
  // Whether runs count as the user's activities (the database object's LogApplicationActivities).
  bool LogActivities = false;
  // The user's level: loading by name or identity finds only resources at or below it.
  int32_t SecurityLevel = 0;
};

class TfwReport : public TComponent, public TReport {
 public:
  // ReportType rtReport; frDB is the report's one data set.
  explicit TfwReport(TComponent* aOwner);
  ~TfwReport() override;
  std::u16string ClassName() const override { return u"TfwReport"; }

  // ---- Loading ----
  int32_t ReportID() const { return FReportID; }
  // Loads the visible resource of that identity (name, SQL, template, level; frDB unbound); raises
  // "Resources ID \"<id>\" not found". A template that does not read raises and changes nothing.
  void SetReportID(int32_t Value);
  const std::u16string& ReportName() const { return FReportName; }
  // "" and "Cancel" change nothing; blanks raise fwReportNameBlank; an unknown name raises
  // fwReportNotFound. Otherwise loads the resource of that exact name.
  void SetReportName(const std::u16string& Value);
  // rtReport / rtPDF: the engine's current template text (designer changes included); else the
  // stored text.
  std::u16string ObjectProperties();
  // An empty value for rtReport / rtPDF shows the "not yet assigned" message and changes nothing;
  // otherwise the text is kept and, for rtReport / rtPDF, loaded into the engine (EReportError when it
  // does not read).
  void SetObjectProperties(const std::u16string& Value);
  const std::u16string& FR3FileName() const { return FFR3FileName; }
  // Loads the template from the file (EFOpenError when it cannot be read).
  void SetFR3FileName(const std::u16string& Value);

  // ---- Run context ----
  std::u16string LinkTable;
  TfwReportType ReportType = rtReport;
  int32_t SecurityLevel = 0;
  std::u16string SQLStr;
  // Below 1: none.
  int32_t VariableID = 0;
  // The file of the last or current PDF / XLSX output.
  std::u16string SaveFileName;
  // The report's one data link.
  TReportDBDataSet frDB{u"frDB"};

  // The preview the report shows in; not owned (the list's shared one).
  TfwReportPreview* Preview() const { return FPreview; }
  void SetPreview(TfwReportPreview* Value);

  // Off the GUI thread: the report runs and logs only over this connection and never asks or shows
  // anything. Set before the first run.
  void SetConnection(const TfwReportConnection& Value);
  bool HasOwnConnection() const { return FConnection != nullptr; }

  // ---- Running ----
  // SQL from aSQLStr with Args put into its placeholders ("%s" / "%d" in order; the values go in as
  // they are, so callers pass only their own texts), template from aXMLDefinition (the designer when
  // empty). Raises without a preview; a template or run that fails is told in a timed message.
  void Execute(const std::u16string& aSQLStr, const std::vector<std::u16string>& Args,
               const std::u16string& aXMLDefinition, TReportOutputType aReportOutputType);
  // The same with the template read from aFR3FileName (the designer when empty).
  void Execute(const std::u16string& aSQLStr, const std::u16string& aFR3FileName,
               const std::vector<std::u16string>& Args, TReportOutputType aReportOutputType);
  // The stored SQLStr with Args put in (SQLStr stays); raises for a blank SQLStr.
  void Execute(const std::vector<std::u16string>& Args, TReportOutputType aReportOutputType);
  // The stored SQLStr as RefreshData fetches it; raises for a blank SQLStr.
  void Execute(TReportOutputType aReportOutputType);
  // Over a data set the caller opened and keeps alive during the run.
  void Execute(TDataSet& aDataset, TReportOutputType aReportOutputType);
  // Writes a PDF of the stored SQL's data to aPDFFileName, or to the default name when empty (every
  // missing folder level made). Answers the file written, or fwPDFFailure (no file left behind).
  std::u16string ExecutePDF(const std::u16string& aPDFFileName, bool aShowAfterCreation);
  void ExecutePDF(const std::vector<std::u16string>& Args, const std::u16string& aPDFFileName,
                  bool aShowAfterCreation);
  // As ExecutePDF for an XLSX workbook; fwExcelFailure on failure.
  std::u16string ExecuteExcel(const std::u16string& aXLFileName);
  // Export the prepared report; a failure removes the partial file, shows the failure text (on the GUI
  // thread) and answers false.
  bool GeneratePDF(const std::u16string& aFileName);
  bool GenerateXLFile(const std::u16string& aFileName);
  // Fetches SQLStr's data for the run context and binds it to frDB.
  void RefreshData();
  // Writes the template back to the Resources row (true); identity 0 shows fwReportSaveAsRefused,
  // a blank template a message, both false; a negative identity false.
  bool Save(bool aSaveAs);
  // The common last step of the runs: edit history "RunReport <name>", the empty-data question, the
  // aatReports activity, the no-template question, then the output. False when the run stopped or an
  // export failed. Off the GUI thread the data question is taken as Yes, the designer one as No, and
  // a preview or a printout raises.
  bool RunReport(TReportOutputType aReportOutputType);
  // The report's own query (made on first use); raises "... (ERR: uReports 702)" while not connected.
  TKVRQuery* ReportQuery();

  // The default file of the run context: ReportPath + "PDFs/" (or "XLs/") + [LinkTable + "/" +
  // yyyy-mm + "/"] + the base name, made unique; "" (with a message) when a folder cannot be made.
  std::u16string DefaultFileName(bool aPDF);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // Loading over the report's own connection: the Resources row of that identity (aID > 0) or exact
  // name; false when there is none the user may see.
  bool LoadOwnResource(int32_t aID, const std::u16string& aName);
  void LoadResource(int32_t aID, const std::u16string& aName, const std::u16string& aSQL,
                    const std::u16string& aTemplate, int32_t aLevel);
  void LogHistory(std::u16string_view aChangeType, int32_t aStatusID);
  // Off the GUI thread nothing is asked: the answer is aOffThreadAnswer.
  bool Ask(const std::u16string& aQuestion, bool aOffThreadAnswer);
  bool OffGuiThread() const;
  TfwReportPreview* ListPreview() const;
  void Tell(const std::u16string& aText);
  std::u16string FormatArgs(const std::u16string& aSQL, const std::vector<std::u16string>& Args) const;
  void OpenDesigner();
  void BindDataSet(TDataSet* aDataset);

  std::unique_ptr<TKVRQuery> FQ;
  int32_t FReportID = 0;
  std::u16string FReportName;
  std::unique_ptr<TReportPdfExport> PDFExport;
  std::unique_ptr<TReportXlsxExport> XLSXExport;
  std::u16string FFR3FileName;
  std::u16string FObjectProperties;
  TfwReportPreview* FPreview = nullptr;
  std::unique_ptr<TfwReportConnection> FConnection;
  // A template was loaded or designed: the engine's text is the template, even an empty layout.
  bool FHasTemplate = false;
};

}  // namespace kvr
