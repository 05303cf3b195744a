/*
 * Carries out the row hooks and the map command of the system-table queries and registers their
 * classes by name. Each hook runs its base class's version first and then adds its own step: link
 * values go into a new row, an opened edit history is locked, the settings query gets its field
 * list. RegisterSystemQueryClasses is the entry point: it registers a factory per class, ties
 * Show_On_Map to the addresses query, and then runs the installers of the related query and
 * command groups.
 */
#include "framework/model/fwsystemqueries.h"

#include "framework/model/fwresourcesq.h"

#include "framework/data/fwsystemsettings.h"
#include "framework/model/fwcommscommands.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwbusinessobjectsq.h"
#include "framework/model/fwsearchesq.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/os/ossystem.h"
#include "platform/ui/uidialogs.h"

#include <charconv>
#include <memory>

namespace kvr {

namespace {

// Fixed notation with seven decimals and a point, whatever the locale.
std::u16string SevenDecimals(double aValue) {
  char Buffer[64];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, aValue, std::chars_format::fixed, 7);
  // to_chars writes no terminating null, so the end comes from Result.ptr; 51.5 gives
  // "51.5000000".
  return std::u16string(Buffer, Result.ptr);
}

// TQuery must be constructible from the owner alone; TfwLinkTableQ also needs a table name and
// therefore registers a factory of its own.
template <class TQuery>
void RegisterQuery(std::u16string_view aName) {
  RegisterClass(aName,
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TQuery>(Owner); });
}

}  // namespace

void TfwLinkTableQ::OnAfterInsert(TDataSet& DataSet) {
  // The base handler goes first, so the link values win in these columns. A LinkID nobody has set
  // is written as 0.
  TfwLiveQuery::OnAfterInsert(DataSet);
  if (FieldExists(u"LinkTable")) FieldByName(u"LinkTable")->SetAsString(FLinkTable);
  if (FieldExists(u"LinkID")) FieldByName(u"LinkID")->SetAsInteger(LinkID);
  if (FieldExists(u"LinkField")) FieldByName(u"LinkField")->SetAsString(LinkField);
}

TfwSensitiveQuery::TfwSensitiveQuery(TComponent* AOwner) : TfwQuery(AOwner) {
  SetRequestSensitive(true);
}

void TEditHistoryQ::OnAfterOpen(TDataSet& DataSet) {
  TfwLiveQuery::OnAfterOpen(DataSet);
  for (int32_t I = 0; I < FieldCount(); ++I) Fields(I)->SetReadOnly(true);
}

void TConfigurationSettingsQ::AfterCreate() {
  TfwLiveQuery::AfterCreate();
  SetFieldsList(fwConfigurationSettingsFields);
}

std::u16string MapAddress(std::u16string_view aBase, double aLatitude, double aLongitude) {
  // 51.5 and -0.12 give the base plus "?q=51.5000000,-0.1200000&z=16"; the base must therefore not
  // bring a query part of its own.
  return std::u16string(aBase) + u"?q=" + SevenDecimals(aLatitude) + u"," + SevenDecimals(aLongitude) + u"&z=16";
}

void TAddressesQ::Show_On_Map() {
  if (!FieldExists(u"Latitude")) {
    ShowMessage(
        u"Sorry, cannot show this address on the map, \"Addresses\" data-table has not been linked to "
        u"framework mapping systems");
    return;
  }
  const double Latitude = FieldByName(u"Latitude")->AsFloat();
  // Exactly 0 counts as not entered. The longitude is not tested, since 0 is an ordinary value
  // there.
  if (Latitude == 0) {
    ShowMessage(
        u"No latitude / longitude entered for this address, please update these values to allow the system "
        u"to show this address on the map.\r** For UK-based systems, enter a valid Post-Code. **");
    return;
  }
  const std::u16string Base =
      SystemSettingsObject().Ini().ReadString(std::u16string(fwMapSettingsSection), std::u16string(fwMapBaseAddressKey),
                                              std::u16string(fwDefaultMapBaseAddress));
  std::u16string Error;
  if (!OSShellOpen(MapAddress(Base, Latitude, FieldByName(u"Longitude")->AsFloat()), Error)) ShowMessage(Error);
}

void RegisterSystemQueryClasses() {
  RegisterClass(u"TfwLinkTableQ", [](TComponent* Owner) -> std::unique_ptr<TComponent> {
    // The business object names the table once the query is made.
    return std::make_unique<TfwLinkTableQ>(Owner, u"");
  });
  RegisterQuery<TEditHistoryQ>(u"TEditHistoryQ");
  RegisterQuery<TConfigurationSettingsQ>(u"TConfigurationSettingsQ");
  RegisterQuery<TAddressesQ>(u"TAddressesQ");
  // The command receives the query as a TfwLiveQuery; the cast makes it do nothing for a query of
  // another class.
  RegisterRecordCommand(u"TAddressesQ", {u"Show_On_Map", [](TfwLiveQuery& aQuery) {
                                           if (auto* Q = dynamic_cast<TAddressesQ*>(&aQuery)) Q->Show_On_Map();
                                         }});
  RegisterSearchesQueryClass();
  RegisterBusinessObjectsQueryClass();
  RegisterResourcesQueryClass();
  InstallCommunicationsCommands();
}

}  // namespace kvr
