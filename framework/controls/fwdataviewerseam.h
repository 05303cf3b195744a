// How the layers below the HTML views reach the data viewer: a panel that turns the rows of a SQL
// statement, or a piece of HTML, into a page. The viewer class lives with the HTML views and is made by
// its registered class name; a made component implements IfwDataviewer. GUI thread only.
#pragma once

#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TComponent;
class TWinControl;

// Where the pictures of a page come from: rows of the Images table, or the framework's icons.
enum TDataviewerImageType : uint8_t { ditImagesDB, ditIcon };
// The page layout of statement rows: a line per field, or a line per row.
enum TDataviewerContentType : uint8_t { dctMultiLine, dctSingleLine };

inline constexpr char16_t fwDataviewerClass[] = u"TfwDataviewer";

class IfwDataviewer {
 public:
  IfwDataviewer() = default;
  IfwDataviewer(const IfwDataviewer&) = delete;
  IfwDataviewer& operator=(const IfwDataviewer&) = delete;
  virtual ~IfwDataviewer() = default;

  // The panel itself (placed, aligned and freed through its owner like any control).
  virtual TWinControl* Control() = 0;
  // The settings section; also the basis of the component name.
  virtual void SetIniName(std::u16string_view aIniName) = 0;
  virtual void SetImageManagementType(TDataviewerImageType aType) = 0;
  virtual void SetContentType(TDataviewerContentType aType) = 0;
  // The style sheet, two carriage returns, then the HTML text; writing replaces the HTML text.
  virtual std::u16string Content() const = 0;
  virtual void SetContent(std::u16string_view aHTML) = 0;
  virtual std::u16string StyleSheet() const = 0;
  virtual void SetStyleSheet(std::u16string_view aStyleSheet) = 0;
  // The title handed to the page converter.
  virtual void SetTitle(std::u16string_view aTitle) = 0;
  // The table of the viewer's own business object (adds its actions to the popup menu).
  virtual void SetTableName(std::u16string_view aTableName) = 0;
  // The parent record whose details the viewer shows.
  virtual void SetLink(std::u16string_view aLinkTableName, int32_t aLinkID) = 0;
  // Runs a statement and shows its rows as a page; a text without "SELECT" is shown as an error.
  virtual void Execute(std::u16string_view aSQLStr) = 0;
  virtual void LoadSettings() = 0;
  virtual void SaveSettings() = 0;
};

// A data viewer of the registered class owned by aOwner and placed on aParent with aAlign, its settings
// section aIniName; nullptr (nothing made) while no class is registered under fwDataviewerClass or the
// registered class does not implement IfwDataviewer.
IfwDataviewer* fwMakeDataviewer(TComponent* aOwner, TWinControl* aParent, std::u16string_view aIniName, TAlign aAlign,
                                TDataviewerImageType aImageType);

}  // namespace kvr
