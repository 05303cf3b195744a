// The data grid's shared look and its saved arrangements: the style set every grid draws with, read
// from the settings text "GridStyles" of section "Globals" (for everybody), and the places a grid's
// arrangement text is kept (a table row's ObjectProperties, the user's "GridSettings" entry, or memory
// only). The arrangement text is the grid view's own (TGridTableView::SaveArrangement); it passes in
// memory. GUI thread only.
#pragma once

#include "framework/data/fwmemini.h"
#include "platform/ui/grid/uigridstyle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

// The style settings text used while nothing is stored or no database is connected: its lines joined
// by carriage returns, each value followed by one blank.
std::u16string DefaultGridStylesText();

class TfwGridStyles : public TStyleRepository {
 public:
  // Makes the sixteen styles, the settings text and the font, then loads the shared settings.
  explicit TfwGridStyles(TComponent* AOwner);
  ~TfwGridStyles() override;
  std::u16string ClassName() const override { return u"TfwGridStyles"; }

  // While connected the stored "Globals"/"GridStyles" text (the default text when none), else the
  // default text; then ApplySettings.
  void LoadSettings();
  // Stores the text for everybody under "Globals"/"GridStyles", then ApplySettings.
  void SaveSettings();
  // Sets the styles from the text; absent keys take the defaults.
  void ApplySettings();
  // The ini-text editor over the settings; on changes and "Save Changes to System Settings?" Yes, the
  // edited text is saved.
  void OpenSettingsFormAndSave(TObject* Sender);

  const TFont& Font() const { return FFont; }
  // Copies Value, writes [Font] Name and Size into the text and gives the font to the styles.
  void SetFont(const TFont& Value);
  TfwMemIni& Ini() { return *FIni; }

  TColor TextColor = 0, SelectionColor = 0, EvenColor = 0, GroupHeaderColor = 0, IDColumnColor = 0, OddColor = 0,
         RowColor = 0;
  TStyle *SQLColumn, *GridBody, *GridEven, *GridOdd, *GroupFooter, *GroupHeader, *Header, *Footer, *IDColumn,
      *MoneyColumn, *FloatColumn, *FloatColumn4Dec, *MemoColumn, *ColorColumn, *Selection, *RowContent;

 private:
  std::unique_ptr<TfwMemIni> FIni;
  TFont FFont;
};

// Where a grid keeps its arrangement, chosen from its SaveID and IniTableName at each load and save.
enum TfwGridLayoutPlace : uint8_t { glpNone, glpTableRow, glpUserSettings };
TfwGridLayoutPlace GridLayoutPlace(int32_t aSaveID, std::u16string_view aIniTableName);

}  // namespace kvr
