/*
 * Gives the user interface a few services of the database object. GetSQLScript runs the query
 * builder on the object's database and hands back the SQL, and the string store is created at
 * first use and can be written out as an HTML page. SaveStringStoreContents joins the parts: it
 * asks for the kind of page, has StringStorePage build it and passes the text to the file dialog.
 */
#include "framework/data/fwdbextras.h"

#include "engine/base/kvrstredit.h"
#include "framework/data/fwquerybuilder.h"
#include "framework/data/kvrqbengine.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

#include <memory>
#include <vector>

namespace kvr {

std::u16string StringStorePage(const TfwStringStore& aStore, TfwStringStorePage aPage) {
  if (aPage == sspNamesAndSQL) return aStore.AllResources();
  return u"<html><body><h1>Resources used by the system</h1>" +
         ReplaceAllStr(aStore.CommaText(), u",", u",<br>", false) + u"</body></html>";
}

std::u16string TfwDBObject::GetSQLScript() {
  // The dialog works through the adapter, so the adapter is declared first and thereby destroyed
  // last.
  std::unique_ptr<TfqbKVREngine> Adapter(Make<TfqbKVREngine>(this));
  Adapter->SetDatabase(FDB);
  std::unique_ptr<TfqbDialog> Dialog(Make<TfqbDialog>(&Application(), *Adapter));
  std::u16string SQL = Dialog->Execute();
  if (SQL.empty()) ShowTimedMessage(u"Nothing added");
  return SQL;
}

void TfwDBObject::DownloadImageFromURLAndSaveToImages(std::u16string_view /*aURL*/, int32_t /*aLinkID*/,
                                                      std::u16string_view /*aLinkTable*/) {
  ShowMessage(u"Not yet implemented");
}

// The object keeps ownership; callers get a reference to the one store, which is sorted from the
// start.
TfwStringStore& TfwDBObject::StringStore() {
  if (!FStringStore) {
    FStringStore = std::make_unique<TfwStringStore>();
    FStringStore->SetSorted(true);
  }
  return *FStringStore;
}

void TfwDBObject::SaveStringStoreContents() {
  static const std::vector<std::u16string> Choices = {u"Just Resource Names", u"Resource Names and SQL",
                                                      u"Exit without saving"};
  const int32_t Choice = GlobalDialogs()->SelectItemFromList(Choices, 0, u"Please pick one of the following");
  // The index in the list is compared with the enum, so the first two choices must stay in the
  // order of TfwStringStorePage: 0 is the names, 1 the names with SQL.
  if (Choice == sspNames || Choice == sspNamesAndSQL) {
    const std::u16string Folder = FrameworkFunctions()->ApplicationPath();
    // Windows file names cannot hold a colon, so 14:05:09 becomes "14-05-09".
    const std::u16string FileName = Folder + u"ResourcesStringStore " +
                                    ReplaceAllStr(FormatDateTime(u"hh:nn:ss", Clock().Now()), u":", u"-", false) +
                                    u".html";
    GlobalDialogs()->SaveTextFile(StringStorePage(StringStore(), static_cast<TfwStringStorePage>(Choice)), u"html",
                                  FileName, true);
    ShowTimedMessageFmt(u"\"ResourcesStringStore\" file saved to : \"%s\"", Folder);
  } else {
    // A window closed without a choice leaves as "Exit" does.
    ShowTimedMessage(u"Exited without Saving");
  }
  Clock().Sleep(1000);
}

}  // namespace kvr
