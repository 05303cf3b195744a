// The runners of the resource component kinds that TfwResource::Execute falls back on when no branch is
// registered for the name: grids, exports (CSV, PDF, XLSX and their e-mails), reports, data viewers, the
// kanban and work-surface panels (made by class name), the rapid-entry grid and script actions. The
// report objects live in the document layer, which fills TfwResourceReportHooks. GUI thread only.
#pragma once

#include "framework/shell/fwresources.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kvr {

class TDataSet;
class TfwPageControl;

inline constexpr char16_t fwKanbanPanelClass[] = u"TfwKanbanPanel";
inline constexpr char16_t fwBOWorkSurfaceFormClass[] = u"TfwBOWorkSurfaceForm";
inline constexpr char16_t fwBOCalendarWorkSurfaceFormClass[] = u"TfwBOCalendarWorkSurfaceForm";

inline constexpr std::u16string_view SfwNoFileName = u"No file-name returned, cancelling";
inline constexpr std::u16string_view SfwOpenFileNow = u"Open \"%s\" Now?";
inline constexpr std::u16string_view SfwNoPDFDesign =
    u"No Report has been designed to use generate a PDF.\rPlease ask your developer to design a report for this "
    u"Quorra Resource.";
inline constexpr std::u16string_view SfwNoExcelDesign =
    u"No Report has been designed to generate an Excel file.\rPlease ask your developer to design a report for "
    u"this Quorra Resource.";
inline constexpr std::u16string_view SfwPDFFailed = u"-some failure in PDF generation-";
inline constexpr std::u16string_view SfwExcelFailed = u"-some failure in Excel File generation-";
inline constexpr std::u16string_view SfwNoReportsLayer = u"Reports are not available in this program";
inline constexpr std::u16string_view SfwNoPanelClass = u"\"%s\" is not available in this program";

// The report of a resource, reached in the document layer. Each hook takes the report with the
// resource's identity; unset, the branches that need it say reports are not available.
struct TfwResourceReportHooks {
  // Runs the report over aSQL with the template XML aTemplate (a template-less one opens the designer).
  std::function<void(TfwResource& aResource, const std::u16string& aSQL, const std::u16string& aTemplate)> ShowReport;
  // Writes the report's PDF / XLSX to aFileName with the resource's VariableID and LinkTable; answers the
  // file written or the failure text.
  std::function<std::u16string(TfwResource& aResource, const std::u16string& aFileName)> SavePDF;
  std::function<std::u16string(TfwResource& aResource, const std::u16string& aFileName)> SaveExcel;
  // Gives the reports their place: the main window's page control, where the "Report Preview" page lives.
  std::function<void(TfwPageControl* aPageControl)> SetPageControl;
};
TfwResourceReportHooks& ResourceReportHooks();

// Queues an e-mail to be sent with aAttachment; unset, the e-mail branches write the file and say no
// e-mail could be queued.
using TfwCreateEmail = std::function<void(const std::u16string& aSubject, const std::u16string& aBody,
                                          const std::u16string& aAttachment)>;
TfwCreateEmail& CreateEmailSeam();

// What the kanban panel made by class name offers the runner.
class IfwResourceKanbanPanel {
 public:
  IfwResourceKanbanPanel() = default;
  IfwResourceKanbanPanel(const IfwResourceKanbanPanel&) = delete;
  IfwResourceKanbanPanel& operator=(const IfwResourceKanbanPanel&) = delete;
  virtual ~IfwResourceKanbanPanel() = default;
  virtual void SetResourceID(int32_t aID) = 0;
  virtual void SetRecordID(int32_t aID) = 0;
};

// What a work-surface window made by class name offers the runner.
class IfwResourceWorkSurface {
 public:
  IfwResourceWorkSurface() = default;
  IfwResourceWorkSurface(const IfwResourceWorkSurface&) = delete;
  IfwResourceWorkSurface& operator=(const IfwResourceWorkSurface&) = delete;
  virtual ~IfwResourceWorkSurface() = default;
  virtual void AddAllObjects() = 0;
  virtual void SetResourceID(int32_t aID) = 0;
  virtual void LoadDiagramItems() = 0;
  // The calendar surface's day; a plain surface ignores it.
  virtual void SetSelectedDate(double aDate) = 0;
};

// A plain window of the resource's runs, owned by it (and forgotten when freed): two thirds of the screen,
// centred on the desktop when aCentred.
TCustomForm* MakeResourceWindow(TfwResource& aResource, bool aCentred);
// Captions a run's own window "<identity>, <name>".
void CaptionResourceWindow(TfwResource& aResource, TCustomForm& aWindow);

// The built-in runner of component aComponent; empty for a name it does not run.
TfwResourceBranch BuiltInResourceBranch(std::u16string_view aComponent);

// aFileName with aExtension appended unless it already holds it (case counts).
std::u16string WithExtension(std::u16string_view aFileName, std::u16string_view aExtension);

}  // namespace kvr
