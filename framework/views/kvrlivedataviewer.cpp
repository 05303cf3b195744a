/*
 * Keeps a process-wide table of live viewer types and turns a type's underscore-named methods into
 * popup commands, and builds HTML page sections from query rows. A type has to be registered
 * before AddRttiMethods runs; a click then carries only the menu caption, from which
 * RttiMethodClick rebuilds the method name and looks it up again. The content providers share one
 * pattern: EarlyContent settles the cases that need no query, then the provider's single reused
 * query is closed, given its SQL, opened, read into the result and closed again.
 */
#include "framework/views/kvrlivedataviewer.h"

#include "engine/base/kvrstredit.h"
#include "framework/controls/fwcursorkeeper.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"

#include <map>
#include <mutex>

namespace kvr {

namespace {

// Folds only a to z, so the key does not depend on the locale; other letters must match exactly.
// Registration and lookup both have to go through it.
std::u16string LiveTypeKey(std::u16string_view aName) {
  std::u16string Key(aName);
  for (char16_t& C : Key)
    if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - u'a' + u'A');
  return Key;
}

// Lock guards Types. The entries are pointers to const objects, so a type found earlier can be
// read without the lock.
struct TLiveTypeRegistry {
  std::mutex Lock;
  std::map<std::u16string, std::shared_ptr<const TfwLiveDataviewerType>> Types;
};

// The local static is built on first use, so types can be registered even while other static
// objects are still being initialised.
TLiveTypeRegistry& LiveTypes() {
  static TLiveTypeRegistry Registry;
  return Registry;
}

std::u16string ReplaceChar(std::u16string aText, char16_t aFrom, char16_t aTo) {
  for (char16_t& C : aText)
    if (C == aFrom) C = aTo;
  return aText;
}

// aSQL with each "%d", "%:0d", "%:1d" and "%:2d" given aValue and "%%" read as '%'; false (aSQL
// untouched) when it holds none of the four.
bool FillMinID(std::u16string& aSQL, int32_t aValue) {
  const std::u16string Number = IntToStr(aValue);
  std::u16string Out;
  bool Filled = false;
  for (size_t I = 0; I < aSQL.size(); ++I) {
    const std::u16string_view Rest = std::u16string_view(aSQL).substr(I);
    // Tested before "%d" so that "%%d" gives the text "%d" and not a number. With aValue 40, "ID >
    // %d AND Name LIKE 'A%%'" becomes "ID > 40 AND Name LIKE 'A%'".
    if (Rest.starts_with(u"%%")) {
      Out += u'%';
      ++I;
    } else if (Rest.starts_with(u"%d")) {
      Out += Number;
      Filled = true;
      ++I;
    } else if (Rest.starts_with(u"%:0d") || Rest.starts_with(u"%:1d") || Rest.starts_with(u"%:2d")) {
      Out += Number;
      Filled = true;
      I += 3;
    } else {
      Out += aSQL[I];
    }
  }
  if (Filled) aSQL = std::move(Out);
  return Filled;
}

}  // namespace

std::shared_ptr<const TfwLiveDataviewerType> FindLiveDataviewerType(std::u16string_view aName) {
  TLiveTypeRegistry& R = LiveTypes();
  std::lock_guard<std::mutex> Guard(R.Lock);
  const auto It = R.Types.find(LiveTypeKey(aName));
  // The shared pointer is copied while the lock is held, so a later registration can replace the
  // map entry without destroying the caller's type.
  return It == R.Types.end() ? nullptr : It->second;
}

void RegisterLiveDataviewerType(TfwLiveDataviewerType aType) {
  auto Type = std::make_shared<const TfwLiveDataviewerType>(std::move(aType));
  TLiveTypeRegistry& R = LiveTypes();
  std::lock_guard<std::mutex> Guard(R.Lock);
  R.Types[LiveTypeKey(Type->ClassName)] = Type;
  // Both keys share one object. Without a unit name the type is found by its class name alone.
  if (!Type->UnitName.empty()) R.Types[LiveTypeKey(Type->UnitName + u"." + Type->ClassName)] = Type;
}

// ---- TfwLiveDataviewer ----

TfwLiveDataviewer::TfwLiveDataviewer(TComponent* aOwner, std::u16string_view aIniName, TAlign aAlign,
                                     TDataviewerImageType aImageManagementType)
    : TfwDataviewer(aOwner, aIniName, aAlign, aImageManagementType) {}

TfwLiveDataviewer::~TfwLiveDataviewer() = default;

