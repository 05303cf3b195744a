// The report designer: a modal window over a copy of a template, with a tree of its bands and objects,
// a property grid of the selected band or object and the template's XML text in the code editor.
// Save hands the edited template's text to OnSave and closes; Cancel closes handing back nothing.
// GUI thread only.
#pragma once

#include "platform/ui/report/reporttemplate.h"
#include "platform/ui/uiforms.h"

#include <functional>
#include <string>

namespace kvr {

class TButton;
class TCodeEdit;
class TPanel;
class TStringGrid;
class TTreeView;
class TTreeNode;

class TReportDesigner : public TForm {
 public:
  TReportDesigner(TComponent* AOwner, const TReportTemplate& Template);
  std::u16string ClassName() const override { return u"TReportDesigner"; }

  // The template as edited so far (the grid's values and a changed text taken in).
  const TReportTemplate& Template() const { return FTemplate; }
  // Takes the property grid, or the XML text when it was changed, into the template; false (with a
  // message) when the text does not read as a template.
  bool Commit();
  // Selects the node of the band or object named Name; false when there is none.
  bool SelectNamed(std::u16string_view Name);

  // Runs on Save with the template's text.
  std::function<void(const std::u16string& Text)> OnSave;

  TTreeView* Tree;
  TStringGrid* Properties;
  TCodeEdit* Source;
  TPanel* Buttons;
  TButton* SaveButton;
  TButton* CancelButton;

 private:
  void Rebuild();
  void ShowProperties();
  void TakeProperties();
  void Save();
  TReportTemplate FTemplate;
  // The selection: band index, object index within it (-1: the band itself).
  int32_t FBand = -1, FObject = -1;
};

}  // namespace kvr
