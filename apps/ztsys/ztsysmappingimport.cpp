/*
 * Takes the rows of an import grid over into FarmFields, one at a time. After a yes to the
 * question, PostAllRows starts the walk, and PostImportMappingRow handles the current row. It
 * either updates the acreage of the farmer's field at the same position or inserts a new field,
 * then marks the import row and logs the edit. The mark is what keeps a later run from taking the
 * same row twice.
 */
#include "apps/ztsys/ztsysmappingimport.h"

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

#include <vector>

namespace kvr {

TfmImportMappingData::TfmImportMappingData(TComponent* AOwner, std::u16string_view aIniName,
                                           const std::u16string& aCaption)
    : TZTSysImportForm(AOwner, aIniName, aCaption, ZTSysImportMappingResource) {}

void TfmImportMappingData::tbPostClick(TObject*) {
  TClientDataSet& CDS = Grid->CDS();
  const bool Go = GlobalDialogs()->SimpleCheck(std::u16string(ZTSysImportMappingQuestion));
  tbPost->SetEnabled(false);
  // Checked after the button is disabled, so a no or a closed grid ends here with nothing written.
  if (!Go || !CDS.Active()) return;
  PostAllRows();
}

void TfmImportMappingData::PostImportMappingRow() {
  const int32_t Farmer = RowInt(u"PID"), Society = RowInt(u"SocietiesID"), ImportID = RowInt(u"ID");
  // Rows without a farmer, or marked by an earlier run, leave before any write and are not
  // counted.
  if (Farmer <= 0 || ImportedAlready(u"ImportFarmDetails", ImportID)) return;
  const std::u16string Latitude(Trim(RowText(u"Latitude"))), Longitude(Trim(RowText(u"Longitude")));
  const double Acreage = ZTSysImportNumber(RowText(u"Acreage"));
  // The position is looked up with the trimmed texts, not the converted numbers; 0 means no field
  // matched and leads to the insert.
  const int32_t Match = ZTSysFieldAtPosition(FarmerFields(Farmer), Latitude, Longitude);

  if (Match != 0) {
    ZTSysExecWrite(*LocalExecQ, u" UPDATE FarmFields SET AcreageTotal = :1 WHERE ID = :2 ", [&](TfwQuery& Q) {
      Q.ParamByName(u"1")->SetAsFloat(ZTSysRoundAcreage(Acreage));
      Q.ParamByName(u"2")->SetAsInteger(Match);
    });
    MarkImported(u"ImportFarmDetails", ImportID);
    DBObject()->LogEditHistory(u"FarmFields", u"Import-Up", -1, Match);
  } else {
    const double Lat = ZTSysImportNumber(Latitude), Long = ZTSysImportNumber(Longitude);
    const int32_t Field = ZTSysInsertWithID(
        *LocalExecQ,
        u" INSERT INTO FarmFields (ID, FarmersID, SocietiesID, AcreageTotal, Latitude, Longitude) "
        u"VALUES (:ID, :1, :2, :3, :4, :5) ",
        [&](TfwQuery& Q) {
          Q.ParamByName(u"1")->SetAsInteger(Farmer);
          BindSociety(Q, u"2", Society);
          Q.ParamByName(u"3")->SetAsFloat(Acreage);
          Q.ParamByName(u"4")->SetAsFloat(Lat);
          Q.ParamByName(u"5")->SetAsFloat(Long);
        });
    MarkImported(u"ImportFarmDetails", ImportID);
    DBObject()->LogEditHistory(u"FarmFields", u"Import-Ins", -1, Field);
  }
  // Reached by both branches only after their writes, so a row that raises is not counted.
  ++CountUpdated;
  LocalExecQ->CloseUnprepare();
}

}  // namespace kvr