void TfwLiveDataviewer::RefreshPage() { Refresh(nullptr); }

void TfwLiveDataviewer::SetRefreshAll(TNotifyEvent aRefreshAll) {
  // Looking for the item first keeps repeated calls from adding a second separator and item; the
  // handler is set below in either case.
  TMenuItem* Item = PopupMenu->ItemByCaption(u"Refresh");
  if (Item == nullptr) {
    PopupMenu->AddSpacer();
    Item = PopupMenu->AddItem(u"Refresh", nullptr, u"Fetch data from the database ... ", 164, true);
  }
  Item->OnClick = std::move(aRefreshAll);
}

TMenuItem* TfwLiveDataviewer::AddAction(const std::u16string& aCaption, TNotifyEvent aOnClick, int32_t aImageIndex) {
  return PopupMenu->AddItem(aCaption, std::move(aOnClick), u"", aImageIndex, true);
}

void TfwLiveDataviewer::AddRttiMethods() {
  rttiType = FindLiveDataviewerType(ClassName());
  if (!rttiType) rttiType = FindLiveDataviewerType(UnitName() + u"." + ClassName());
  if (!rttiType) {
    ShowMessage(FormatValues(u"Failed to find type data for class: %s", ClassName()));
    return;
  }
  // Commands added before an exception stay in the menu.
  try {
    for (const TfwLiveMethod& Method : rttiType->Methods)
      if (Method.Name.find(u'_') != std::u16string::npos)
        AddAction(ReplaceChar(Method.Name, u'_', u' '), [this](TObject* Sender) { RttiMethodClick(Sender); }, 30);
  } catch (const std::exception& E) {
    DebugTrace(u"AddRttiMethods of %s: %s", ClassName(), fwErrorText(E));
  }
}

void TfwLiveDataviewer::RttiMethodClick(TObject* Sender) {
  auto* Item = dynamic_cast<TMenuItem*>(Sender);
  if (Item == nullptr) return;
  // Reverses the caption made by AddRttiMethods: Show_Open_Jobs is captioned "Show Open Jobs" and
  // becomes Show_Open_Jobs again. A command's caption must therefore not be changed or translated.
  const std::u16string Name = ReplaceChar(Item->Caption(), u' ', u'_');
  // Only the unit-qualified key is used here, so UnitName() has to agree with the unit given at
  // registration. The local pointer keeps the method table alive during the call, even if the
  // command registers the type again.
  const auto Type = FindLiveDataviewerType(UnitName() + u"." + ClassName());
  if (!Type) {
    ShowMessage(FormatValues(u"Failed to find type data for class: %s", ClassName()));
    return;
  }
  for (const TfwLiveMethod& Method : Type->Methods) {
    if (Method.Name == Name) {
      Method.Call(*this);
      return;
    }
  }
  ShowMessage(FormatValues(u"Unable to find method %s", Name));
}

void RegisterLiveDataviewerClasses() {
  // The empty method list lets AddRttiMethods find a type for the base class and add nothing,
  // instead of showing its failure message.
  RegisterLiveDataviewerType({u"TfwLiveDataviewer", u"kvrlivedataviewer", {}});
  RegisterClass(fwLiveDataviewerClass, [](TComponent* Owner) { return std::make_unique<TfwLiveDataviewer>(Owner); });
}

// ---- TfwBaseContentProvider ----

TfwBaseContentProvider::TfwBaseContentProvider(TComponent* aOwner, std::u16string_view aTitle)
    : TComponent(aOwner), Title(aTitle) {}

TfwBaseContentProvider::~TfwBaseContentProvider() = default;

std::u16string TfwBaseContentProvider::Content() {
  ++iCounter;
  return FormatValues(u"<b>This is a test. Stream: %s</b> Some content %d<br>", HtmlEscape(Title), iCounter);
}

TfwQuery& TfwBaseContentProvider::LocalQ() {
  // The provider owns the query and FLocalQ merely refers to it. Later calls return the same
  // object, so it must be closed before it gets another statement.
  if (FLocalQ == nullptr) FLocalQ = Make<TfwQuery>(this);
  return *FLocalQ;
}

// ---- TfwDBContentProvider ----

bool TfwDBContentProvider::EarlyContent(std::u16string& aResult) const {
  aResult.clear();
  if (AppExiting()) return true;
  if (TrimBlanksAndLineBreaks(FSQLStr).empty()) {
    aResult = FormatValues(u"Content not yet set for %s.<br>", HtmlEscape(Title));
    return true;
  }
  return false;
}

