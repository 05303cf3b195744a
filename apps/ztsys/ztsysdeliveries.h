// The farmer deliveries and farm fields windows of ZTSys: rapid-entry grids over the members of one
// zone. The deliveries window turns the kilos typed in each farmer's row (one weighing or several
// separated by ",") into FarmerDeliveries rows of one date, waybill and DPR serial; the fields window
// writes back the farm fields whose rows the user edited. Each post writes all its rows or none, and
// its report prints what the post wrote. GUI thread only.
#pragma once

#include "apps/ztsys/ztsysrapidentry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TDataSet;
class TDateTimePicker;
class TEdit;

inline constexpr std::u16string_view ZTSysDeliveriesSettings = u"FarmerDeliveriesUpdateForm";
inline constexpr std::u16string_view ZTSysFarmFieldsSettings = u"FarmFieldsUpdateForm";
// Both windows carry the deliveries caption.
inline constexpr std::u16string_view ZTSysDeliveriesCaption = u"Update Farmer Deliveries Rapid Entry Grid";
inline constexpr std::u16string_view ZTSysDeliveriesGridResource = u"SocietiesFarmerDeliveriesUpdate";
inline constexpr std::u16string_view ZTSysFarmFieldsGridResource = u"SocietiesFarmFieldsUpdate";
inline constexpr std::u16string_view ZTSysDeliveriesReport = u"Farm Deliveries Rapid Entry Report";
inline constexpr std::u16string_view ZTSysFarmFieldsReport = u"Farm Fields Rapid Entry Report";
inline constexpr std::u16string_view ZTSysSocietyHasNoMembers = u"Society has no current members";
inline constexpr std::u16string_view ZTSysDeliveriesQuestion =
    u"Insert data into Farmer-Deliveries table using the entries in the Grid?";
inline constexpr std::u16string_view ZTSysDeliveriesInserted = u"%d records inserted\rWaybillNum and DRP Serial reset ... ";
inline constexpr std::u16string_view ZTSysFarmFieldsQuestion =
    u"Update data in FarmFields table using the entries in the Grid?";
inline constexpr std::u16string_view ZTSysFarmFieldsUpdated = u"%d records updated";
// "'<item>' is not a number of kilos".
inline constexpr std::u16string_view ZTSysKilosNotNumber = u"'%s' is not a number of kilos";

class TfmFarmerDeliveries : public TZTSysRapidEntryForm {
 public:
  // The summary panel (co-op, zone, date, waybill and DPR serial), "Fetch" and "Print Report"
  // (disabled); the date is today.
  TfmFarmerDeliveries(TComponent* AOwner, std::u16string_view aIniName = ZTSysDeliveriesSettings,
                      const std::u16string& aCaption = std::u16string(ZTSysDeliveriesCaption));
  std::u16string ClassName() const override { return u"TfmFarmerDeliveries"; }

  // "Society has no current members" for an empty zone; else Post enabled and the farmer's columns
  // read-only.
  void AfterFetch() override;
  // After the question: one FarmerDeliveries row for each weighing of each row (a single weighing only
  // above 0), all in one transaction, logged "INSERT". The waybill and DPR boxes are emptied whatever
  // the answer, unless a failure rolled the post back (they then keep what the post was for).
  void tbPostClick(TObject* Sender) override;
  // "Farm Deliveries Rapid Entry Report" over the zone and the rows of the last post.
  void PrintReportClick(TObject* Sender);

  TLabel* lbDateDone = nullptr;
  TLabel* lbWaybillNum = nullptr;
  TLabel* lbDPRSerialNum = nullptr;
  TDateTimePicker* deDateDone = nullptr;
  TEdit* edtWaybillNum = nullptr;
  TEdit* edtDPRSerialNum = nullptr;

 protected:
  void DoShow() override;
};

class TfmFarmFields : public TZTSysRapidEntryForm {
 public:
  // The co-op and zone pickers, "Fetch" and "Print Report" (disabled).
  TfmFarmFields(TComponent* AOwner, std::u16string_view aIniName = ZTSysFarmFieldsSettings,
                const std::u16string& aCaption = std::u16string(ZTSysDeliveriesCaption));
  std::u16string ClassName() const override { return u"TfmFarmFields"; }

  // "Society has no current members" for an empty zone; else Post enabled, the key columns read-only,
  // the coordinates shown with six decimals, and every edited row marked Edited.
  void AfterFetch() override;
  // Marks the row being edited Edited, and enables Post.
  void CDSAfterEdit(TDataSet& aDataSet) override;
  // After the question: the FarmFields row of every edited grid row gets the row's plot code, acreages,
  // yield estimate and coordinates, all in one transaction, logged "EDT"; rows not edited are not
  // written.
  void tbPostClick(TObject* Sender) override;
  // "Farm Fields Rapid Entry Report" over the fields of the last post.
  void PrintReportClick(TObject* Sender);

 protected:
  void DoShow() override;
};

}  // namespace kvr
