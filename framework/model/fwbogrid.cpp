/*
 * Gives a business object its grid page and loads searches into it. Grid() makes the grid on first
 * use and keeps it in FGrid; both ShowGrid forms and ExecuteSearches fetch it there, pass the
 * statement to LoadIntoGrid and then judge success by whether the grid's query is open. The window
 * and its pages come from one shared set of hooks, and a grid can still be made while these are
 * unset, only without a page.
 */
#include "framework/model/fwbogrid.h"

#include <exception>
#include <string>

#include "engine/components/kvrcompliterals.h"
#include "framework/controls/fwdatagrid.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiforms.h"

namespace kvr {

// The single instance is built at the first call, so it can be filled at any point of start-up. It
// is returned by reference: what one caller assigns, all others see.
TfwMainWindowHooks& MainWindowHooks() {
  static TfwMainWindowHooks Hooks;
  return Hooks;
}

// The page control is asked for only once a main window exists, so its hook may count on one.
TfwPageControl* MainPageControl() {
  const TfwMainWindowHooks& Hooks = MainWindowHooks();
  if (!Hooks.MainWindow || Hooks.MainWindow() == nullptr || !Hooks.PageControl) return nullptr;
  return Hooks.PageControl();
}

namespace {

TCustomForm* GridMainWindow() {
  return MainWindowHooks().MainWindow ? MainWindowHooks().MainWindow() : nullptr;
}

bool GridQueryOpen(TfwDataGrid* aGrid) {
  return aGrid != nullptr && aGrid->Q() != nullptr && aGrid->Q()->Active();
}

// The grid runs the statement; a statement it cannot run leaves its query closed, which the callers
// report, so the failure itself goes no further.
void LoadIntoGrid(TfwDataGrid* aGrid, const std::u16string& aViewName, const std::u16string& aSQL,
                  const std::u16string& aSettings, int32_t aSaveID) {
  // A null grid also ends here, because dynamic_cast of a null pointer gives null. Callers can
  // therefore pass the result of Grid() unchecked.
  auto* View = dynamic_cast<IfwBOViewGrid*>(aGrid);
  if (View == nullptr) return;
  try {
    View->LoadGrid(aViewName, aSQL, aSettings, aSaveID);
  } catch (const std::exception& E) {
    DebugTrace(u"LoadGrid of \"" + aViewName + u"\" failed: " + fwErrorText(E));
  }
}

void FocusGrid(TfwDataGrid* aGrid) {
  if (aGrid != nullptr && aGrid->CanFocus()) aGrid->SetFocus();
}

}  // namespace

TfwDataGrid* TfwBusinessObject::Grid() {
  if (FGrid != nullptr) return FGrid;
  auto Class = FindClass(fwBOViewGridClass);
  if (!Class) return nullptr;
  TCustomForm* Main = GridMainWindow();
  // With a main window the grid belongs to it; otherwise this object owns the grid.
  TComponent* Owner = Main != nullptr ? static_cast<TComponent*>(Main) : this;
  TComponent* Made = MakeComponent(*Class, Owner);
  auto* Made_Grid = dynamic_cast<TfwDataGrid*>(Made);
  // The class is found by name, so its type is checked only now. Both sides are needed: FGrid is
  // used as a data grid and LoadIntoGrid reaches it as a view grid. A component failing either
  // test is destroyed before FGrid is set.
  if (Made_Grid == nullptr || dynamic_cast<IfwBOViewGrid*>(Made) == nullptr) {
    delete Made;
    return nullptr;
  }
  FGrid = Made_Grid;
  // The main window may destroy the grid while this object still points to it; this asks for word
  // of that.
  if (Owner != this) FGrid->FreeNotification(this);
  FGrid->Toolbar().SetTitle(FTableName);
  FGrid->SetTableName(FTableName);
  if (OnCustomiseGridColumns) FGrid->OnCustomiseColumns = OnCustomiseGridColumns;
  TfwPageControl* Pages = MainPageControl();
  // The table name is the page's key, the same one that GridVisible and ExecuteSearches look up.
  if (Pages != nullptr) Pages->AddTab(FTableName, FGrid, FImageIndex, Color, true);
  FGrid->SetColor(Color);
  // Looked up at the click: the page control may have been replaced since.
  FGrid->Toolbar().AddButton(
      u"&Close", -1,
      [](TObject* Sender) {
        if (TfwPageControl* P = MainPageControl()) P->ReturnToViewEntities(Sender);
      },
      u"Close");
  FGrid->SetTableName(FTableName);
  if (Pages != nullptr) Pages->SendFocusToPage(FTableName);
  return FGrid;
}

bool TfwBusinessObject::ShowGrid(const std::u16string& aViewName) {
  TfwQuery* Q = ExecQ();
  // Both names enter the statement only as quoted literals.
  Q->RefreshData(u"SELECT * FROM Searches WHERE UPPER(LinkTable) = UPPER(" +
                 TKVRSQLLiterals::QuotedSQLStr(FTableName) + u") AND UPPER(Name) = UPPER(" +
                 TKVRSQLLiterals::QuotedSQLStr(aViewName) + u")");
  if (Q->DataPresent()) {
    const int32_t SaveID = Q->FieldByName(u"ID")->AsInteger();
    const std::u16string SQL = Q->FieldByName(u"SQLStr")->AsString();
    // Older installations keep no layout with their searches.
    TField* Properties = Q->FindField(u"ObjectProperties");
    const std::u16string Settings = Properties != nullptr ? Properties->AsString() : std::u16string();
    // The field texts are already copied, so the query can be released before Grid() and the load
    // run, which may need it themselves. If several searches match, the first row is used.
    Q->CloseUnprepare();
    TfwDataGrid* G = Grid();
    LoadIntoGrid(G, aViewName, SQL, Settings, SaveID);
    FocusGrid(G);
    return GridQueryOpen(G);
  }
  Q->CloseUnprepare();
  ShowTimedMessage(FormatValues(u"No search found for \"%s\" ", aViewName));
  return false;
}

void TfwBusinessObject::ShowGrid(const std::u16string& aViewName, const std::u16string& aSQL,
                                 const std::u16string& aSettings, int32_t aSaveID) {
  TfwDataGrid* G = Grid();
  LoadIntoGrid(G, aViewName, aSQL, aSettings, aSaveID);
  FocusGrid(G);
  if (GridQueryOpen(G)) return;
  ShowTimedMessage(FormatValues(u"SQLStr for View \"%s\" badly formated. ERR uEntities 1618", aViewName),
                   1000);
  // The hook is optional, and calling an empty std::function would throw. The view name is escaped
  // for HTML in the log entry only. A save identity of 42 links the entry to "Searches,42".
  if (LogHooks().AddLinkedToMessageLog)
    LogHooks().AddLinkedToMessageLog(
        FormatValues(u"SQLStr for View \"%s\" badly formatted. SaveID: %d", HtmlEscape(aViewName), aSaveID),
        u"Error", FormatValues(u"Searches,%d", aSaveID), u"");
}

// Asks the page control rather than calling Grid(), so that the question does not create a grid.
bool TfwBusinessObject::GridVisible() {
  TfwPageControl* Pages = MainPageControl();
  return Pages != nullptr && Pages->PageExists(FTableName);
}

void TfwBusinessObject::ExecuteSearches(TObject* Sender) {
  // A sender that belongs to no action ends the call before any grid is made.
  TfwAction* A = FActionsList != nullptr ? FActionsList->ActionOf(Sender) : nullptr;
  if (A == nullptr) return;
  TfwDataGrid* G = Grid();
  LoadIntoGrid(G, A->Caption(), A->SQLStr, A->ObjectProperties, A->ResourceID);
  // The page is brought forward before the grid is focused, since FocusGrid does nothing for a
  // control that cannot take the focus.
  if (TfwPageControl* Pages = MainPageControl(); Pages != nullptr && Pages->PageExists(FTableName))
    Pages->SendFocusToPage(FTableName);
  FocusGrid(G);
  if (!GridQueryOpen(G))
    ShowTimedMessage(FormatValues(u"SQLStr for View \"%s\" badly formated ERR682", A->Caption()));
}

}  // namespace kvr