std::u16string TfwDBContentProvider::Content() {
  std::u16string Result;
  if (EarlyContent(Result)) return Result;
  // Works on a copy, so FSQLStr keeps its placeholder for the next delivery's MinID.
  std::u16string SQL = FSQLStr;
  FillMinID(SQL, MinID);
  TfwQuery& Q = LocalQ();
  TCursorKeeper Cursor(crHourGlass);
  try {
    Q.CloseUnprepare();
    Q.SetSQLText(SQL);
    Q.Open();
  } catch (const std::exception& E) {
    DebugTrace(u"Content of \"%s\": %s", Title, fwErrorText(E));
    Q.CloseUnprepare();
    return Result;
  }
  // Fields 0 to 2 are read for each row, hence at least three columns. Leaving here or after an
  // error keeps MinID, so the next delivery starts from the same place.
  if (!Q.Active() || Q.IsEmpty() || Q.FieldCount() < 3) {
    Q.CloseUnprepare();
    return Result;
  }
  Result = FormatValues(u"<hr><h3><img alt=\"\" src=\"%d\">  %s</h3>", IconID, HtmlEscape(Title));
  int32_t Last = MinID;
  for (Q.First(); !Q.Eof(); Q.Next()) {
    std::u16string More;
    for (int32_t I = 3; I < Q.FieldCount(); ++I) More += u" " + HtmlEscape(Q.Fields(I)->AsString());
    Last = Q.Fields(0)->AsInteger();
    Result += FormatValues(u"<p><a HREF=\"%s,%d\">%s</a>%s", HtmlEscape(Q.Fields(1)->AsString()), Last,
                           HtmlEscape(Q.Fields(2)->AsString()), More);
  }
  // Set after the loop, so an exception while reading rows leaves the old position. With MinID 40
  // and rows 41, 42 and 45 it becomes 45. It is the last row's value, not the largest, so a
  // statement that continues from MinID needs ascending order on its first column.
  MinID = Last;
  Q.CloseUnprepare();
  return Result;
}

// ---- TfwActivityViewerCP ----

std::u16string TfwActivityViewerCP::Content() {
  std::u16string Result;
  if (EarlyContent(Result)) return Result;
  TfwQuery& Q = LocalQ();
  try {
    Q.CloseUnprepare();
    // The statement is used as it stands: no placeholder is filled and MinID is neither read nor
    // moved, so each delivery runs the same query.
    Q.SetSQLText(SQLStr());
    Q.Open();
  } catch (const std::exception& E) {
    DebugTrace(u"Content of \"%s\": %s", Title, fwErrorText(E));
    Q.CloseUnprepare();
    return FormatValues(u"Content Stream for \"%s\" Failed, \r\nError in Database SQL Script: %s", HtmlEscape(Title),
                        HtmlEscape(SQLStr()));
  }
  if (!Q.Active() || Q.IsEmpty()) {
    Q.CloseUnprepare();
    return Result;
  }
  Result = u"<br/>" + FormatValues(u"<h1><img src=\"%d\">&nbsp;&nbsp;&nbsp;%s</h1><ul>\r", IconID, HtmlEscape(Title));
  // The fields are looked up once by name and then follow the current row, so column order does
  // not matter. They are used only while the query is open.
  TField* Icon = Q.FieldByName(u"IconIndex");
  TField* Kind = Q.FieldByName(u"ApplicationActivitiesTypeID");
  TField* Table = Q.FieldByName(u"LinkTable");
  TField* Record = Q.FieldByName(u"RecordID");
  TField* Name = Q.FieldByName(u"Name");
  for (Q.First(); !Q.Eof(); Q.Next()) {
    // Escaped once here; the link and the caption both reuse these texts and must not escape them
    // again.
    const std::u16string LinkTable = HtmlEscape(Table->AsString()), ItemName = HtmlEscape(Name->AsString());
    // Table "Orders" and name "A7" give "Orders: A7"; a blank table gives "A7", while the link
    // keeps its empty second part so that the positions stay fixed.
    const std::u16string Caption = Trim(LinkTable).empty() ? ItemName : LinkTable + u": " + ItemName;
    Result += FormatValues(u"<p><img src=\"%d\">&nbsp;&nbsp;&nbsp;<a HREF=\"%d,%s,%d,%s\">%s</a></p>\r",
                           Icon->AsInteger(), Kind->AsInteger(), LinkTable, Record->AsInteger(), ItemName, Caption);
  }
  Result += u"</ul>\r";
  Q.CloseUnprepare();
  return Result;
}

}  // namespace kvr
