// The framework's small viewer and utility windows: a window holding an HTML panel, the pop-out HTML
// editor window, the data-viewer window (statement rows or HTML text, each window under a settings name
// of its own), the About box and the picker of the two databases of a schema-compare script. The HTML
// panels show a page as given and run no script in it; nothing is fetched from elsewhere. GUI thread
// only.
#pragma once

#include "framework/controls/fwhtmleditorseam.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/shell/uForms.h"

#include <string>
#include <string_view>

namespace kvr {

class IfwDataviewer;
class TButton;
class TDiagram;
class TComboBox;
class THtmlPanel;
class TImage;
class TLabel;
class TPanel;
class TfwHintManager;
class TfwPopupMenu;

// A window over an HTML panel (client-aligned).
class TfwHtmlViewer : public TfwForm {
 public:
  TfwHtmlViewer(TComponent* AOwner, std::u16string_view aIniName);
  std::u16string ClassName() const override { return u"TfwHtmlViewer"; }

  std::u16string Content() const;
  void SetContent(const std::u16string& Value);
  std::u16string StyleSheet() const;
  void SetStyleSheet(const std::u16string& Value);

  THtmlPanel* HTMLViewer = nullptr;
};

// The pop-out HTML editor window: an editor of the class the properties name, bound to an editor
// toolbar that holds the Close button, without a way to pop out again; 970 wide.
class TfwHTMLEditorForm : public TfwForm {
 public:
  // Without the editor classes registered the window keeps its plain toolbar and holds no editor.
  TfwHTMLEditorForm(TComponent* AOwner, std::u16string_view aIniName, const TfwHtmlEditorFormProperties& aProperties);
  std::u16string ClassName() const override { return u"TfwHTMLEditorForm"; }
  // The base, then the focus to the editor.
  void CreateGUI() override;

  IfwHtmlEditor* HtmlEditor = nullptr;
};

// The data-viewer window's own standard-theme style sheet (one style block).
std::u16string_view fwDataviewerFormStyleSheet();

// A window over a data viewer, named "Dataviewer_<n>" with n the next value of the process-wide
// counter, so that no two windows share stored geometry.
class TfwDataviewerForm : public TfwForm {
 public:
  explicit TfwDataviewerForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwDataviewerForm"; }

  // A text that holds both "SELECT" and "FROM" (letter case as written) runs as a statement and shows
  // its rows; any other is shown as HTML. The window is then shown, not modal.
  void Execute(std::u16string_view aSQLOrContent);
  // Caption aTitle, aContent as the HTML, shown modally.
  void Execute(std::u16string_view aTitle, std::u16string_view aContent);
  // The pattern filled with the values, then the first Execute.
  template <class... A>
  void ExecuteFmt(std::u16string_view aPattern, const A&... Args) {
    Execute(std::u16string_view(FormatValues(aPattern, Args...)));
  }

  const std::u16string& TableName() const { return FTableName; }
  void SetTableName(std::u16string_view Value);
  std::u16string Title() const { return Caption(); }
  void SetTitle(std::u16string_view Value) { SetCaption(std::u16string(Value)); }

  // nullptr while no data-viewer class is registered.
  IfwDataviewer* Dataviewer = nullptr;

 private:
  std::u16string FTableName;
};

// The About box: the program's picture, its version text and the caller's comments.
class TfwAboutForm : public TfwForm {
 public:
  explicit TfwAboutForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwAboutForm"; }
  // Shows an About box owned by the main form modally, then frees it.
  static void ShowAbout(std::u16string_view aComments);

  TPanel* MainPanel = nullptr;
  TImage* ProgramIcon = nullptr;
  TLabel* ProductName = nullptr;
  TLabel* lblNotice = nullptr;
  TLabel* Comments = nullptr;
  TButton* OKButton = nullptr;
};

// The navigator of a diagram: the whole diagram drawn to fit the window in the diagram's colour, drawn
// again by "Refresh View" of its popup menu. One window for the program (owned by the main form).
class TfwDiagramNavigatorForm : public TfwForm {
 public:
  explicit TfwDiagramNavigatorForm(TComponent* AOwner);
  ~TfwDiagramNavigatorForm() override;
  std::u16string ClassName() const override { return u"TfwDiagramNavigatorForm"; }
  // The one navigator window, made on first use, shows aDiagram (not modal).
  static void Execute(TDiagram* aDiagram);
  // The one window, nullptr before its first use or once freed.
  static TfwDiagramNavigatorForm* Instance();
  // The base, then pMenu as the window's popup menu.
  void CreateGUI() override;

  TDiagram* Diagram() const { return FDiagram; }
  // Follows aDiagram (nullptr: none) until it is freed and draws it.
  void SetDiagram(TDiagram* aDiagram);

  TImage* DiagramNavigator = nullptr;
  TfwPopupMenu* pMenu = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TDiagram* FDiagram = nullptr;
};

// Picks the source and target databases of an "ALTER SQL" script; the caller fills the lists and builds
// the script in OnCreateScript.
class TfwCompareDatabasesForm : public TfwForm {
 public:
  TfwCompareDatabasesForm(TComponent* AOwner, std::u16string_view aIniName);
  std::u16string ClassName() const override { return u"TfwCompareDatabasesForm"; }

  const std::u16string& DatabaseNamesCommaText() const { return FDatabaseNamesCommaText; }
  // Keeps the names and fills both lists from them.
  void SetDatabaseNamesCommaText(std::u16string_view Value);
  std::u16string SourceDBName() const;
  std::u16string TargetDBName() const;
  // Hints off, then the base.
  void DoCloseQuery(TObject* Sender, bool& CanClose) override;

  // Called by Create Script, which then closes the window; unset, Create Script only says so.
  TNotifyEvent OnCreateScript;

  TfwHintManager* HintManager = nullptr;
  TLabel* lblSourceDB = nullptr;
  TLabel* lblTargetDB = nullptr;
  TComboBox* cbSourceDatabase = nullptr;
  TComboBox* cbTargetDatabase = nullptr;
  TButton* btnCancel = nullptr;
  TButton* btnCreateScript = nullptr;
  TPanel* Panel1 = nullptr;
  TLabel* lblHint = nullptr;

 protected:
  // The base, then hints on.
  void DoShow() override;

 private:
  void btnCreateScriptClick(TObject* Sender);
  std::u16string FDatabaseNamesCommaText;
};

}  // namespace kvr
