// The weekly return of one depot: per society of the depot the bags it sent (with its credit and field
// balance) and the bags advanced to it, and for the depot the week's transfers, the bags graded and
// sealed and the secondary evacuation to a port. One post writes PrimaryEvacuations, Advances,
// GradedSealed, Transfers and SecondaryEvacuations in one transaction. No menu opens the window: its
// opener gives the settings name, caption and grid SQL, and may build the panel with CreateGUI before
// the first show, which builds it otherwise.
// GUI thread only.
#pragma once

#include "apps/ztsys/ztsysrapidentry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TCalcEdit;
class TDataSet;
class TDateTimePicker;
class TfwDataviewer;

inline constexpr std::u16string_view ZTSysDepotFirstStage =
    u"First Stage of data update complete: %d bags added to Advances, and %d bags added to PrimaryEvacuations for "
    u"depot %s";
inline constexpr std::u16string_view ZTSysDepotNoGradedSealed = u"No Graded & Sealed to %s this week";
inline constexpr std::u16string_view ZTSysDepotNoTransfers = u"No Transfers to %s this week";
inline constexpr std::u16string_view ZTSysDepotNoSecondaryEvacuations = u"No Secondary Evacuations from %s this week";
inline constexpr std::u16string_view ZTSysDepotSecondStage =
    u"Second Stage of data update complete: %d bags added to Transfers, %d bags added to Graded & Sealedand %d bags "
    u"added to SecondaryEvacuations for depot %s";
inline constexpr std::u16string_view ZTSysDepotSecondStageLog =
    u"<b>Depot Transfers: %s</b><br>Second Stage of data update complete: %d bags added to Transfers, %d bags added "
    u"to Graded & Sealedand %d bags added to SecondaryEvacuations for depot <b>%s.</b><hr>";
inline constexpr std::u16string_view ZTSysDepotPickDepot = u"Please pick a depot from the drop down list before posting";
inline constexpr std::u16string_view ZTSysDepotPickPort =
    u"Please pick the destination port of the evacuation before posting";
// "The return of depot <name> was not posted, nothing of it was saved:\r<error>".
inline constexpr std::u16string_view ZTSysDepotNotPosted =
    u"The return of depot %s was not posted, nothing of it was saved:\r%s";
// A figure as a whole number of bags, halves to the even number; a value past the 32-bit range is
// held at its end, one that is no number gives 0.
int32_t ZTSysWholeBags(double aValue);
// ZTSysWholeBags of the current row's aFieldName of aDataSet, 0 for NULL; raises when there is no such
// column.
int32_t ZTSysRowBags(TDataSet& aDataSet, std::u16string_view aFieldName);

class TfmDepotsAdvancesTransfers : public TZTSysRapidEntryForm {
 public:
  TfmDepotsAdvancesTransfers(TComponent* AOwner, std::u16string_view aIniName, const std::u16string& aCaption);
  std::u16string ClassName() const override { return u"TfmDepotsAdvancesTransfers"; }

  // The base step, then the summary panel: the week date (today), depot and port pickers, the five
  // figure boxes and the depot's summary viewer ("No data yet loaded"); once only, whether the opener or
  // the first show calls it.
  void CreateGUI() override;
  // Writes the week's return of the picked depot (see the unit's top), all rows or none; afterwards the
  // transfer and evacuation boxes read 0, the grid is closed and the viewer shows the depot.
  void tbPostClick(TObject* Sender) override;

  TCalcEdit* calcGradedSealed = nullptr;
  TCalcEdit* calcSecEvac = nullptr;
  TCalcEdit* calcTransfers = nullptr;
  TDateTimePicker* DateEdit = nullptr;
  TfwComboBox* DepotsLookup = nullptr;
  TLabel* lbDate = nullptr;
  TLabel* lbDepots = nullptr;
  TLabel* lbGradedSealed = nullptr;
  TLabel* lbPort = nullptr;
  TLabel* lbSecondaryEvac = nullptr;
  TLabel* lbTransfers = nullptr;
  TLabel* lbShortLoaded = nullptr;
  TLabel* lbShortAfterRecon = nullptr;
  TLabel* lbDiscrepancyShed = nullptr;
  TfwComboBox* PortsLookup = nullptr;
  TCalcEdit* calcShortLoaded = nullptr;
  TCalcEdit* calcShortAfterRecon = nullptr;
  TCalcEdit* calcDiscrepancyShed = nullptr;
  TfwDataviewer* Viewer = nullptr;
  // The viewer's SQL, one "%d" for the depot; the opener sets it.
  std::u16string ViewerSQLStr;
};

}  // namespace kvr
