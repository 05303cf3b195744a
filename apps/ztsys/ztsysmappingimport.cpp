#include "apps/ztsys/ztsysmappingimport.h"

#include "engine/base/kvrsqltext.h"
#include "framework/controls/fwbogrids.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uitoolbar.h"

#include <cmath>
#include <vector>

namespace kvr {

TfmImportMappingData::TfmImportMappingData(TComponent* AOwner, std::u16string_view aIniName,
                                           const std::u16string& aCaption)
    : TZTSysImportForm(AOwner, aIniName, aCaption, ZTSysImportMappingResource) {}

void TfmImportMappingData::tbPostClick(TObject*) {
  TClientDataSet& CDS = Grid->CDS();
  const bool Go = GlobalDialogs()->SimpleCheck(std::u16string(ZTSysImportMappingQuestion));
  tbPost->SetEnabled(false);
  if (!Go || !CDS.Active()) return;
  PostAllRows();
}

void TfmImportMappingData::PostImportMappingRow() {
  const int32_t Farmer = RowInt(u"PID"), Society = RowInt(u"SocietiesID"), ImportID = RowInt(u"ID");
  if (Farmer <= 0) return;
  const std::u16string Latitude(Trim(RowText(u"Latitude"))), Longitude(Trim(RowText(u"Longitude")));
  const double Acreage = ZTSysImportNumber(RowText(u"Acreage"));
  // The last of the farmer's fields at the row's position, 0 when none is.
  int32_t Match = 0;
  double RowLatitude = 0, RowLongitude = 0;
  const bool RowHasPosition = !Latitude.empty() && !Longitude.empty() && TrySQLStrToDouble(Latitude, RowLatitude) &&
                              TrySQLStrToDouble(Longitude, RowLongitude);
  TestingQ->CloseUnprepare();
  try {
    TestingQ->SetSQLText(u" SELECT ID, Latitude, Longitude FROM FarmFields WHERE FarmersID = :1 ORDER BY ID ");
    TestingQ->Prepare();
    TestingQ->ParamByName(u"1")->SetAsInteger(Farmer);
    TestingQ->Open();
    for (; !TestingQ->Eof(); TestingQ->Next()) {
      if (!RowHasPosition || TestingQ->Fields(1)->IsNull() || TestingQ->Fields(2)->IsNull()) continue;
      if (TestingQ->Fields(1)->AsFloat() == RowLatitude && TestingQ->Fields(2)->AsFloat() == RowLongitude)
        Match = TestingQ->Fields(0)->AsInteger();
    }
  } catch (...) {
    TestingQ->CloseUnprepare();
    throw;
  }
  TestingQ->CloseUnprepare();

  auto Mark = [&] {
    ZTSysExecWrite(*LocalExecQ, u" UPDATE ImportFarmDetails SET Imported = TRUE WHERE ID = :1 ",
                   [&](TfwQuery& Q) { Q.ParamByName(u"1")->SetAsInteger(ImportID); });
  };
  if (Match != 0) {
    ZTSysExecWrite(*LocalExecQ, u" UPDATE FarmFields SET AcreageTotal = :1 WHERE ID = :2 ", [&](TfwQuery& Q) {
      Q.ParamByName(u"1")->SetAsFloat(std::round(Acreage * 100.0) / 100.0);
      Q.ParamByName(u"2")->SetAsInteger(Match);
    });
    Mark();
    DBObject()->LogEditHistory(u"FarmFields", u"Import-Up", -1, Match);
  } else {
    const double Lat = ZTSysImportNumber(Latitude), Long = ZTSysImportNumber(Longitude);
    const int32_t Field = ZTSysInsertWithID(
        *LocalExecQ,
        u" INSERT INTO FarmFields (ID, FarmersID, SocietiesID, AcreageTotal, Latitude, Longitude) "
        u"VALUES (:ID, :1, :2, :3, :4, :5) ",
        [&](TfwQuery& Q) {
          Q.ParamByName(u"1")->SetAsInteger(Farmer);
          if (Society >= 1) {
            Q.ParamByName(u"2")->SetAsInteger(Society);
          } else {
            Q.ParamByName(u"2")->SetDataType(ftInteger);
            Q.ParamByName(u"2")->Clear();
          }
          Q.ParamByName(u"3")->SetAsFloat(Acreage);
          Q.ParamByName(u"4")->SetAsFloat(Lat);
          Q.ParamByName(u"5")->SetAsFloat(Long);
        });
    Mark();
    DBObject()->LogEditHistory(u"FarmFields", u"Import-Ins", -1, Field);
  }
  ++CountUpdated;
  LocalExecQ->CloseUnprepare();
}

}  // namespace kvr
