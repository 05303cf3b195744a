// What happens to produce at the port: TfmCMCDelCTORs records per depot the week's bags delivered
// (CMCDeliveries) and recorded (CTORs) at a picked port; TfmSecEvacReconciliation stores the bags a
// port received of each shipment edited in the grid, with the shortfall, and marks it received
// (status 10002). Each post writes all its rows in one transaction or none. No menu opens the
// windows: the opener gives the settings name, caption and grid SQL, and may build the panel with
// CreateGUI before the first show, which builds it otherwise. GUI thread only.
#pragma once

#include "apps/ztsys/ztsysrapidentry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TDateTimePicker;

inline constexpr int32_t ZTSysSecEvacReceivedStatusID = 10002;
inline constexpr std::u16string_view ZTSysPortFirstStage =
    u"First Stage of data update complete: %d bags added to CMCDeliveries for %s port.";
inline constexpr std::u16string_view ZTSysPortSecondStage =
    u"Second Stage of data update complete: %d bags added to CTORs for %s port.";
inline constexpr std::u16string_view ZTSysSecEvacShortLoaded = u"SecondaryEvacuation %d shows ShortLoaded Quantity %d ";
inline constexpr std::u16string_view ZTSysSecEvacTooMany = u"SecondaryEvacuation %d shows too many bags delivered! ";
inline constexpr std::u16string_view ZTSysSecEvacDone = u"Data update complete: %d SecEvac records altered.";
inline constexpr std::u16string_view ZTSysPortPickPort = u"Please pick a port from the drop down list before posting";

// The frame both port windows share: the summary panel with the date (today) and the destination port.
class TZTSysPortForm : public TZTSysRapidEntryForm {
 public:
  TZTSysPortForm(TComponent* AOwner, std::u16string_view aIniName, const std::u16string& aCaption);
  std::u16string ClassName() const override { return u"TZTSysPortForm"; }

  // The base step, then the summary panel; once only, whether the opener or the first show calls it.
  void CreateGUI() override;

  TDateTimePicker* DateEdit = nullptr;
  TLabel* lbDate = nullptr;
  TLabel* lbPort = nullptr;
  TfwComboBox* PortsLookup = nullptr;
};

class TfmCMCDelCTORs : public TZTSysPortForm {
 public:
  TfmCMCDelCTORs(TComponent* AOwner, std::u16string_view aIniName, const std::u16string& aCaption);
  std::u16string ClassName() const override { return u"TfmCMCDelCTORs"; }

  // For the picked port and the date's week: a CMCDeliveries row per depot row with CMCWk above 0, then
  // a CTORs row per row with CTORWk above 0, each stage reported; the grid is closed afterwards.
  void tbPostClick(TObject* Sender) override;
  // The text of resource "PortReturnReportSQL", read on first use.
  const std::u16string& PortReturnReportSQL();
  void SetPortReturnReportSQL(const std::u16string& Value) { FPortReturnReportSQL = Value; }

 private:
  std::u16string FPortReturnReportSQL;
};

class TfmSecEvacReconciliation : public TZTSysPortForm {
 public:
  TfmSecEvacReconciliation(TComponent* AOwner, std::u16string_view aIniName, const std::u16string& aCaption);
  std::u16string ClassName() const override { return u"TfmSecEvacReconciliation"; }

  // Each shipment row edited in the grid with BagsReceived above 0: BagsReceived, StatusID 10002 and
  // ShortLoaded = BagsSent - BagsReceived, a shortfall or surplus reported; the grid is closed
  // afterwards.
  void tbPostClick(TObject* Sender) override;
  // The text of resource "SecEvacStockInFlightReportSQL", read on first use.
  const std::u16string& SecEvacStockInFlightReportSQL();
  void SetSecEvacStockInFlightReportSQL(const std::u16string& Value) { FSecEvacStockInFlightReportSQL = Value; }

 private:
  std::u16string FSecEvacStockInFlightReportSQL;
};

}  // namespace kvr
