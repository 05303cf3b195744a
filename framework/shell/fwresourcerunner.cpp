/*
 * Runs a resource in the way its component name asks for. BuiltInResourceBranch turns the name
 * into a function taking the resource and an optional parent control; functions that show a
 * control return it, while those that write a file, queue an e-mail or run a script return
 * nullptr. Windows and panels are made on first use, kept in fields of the resource and reused by
 * later runs. Reports, e-mail and some panels are supplied through hooks or classes found by name,
 * so their presence is tested before use.
 */
#include "framework/shell/fwresourcerunner.h"

#include "framework/controls/fwcursorkeeper.h"
#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwdataviewerseam.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwbatchentryforms.h"
#include "framework/forms/fwgridforms.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwscriptdm.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/script/screngine.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <cmath>
#include <memory>
#include <string>

namespace kvr {

namespace {

// Unset until another layer assigns them through the accessors below, so the branches test a hook
// before calling it.
TfwResourceReportHooks GResourceReportHooks;
TfwCreateEmail GCreateEmail;

// Places a window of the runs: inside aParent borderless and client-aligned, else on its own.
void PlaceResourceWindow(TCustomForm& aWindow, TWinControl* aParent) {
  // A kept window can run embedded one time and on its own the next, so both branches set parent,
  // alignment and border in full.
  if (aParent != nullptr) {
    aWindow.SetBorderStyle(bsNone);
    aWindow.SetParent(aParent);
    aWindow.SetAlign(alClient);
  } else {
    aWindow.SetParent(nullptr);
    aWindow.SetAlign(alNone);
    aWindow.SetBorderStyle(bsSizeable);
  }
}

// After a file was written: asks whether to open it and hands it to the desktop's opener on Yes.
void OfferToOpen(const std::u16string& aFileName) {
  if (!GlobalDialogs()->SimpleCheck(FormatValues(SfwOpenFileNow, aFileName))) return;
  std::u16string Error;
  // A failure to open is only reported; the written file stays where it is.
  if (!OSShellOpen(aFileName, Error)) ShowTimedMessage(Error);
}

// The save dialog's file with aExtension; empty (after saying so) when the user gave none.
std::u16string AskExportFileName(std::u16string_view aDefaultExt, std::u16string_view aFilter,
                                 std::u16string_view aExtension) {
  // Trimming makes a name of nothing but spaces count as no name.
  const std::u16string Chosen =
      std::u16string(Trim(GlobalDialogs()->GetSaveFileName(std::u16string(aDefaultExt), u"", std::u16string(aFilter))));
  if (Chosen.empty()) {
    ShowTimedMessage(SfwNoFileName);
    return {};
  }
  return WithExtension(Chosen, aExtension);
}

// Writes the rows of the filled SQL to a CSV file the user names; the file, or empty when none was written.
std::u16string WriteCSV(TfwResource& R) {
  // Asked before the SQL runs, so a user who backs out causes no query.
  const std::u16string FileName = AskExportFileName(u".csv", u"CSV|*.csv", u".csv");
  if (FileName.empty()) return {};
  const std::u16string SQL = R.SQLStrWithIDOrDates();
  TfwQuery* Q = ExecQ();
  bool Written = false;
  try {
    Q->RefreshData(SQL);
    Written = Q->SaveToCSVFile(FileName, true);
  } catch (...) {
    // The query is closed on the failing path as well, and the error then goes on to the caller.
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  return Written ? FileName : std::u16string();
}

TWinControl* SaveCSV(TfwResource& R, TWinControl*) {
  const std::u16string FileName = WriteCSV(R);
  if (!FileName.empty()) OfferToOpen(FileName);
  return nullptr;
}

TWinControl* ShowReport(TfwResource& R, TWinControl*) {
  if (!ResourceReportHooks().ShowReport) {
    ShowMessage(std::u16string(SfwNoReportsLayer));
    return nullptr;
  }
  ResourceReportHooks().ShowReport(R, R.SQLStrWithIDOrDates(), R.ObjectProperties);
  return nullptr;
}

// Whether a resource's object properties hold a report design: an XML text, or a template of the
// report engine, whose marker element carries no "xml".
bool HoldsReportDesign(std::u16string_view aText) {
  return aText.find(u"xml") != std::u16string_view::npos || aText.find(u"<KvrReport") != std::u16string_view::npos;
}

// The report export of Save PDF / Save Excel: the file written, or empty after the failure was shown.
std::u16string WriteReportFile(TfwResource& R, bool aPDF) {
  auto& Hook = aPDF ? ResourceReportHooks().SavePDF : ResourceReportHooks().SaveExcel;
  if (!Hook) {
    ShowMessage(std::u16string(SfwNoReportsLayer));
    return {};
  }
  // A missing design does not end the export: the user is told, the report is shown, and the
  // function goes on to ask for the file name.
  if (!HoldsReportDesign(R.ObjectProperties)) {
    ShowMessage(std::u16string(aPDF ? SfwNoPDFDesign : SfwNoExcelDesign));
    ShowReport(R, nullptr);
  }
  const std::u16string FileName = aPDF ? AskExportFileName(u".PDF", u"PDF|*.pdf", u".pdf")
                                       : AskExportFileName(u".xlsx", u"xlsx|*.xlsx", u".xlsx");
  if (FileName.empty()) return {};
  const std::u16string Result = Hook(R, FileName);
  // The hook answers with a file name or a failure text. That text and an empty answer both have
  // to be caught here, before the result is taken for a file.
  if (Result == (aPDF ? SfwPDFFailed : SfwExcelFailed) || Result.empty()) {
    ShowTimedMessage(Result.empty() ? std::u16string(aPDF ? SfwPDFFailed : SfwExcelFailed) : Result);
    return {};
  }
  return Result;
}

TWinControl* SaveReportFile(TfwResource& R, bool aPDF) {
  const std::u16string FileName = WriteReportFile(R, aPDF);
  if (!FileName.empty()) OfferToOpen(FileName);
  return nullptr;
}

// Hands a written export to the e-mail queue.
void QueueEmail(TfwResource& R, const std::u16string& aFileName) {
  // An empty name means that nothing was written, for instance because the user gave no file name.
  if (aFileName.empty()) return;
  if (!CreateEmailSeam()) {
    ShowTimedMessage(u"No e-mail service in this program; the file is kept as " + aFileName);
    return;
  }
  CreateEmailSeam()(R.ResName, R.Description, aFileName);
}

// Reuses the resource's grid window and makes one only when GridForm is null or of another class.
// The SQL is set again on each run, so a reused window does not keep the previous ID or dates.
TWinControl* ShowGridBranch(TfwResource& R, TWinControl* aParent) {
  TCursorKeeper Busy(crHourGlass);
  ShowTimedMessage(u"Loading grid ...");
  auto* Form = dynamic_cast<TfwListGridForm*>(R.GridForm);
  if (Form == nullptr) {
    Form = Make<TfwListGridForm>(&R, u"DataGrid" + FrameworkFunctions()->RemoveSpacesCommasStops(R.ResName));
    Form->RefreshOnOpen = true;
    Form->SetWidth(Screen().Width() * 2 / 3);
    Form->SetHeight(Screen().Height() * 2 / 3);
    // Has the resource notified when the window is destroyed, the usual way for a component to
    // learn that a pointer it keeps, here GridForm, is no longer valid.
    Form->FreeNotification(&R);
    R.GridForm = Form;
  }
  Form->Grid->SetSaveID(R.ID);
  const std::u16string SQL = R.SQLStrWithIDOrDates();
  if (TfwQuery* Q = Form->Grid->Q()) Q->StoredSQLStr = SQL;
  Form->SetSQLStr(SQL);
  Form->Grid->LoadSettings();
  if (!R.TargetTable.empty()) Form->Grid->SetTableName(R.TargetTable);
  PlaceResourceWindow(*Form, aParent);
  // An embedded window is borderless and has no title bar to show a caption.
  if (aParent == nullptr) CaptionResourceWindow(R, *Form);
  Form->BringToFront();
  Form->Show();
  return Form;
}

TWinControl* ShowRapidEntryGrid(TfwResource& R, TWinControl* aParent) {
  TCursorKeeper Busy(crHourGlass);
  ShowTimedMessage(u"Loading rapid entry grid ...");
  if (R.RapidEntryGridForm == nullptr) {
    // The grid gets the resource's ID through its constructor, so this branch sets no SQL.
    auto* Form = Make<TfwRapidEntryGridForm>(&R, R.ID);
    Form->SetWidth(Screen().Width() * 2 / 3);
    Form->SetHeight(Screen().Height() * 2 / 3);
    Form->FreeNotification(&R);
    R.RapidEntryGridForm = Form;
  }
  PlaceResourceWindow(*R.RapidEntryGridForm, aParent);
  R.RapidEntryGridForm->BringToFront();
  R.RapidEntryGridForm->Show();
  return R.RapidEntryGridForm;
}

TWinControl* ShowDataviewer(TfwResource& R, TWinControl* aParent) {
  TWinControl* Parent = aParent;
  if (Parent == nullptr) {
    // Without a parent the viewer needs a host window. It is made here but shown only after the
    // viewer has run its SQL.
    if (R.DataviewerForm == nullptr) R.DataviewerForm = MakeResourceWindow(R, false);
    Parent = R.DataviewerForm;
  }
  auto* Viewer = dynamic_cast<IfwDataviewer*>(R.Dataviewer);
  if (Viewer == nullptr) {
    Viewer = fwMakeDataviewer(&R, Parent, R.ResName, alClient, ditIcon);
    // R.Dataviewer stays unset on failure, so the next run tries to make the viewer again.
    if (Viewer == nullptr) {
      ShowMessage(FormatValues(SfwNoPanelClass, std::u16string(fwDataviewerClass)));
      return nullptr;
    }
    R.Dataviewer = Viewer->Control();
    R.Dataviewer->FreeNotification(&R);
  }
  if (!R.TargetTable.empty()) Viewer->SetTableName(R.TargetTable);
  const std::u16string& Props = R.ObjectProperties;
  // The object properties are taken as a style sheet only when they hold both an opening and a
  // closing style tag.
  if (Props.find(u"<style") != std::u16string::npos && Props.find(u"</style") != std::u16string::npos)
    Viewer->SetStyleSheet(Props);
  Viewer->Execute(R.SQLStrWithIDOrDates());
  if (aParent == nullptr) {
    CaptionResourceWindow(R, *R.DataviewerForm);
    R.DataviewerForm->Show();
  } else {
    R.Dataviewer->SetParent(aParent);
  }
  return R.Dataviewer;
}

// A component of a class the later layers register; nullptr after saying it is missing.
TComponent* MakeByClassName(std::u16string_view aClass, TComponent* aOwner) {
  // Looking the class up by name at run time keeps this code from depending on the layer that
  // registers it.
  auto Class = FindClass(aClass);
  if (!Class) {
    ShowMessage(FormatValues(SfwNoPanelClass, std::u16string(aClass)));
    return nullptr;
  }
  return MakeComponent(*Class, aOwner);
}

TWinControl* ShowKanban(TfwResource& R, TWinControl* aParent) {
  TWinControl* Parent = aParent;
  if (Parent == nullptr) {
    if (R.KanbanForm == nullptr) R.KanbanForm = MakeResourceWindow(R, false);
    Parent = R.KanbanForm;
  }
  if (R.KanbanLayout == nullptr) {
    auto* Panel = dynamic_cast<TWinControl*>(MakeByClassName(fwKanbanPanelClass, &R));
    // Reached when the class is missing or its component is no TWinControl. KanbanLayout is still
    // null, so a later run tries again.
    if (Panel == nullptr) return nullptr;
    if (auto* Kanban = dynamic_cast<IfwResourceKanbanPanel*>(Panel)) Kanban->SetResourceID(R.ID);
    Panel->SetParent(Parent);
    Panel->SetAlign(alClient);
    Panel->FreeNotification(&R);
    R.KanbanLayout = Panel;
  }
  // The resource ID is set once, when the panel is made, but the record can differ from run to run
  // and is set each time.
  if (auto* Kanban = dynamic_cast<IfwResourceKanbanPanel*>(R.KanbanLayout)) Kanban->SetRecordID(R.VariableID());
  if (Parent == R.KanbanForm) {
    CaptionResourceWindow(R, *R.KanbanForm);
    R.KanbanForm->Show();
  }
  return R.KanbanLayout;
}

TWinControl* ShowWorkSurfaceOf(TfwResource& R, TWinControl* aParent, bool aCalendar) {
  if (R.WorkSurfaceForm == nullptr) {
    auto* Form = dynamic_cast<TCustomForm*>(
        MakeByClassName(aCalendar ? fwBOCalendarWorkSurfaceFormClass : fwBOWorkSurfaceFormClass, &R));
    if (Form == nullptr) return nullptr;
    // The form is driven through an interface; one that lacks it is still shown, but gets no
    // objects, ID, date or diagram items.
    if (auto* Surface = dynamic_cast<IfwResourceWorkSurface*>(Form)) {
      Surface->AddAllObjects();
      Surface->SetResourceID(R.ID);
    }
    Form->FreeNotification(&R);
    R.WorkSurfaceForm = Form;
  }
  TCustomForm& Form = *R.WorkSurfaceForm;
  PlaceResourceWindow(Form, aParent);
  Form.Show();
  if (auto* Surface = dynamic_cast<IfwResourceWorkSurface*>(&Form)) {
    // A calendar goes back to today on each run, with floor removing the time of day; the other
    // surface loads its diagram items again.
    if (aCalendar)
      Surface->SetSelectedDate(std::floor(Clock().Now()));
    else
      Surface->LoadDiagramItems();
  }
  return &Form;
}

// A script module with the target business object's edit window and data set registered after it.
std::unique_ptr<TDM> MakeScriptModule(TfwResource& R, const std::u16string& aScript) {
  // Made without an owner component, so the unique_ptr alone frees it.
  auto Module = std::make_unique<TDM>(nullptr);
  // Creating the module cleared the global unit: the target's window and data set go in after it.
  if (TfwBusinessObject* BO = R.TargetTable.empty() ? nullptr : BusObjByName(R.TargetTable)) {
    // Window and data set are independent of each other: a business object may have either one,
    // both or neither, and the script is set in each case.
    if (TComponent* Form = BO->HolderForm()) GlobalUnit().AddForm(Form);
    if (TfwLiveQuery* Data = BO->Dataset()) {
      GlobalUnit().AddClass(Data->ClassName(), u"TDataset");
      Module->SetQ(Data);
    }
  }
  Module->SetScriptContent(aScript);
  return Module;
}

TWinControl* RunScriptAction(TfwResource& R, TWinControl*) {
  // The temporary module lives until the end of this statement, so it is freed only after Execute
  // has returned.
  MakeScriptModule(R, R.ObjectProperties)->Execute();
  return nullptr;
}

// Makes "Treeview" a known name that answers with a message, instead of one for which no branch is
// found.
TWinControl* RefuseTree(TfwResource&, TWinControl*) {
  ShowMessage(u"\"Tree\" resources cannot be previewed, sorry");
  return nullptr;
}

}  // namespace

TCustomForm* MakeResourceWindow(TfwResource& aResource, bool aCentred) {
  auto* Window = Make<TForm>(&aResource);
  // Multiplying first matters in integer arithmetic: 1920 * 2 / 3 is 1280, while 2 / 3 on its own
  // would be 0.
  Window->SetWidth(Screen().Width() * 2 / 3);
  Window->SetHeight(Screen().Height() * 2 / 3);
  if (aCentred) Window->SetPosition(poDesktopCenter);
  Window->FreeNotification(&aResource);
  return Window;
}

void CaptionResourceWindow(TfwResource& aResource, TCustomForm& aWindow) {
  // A resource with ID 12 named Sales is captioned "12, Sales".
  aWindow.SetCaption(FormatValues(u"%d, %s", aResource.ID, aResource.ResName));
}

// Returned by reference, so the layer that provides the reports can assign its functions here.
TfwResourceReportHooks& ResourceReportHooks() { return GResourceReportHooks; }
TfwCreateEmail& CreateEmailSeam() { return GCreateEmail; }

// Searches the whole name for the extension, case included, and appends it only when absent:
// report becomes report.csv, and report.csv stays as it is.
std::u16string WithExtension(std::u16string_view aFileName, std::u16string_view aExtension) {
  std::u16string Result(aFileName);
  if (Result.find(aExtension) == std::u16string::npos) Result += aExtension;
  return Result;
}

// Names must match exactly, case included. An unknown name gives an empty branch, which the caller
// has to test before calling it.
TfwResourceBranch BuiltInResourceBranch(std::u16string_view aComponent) {
  if (aComponent == u"Grid") return ShowGridBranch;
  if (aComponent == u"Save CSV") return SaveCSV;
  if (aComponent == u"Save PDF") return [](TfwResource& R, TWinControl*) { return SaveReportFile(R, true); };
  if (aComponent == u"Save Excel") return [](TfwResource& R, TWinControl*) { return SaveReportFile(R, false); };
  // The lambda's return type is written out because a lone return nullptr would make it
  // std::nullptr_t.
  if (aComponent == u"Email CSV")
    return [](TfwResource& R, TWinControl*) -> TWinControl* {
      // The file goes straight to the e-mail queue, without the offer to open it that the save
      // branches make.
      QueueEmail(R, WriteCSV(R));
      return nullptr;
    };
  if (aComponent == u"Email PDF")
    return [](TfwResource& R, TWinControl*) -> TWinControl* {
      QueueEmail(R, WriteReportFile(R, true));
      return nullptr;
    };
  if (aComponent == u"Report") return ShowReport;
  if (aComponent == u"Dataviewer") return ShowDataviewer;
  if (aComponent == u"Kanban Board") return ShowKanban;
  if (aComponent == u"WorkSurface")
    return [](TfwResource& R, TWinControl* aParent) { return ShowWorkSurfaceOf(R, aParent, false); };
  if (aComponent == u"Calendar WorkSurface")
    return [](TfwResource& R, TWinControl* aParent) { return ShowWorkSurfaceOf(R, aParent, true); };
  if (aComponent == u"Rapid Entry Grid") return ShowRapidEntryGrid;
  if (aComponent == u"Pascal Script Action") return RunScriptAction;
  if (aComponent == u"Treeview") return RefuseTree;
  return {};
}

void TfwResource::TestScriptClick(TObject*) {
  // The script of the resource found by ID is preferred, and this object's own text is used only
  // when none is found. The target table comes from this object in both cases.
  TfwResource* Stored = ResByID(ID);
  const std::u16string Script = Stored != nullptr ? Stored->ObjectProperties : ObjectProperties;
  ShowMessage(MakeScriptModule(*this, Script)->TestScript());
}

}  // namespace kvr
