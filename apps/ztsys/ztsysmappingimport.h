// The mapping data import of ZTSys: the mapped fields still to be taken over, one row per field with
// its farmer matched, posted into the farmer's FarmFields (a field the farmer has at the same position
// gets the new acreage, any other is added) and marked taken over; rows without a farmer are left
// alone. Each row is one transaction; the count is the fields written. GUI thread only.
#pragma once

#include "apps/ztsys/ztsyssurveyimport.h"

#include <string>
#include <string_view>

namespace kvr {

inline constexpr std::u16string_view ZTSysImportMappingSettings = u"ImportARCGISMapping";
inline constexpr std::u16string_view ZTSysImportMappingCaption = u"Import ARC-GIS Mapping data";
inline constexpr std::u16string_view ZTSysImportMappingResource = u"ImportMappingREG";
inline constexpr std::u16string_view ZTSysImportMappingQuestion =
    u"Update data using the entries in the Grid?\rNOTE THAT ZTSYS CAN ONLY IMPORT DATA WHERE IT CAN LOCATE THE "
    u"FARMER-ID ";

class TfmImportMappingData : public TZTSysImportForm {
 public:
  TfmImportMappingData(TComponent* AOwner, std::u16string_view aIniName = ZTSysImportMappingSettings,
                       const std::u16string& aCaption = std::u16string(ZTSysImportMappingCaption));
  std::u16string ClassName() const override { return u"TfmImportMappingData"; }

  // Asks ZTSysImportMappingQuestion (Post disabled either way), then the walk.
  void tbPostClick(TObject* Sender) override;
  void PostImportRow() override { PostImportMappingRow(); }
  // The current row: with a farmer, its field updated or added and the import row marked.
  void PostImportMappingRow();
};

}  // namespace kvr
