// The small viewer and utility windows: the data-viewer window's statement-or-HTML choice and its own
// settings names, the HTML viewer's safety with pages from elsewhere, the pop-out HTML editor window
// over recording editors and toolbars, the About box and the compare-databases picker.
#include "tests/framework/data/fw_dbfixtures.h"

#include "framework/controls/fwdataviewerseam.h"
#include "framework/controls/fwhtmleditorseam.h"
#include "framework/controls/uToolbars.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwhints.h"
#include "framework/shell/fwviewerforms.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/diagram/uidiagram.h"
#include "platform/ui/html/uihtmlpanel.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uistdctrls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvr::test {
namespace {

// ---- A recording data viewer ----

class TRecordingDataviewer : public TPanel, public IfwDataviewer {
 public:
  explicit TRecordingDataviewer(TComponent* AOwner) : TPanel(AOwner) { Made.push_back(this); }
  // Takes the pointer out again, so that Made lists live viewers and holds no dangling one.
  ~TRecordingDataviewer() override { std::erase(Made, this); }
  std::u16string ClassName() const override { return u"TRecordingDataviewer"; }

  TWinControl* Control() override { return this; }
  void SetIniName(std::u16string_view aIniName) override { IniName = aIniName; }
  void SetImageManagementType(TDataviewerImageType aType) override { ImageType = aType; }
  void SetContentType(TDataviewerContentType) override {}
  // Joins style sheet and page with two carriage returns. The tests read HTML() and StyleSheet()
  // instead, so that each part can be compared alone.
  std::u16string Content() const override { return FStyle + u"\r\r" + FHTML; }
  void SetContent(std::u16string_view aHTML) override { FHTML = aHTML; }
  std::u16string StyleSheet() const override { return FStyle; }
  void SetStyleSheet(std::u16string_view aStyleSheet) override { FStyle = aStyleSheet; }
  void SetTitle(std::u16string_view) override {}
  void SetTableName(std::u16string_view aTableName) override { TableName = aTableName; }
  void SetLink(std::u16string_view, int32_t) override {}
  // Keeps the statement and runs nothing, so a test can tell from Executed whether the window
  // chose the statement path, without a database behind it.
  void Execute(std::u16string_view aSQLStr) override { Executed.emplace_back(aSQLStr); }
  void LoadSettings() override {}
  void SaveSettings() override {}

  std::u16string HTML() const { return FHTML; }
  // Starts as a text that is not empty. A check for an empty name therefore proves that the window
  // really passed one, and does not pass on an untouched field.
  std::u16string IniName = u"<unset>";
  // Starts on a value other than ditIcon for the same reason: the later check holds only if the
  // window set the type.
  TDataviewerImageType ImageType = ditImagesDB;
  std::u16string TableName;
  std::vector<std::u16string> Executed;
  static inline std::vector<TRecordingDataviewer*> Made;

 private:
  std::u16string FStyle;
  std::u16string FHTML;
};

class ViewerFormsTest : public TGuiTest {
 protected:
  // The class registry outlives a single test. Without this clearing, the tests that count on no
  // viewer or editor class being registered would depend on the order in which tests run.
  void TearDown() override {
    UnregisterAllClasses();
    TGuiTest::TearDown();
  }
  // The window finds its viewer through the registry under this name, so a test must call this
  // before it constructs a TfwDataviewerForm. Otherwise Dataviewer is null.
  static void RegisterDataviewer() {
    RegisterClass(fwDataviewerClass,
                  [](TComponent* O) -> std::unique_ptr<TComponent> { return std::make_unique<TRecordingDataviewer>(O); });
  }
};

// Text counts as a statement when it holds both SELECT and FROM in capitals, wherever they stand.
// "SELECT 1" lacks FROM and the list paragraph lacks SELECT, so both are shown as HTML, while the
// report text has both words behind its heading and is run.
TEST_F(ViewerFormsTest, DataviewerRunsOnlyUpperCaseStatementsAndShowsTheRestAsHTML) {
  RegisterDataviewer();
  struct {
    const char16_t* Text;
    bool RunsAsSQL;
  } Cases[] = {
      {u"SELECT Name FROM Staff", true},
      {u"select name from staff", false},
      {u"Select Name From Staff", false},
      {u"SELECT 1", false},
      {u"<p>Taken FROM the list</p>", false},
      {u"<h1>Report</h1>SELECT ID FROM Staff WHERE ID > 3", true},
  };
  // Each case gets a window of its own, because the recorder's Executed and HTML add up over its
  // life and a branch is checked by the other one being empty.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    auto Form = std::make_unique<TfwDataviewerForm>(nullptr);
    ASSERT_NE(Form->Dataviewer, nullptr);
    auto* Viewer = dynamic_cast<TRecordingDataviewer*>(Form->Dataviewer);
    Form->Execute(std::u16string_view(Case.Text));
    EXPECT_TRUE(Form->Visible());
    // This form of Execute returns with the window still open and not modal, which is why the case
    // closes it itself at the end.
    EXPECT_FALSE(Form->Modal());
    if (Case.RunsAsSQL) {
      // The statement is passed on whole. In the last case the recorder receives the heading in
      // front of SELECT as well, not just the part from SELECT onwards.
      EXPECT_EQ(Viewer->Executed, std::vector<std::u16string>{Case.Text});
      EXPECT_EQ(Viewer->HTML(), u"");
    } else {
      EXPECT_TRUE(Viewer->Executed.empty());
      EXPECT_EQ(Viewer->HTML(), Case.Text);
    }
    // Checked after both branches: neither path may leave another cursor behind once Execute has
    // returned.
    EXPECT_EQ(Screen().Cursor(), crDefault);
    Form->Close();
  }
}

TEST_F(ViewerFormsTest, EveryDataviewerWindowHasASettingsNameOfItsOwn) {
  RegisterDataviewer();
  // Declared before the two windows, so it is destroyed after them. They keep it as their popup
  // parent and must not outlive it.
  TForm Main(nullptr);
  Application().SetMainForm(&Main);
  auto First = std::make_unique<TfwDataviewerForm>(nullptr);
  auto Second = std::make_unique<TfwDataviewerForm>(nullptr);
  // Main lives on the stack, so the application must let go of it before the test ends. The
  // PopupParent check below still finds Main, which shows that the windows take it while they are
  // constructed.
  Application().SetMainForm(nullptr);
  for (TfwDataviewerForm* Form : {First.get(), Second.get()}) {
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the name begins with "Dataviewer". The size check after it asks for something more behind
    // that prefix.
    EXPECT_EQ(U8(Form->IniName).rfind("Dataviewer", 0), 0u) << U8(Form->IniName);
    EXPECT_GT(Form->IniName.size(), std::u16string(u"Dataviewer").size());
    auto* Viewer = dynamic_cast<TRecordingDataviewer*>(Form->Dataviewer);
    ASSERT_NE(Viewer, nullptr);
    // The viewer keeps no settings of its own and shows icons; it fills the window.
    EXPECT_EQ(Viewer->IniName, u"");
    EXPECT_EQ(Viewer->ImageType, ditIcon);
    EXPECT_EQ(Viewer->Align(), alClient);
    EXPECT_EQ(Viewer->Parent(), Form);
    EXPECT_EQ(Viewer->StyleSheet(), fwDataviewerFormStyleSheet());
    EXPECT_EQ(Form->PopupParent(), &Main);
  }
  // Both windows are alive here, so their names must differ even when no window has been closed in
  // between. A shared name would mix their stored settings.
  EXPECT_NE(First->IniName, Second->IniName);
  // One call has to reach two places: the viewer inside the window, and the window's own
  // TableName().
  First->SetTableName(u"Staff");
  EXPECT_EQ(dynamic_cast<TRecordingDataviewer*>(First->Dataviewer)->TableName, u"Staff");
  EXPECT_EQ(First->TableName(), u"Staff");
}

TEST_F(ViewerFormsTest, DataviewerTitleAndContentAreShownModally) {
  RegisterDataviewer();
  auto Form = std::make_unique<TfwDataviewerForm>(nullptr);
  // The checks inside the callback count for nothing if no modal window opens, so the flag proves
  // that it ran.
  bool Ran = false;
  // Set up before Execute, because the call with a title does not return until the modal run is
  // over.
  ExpectModal<TfwDataviewerForm>([&](TfwDataviewerForm& F) {
    Ran = true;
    EXPECT_TRUE(F.Modal());
    EXPECT_EQ(F.Title(), u"Notes");
    EXPECT_EQ(dynamic_cast<TRecordingDataviewer*>(F.Dataviewer)->HTML(), u"<p>SELECT x FROM y</p>");
    // Ends the modal run. Without a result Execute would not come back to the test.
    F.SetModalResult(mrOk);
  });
  // Shown as text even though it reads like a statement.
  Form->Execute(u"Notes", u"<p>SELECT x FROM y</p>");
  EXPECT_TRUE(Ran);
  EXPECT_TRUE(dynamic_cast<TRecordingDataviewer*>(Form->Dataviewer)->Executed.empty());
  // The format form fills the pattern first.
  Form->ExecuteFmt(u"SELECT * FROM Staff WHERE ID = %d", 12);
  // The pattern becomes "SELECT * FROM Staff WHERE ID = 12", which has both capital words and is
  // therefore run. It is the sole entry because the modal call before it added none.
  EXPECT_EQ(dynamic_cast<TRecordingDataviewer*>(Form->Dataviewer)->Executed,
            std::vector<std::u16string>{u"SELECT * FROM Staff WHERE ID = 12"});
  Form->Close();
}

// No class is registered here, so the window is built without a viewer. Even a text that would be
// run as a statement must then leave the window usable and visible.
TEST_F(ViewerFormsTest, DataviewerWindowWithoutAViewerClassStillShows) {
  auto Form = std::make_unique<TfwDataviewerForm>(nullptr);
  EXPECT_EQ(Form->Dataviewer, nullptr);
  Form->Execute(u"SELECT 1 FROM Staff");
  EXPECT_TRUE(Form->Visible());
  Form->Close();
}

// ---- The HTML viewer and pages from elsewhere ----

// A loopback listener that counts the connections made to it.
class TCountingListener {
 public:
  // The address is zeroed, so its port is 0 and the system picks a free one, which keeps parallel
  // runs from colliding. The port is known only after bind, so getsockname reads it back into
  // Port.
  TCountingListener() {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
    // The system completes waiting connections by itself, up to about this backlog, so a client
    // can connect before anyone calls accept and still be counted later.
    listen(FSocket, 8);
    // Lets accept fail at once when nobody is waiting. On a blocking socket the loop in Accepted
    // would hang after the last client.
    fcntl(FSocket, F_SETFL, O_NONBLOCK);
    socklen_t Length = sizeof Address;
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Length);
    Port = ntohs(Address.sin_port);
  }
  ~TCountingListener() { close(FSocket); }
  // Takes in all clients waiting now and returns the total since construction, not the number
  // since the last call. Asking twice without a new client gives the same value.
  int Accepted() {
    for (int Client; (Client = accept(FSocket, nullptr, nullptr)) >= 0;) {
      close(Client);
      ++FAccepted;
    }
    return FAccepted;
  }
  int Port = 0;

 private:
  int FSocket = -1;
  int FAccepted = 0;
};

// First a plain connection proves that the listener counts, then a page full of outside references
// is shown. The total must stay where the probe left it.
TEST_F(ViewerFormsTest, HtmlViewerRunsNoScriptAndFetchesNothingFromElsewhere) {
  TCountingListener Server;
  ASSERT_GT(Server.Port, 0);
  const std::u16string Base = u"http://127.0.0.1:" + IntToStr(Server.Port);
  // The listener is live: a plain connection reaches it.
  {
    int Probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(Server.Port));
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(Probe, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
    close(Probe);
    Advance(20);
    // This one connection is the base line. The final check expects 1 again, so any fetch made by
    // the viewer would show as 2 or more.
    ASSERT_EQ(Server.Accepted(), 1);
  }
  auto Form = std::make_unique<TfwHtmlViewer>(nullptr, u"Mail Viewer");
  // The settings name is the title with its space taken out: "Mail Viewer" becomes "MailViewer".
  EXPECT_EQ(Form->IniName, u"MailViewer");
  EXPECT_EQ(Form->HTMLViewer->Align(), alClient);
  // The style sheet is tested apart from the page, since an import in it is a further way to reach
  // the server. The colour rule gives it some ordinary content too.
  Form->SetStyleSheet(u"@import url(\"" + Base + u"/s.css\"); p { color: #102030; }");
  // Each way of loading has its own path: a linked sheet, a script file, an onload jump, an image
  // and a frame. The inline script would write "injected" into the page if it ran.
  Form->SetContent(u"<html><head><link rel=\"stylesheet\" href=\"" + Base + u"/l.css\"><script src=\"" + Base +
                   u"/a.js\"></script><script>document.write('injected')</script></head><body "
                   u"onload=\"location='" + Base + u"/o'\"><p>Hello</p><img src=\"" + Base +
                   u"/i.png\"><iframe src=\"" + Base + u"/f.html\"></iframe></body></html>");
  Form->Show();
  Screenshot(Form.get(), "fw_html_viewer");
  // The content and the count are read after this step rather than right after Show, so that a
  // load begun late is still noticed.
  Advance(200);
  const std::string Shown = U8(Form->Content());
  EXPECT_NE(Shown.find("Hello"), std::string::npos);
  EXPECT_EQ(Shown.find("script"), std::string::npos) << Shown;
  // The word occurs in the script's source and in what the script would write, so its absence
  // rules out both a kept script and one that ran.
  EXPECT_EQ(Shown.find("injected"), std::string::npos) << Shown;
  EXPECT_EQ(Shown.find("onload"), std::string::npos) << Shown;
  EXPECT_EQ(Server.Accepted(), 1);
  // Nothing may be handed to the desktop shell either, which would open the address without the
  // viewer itself connecting.
  EXPECT_TRUE(RecordedShell().Opened().empty());
  Form->Close();
}

// ---- The pop-out HTML editor window ----

struct TEditorLog {
  // Holds the calls in the order they came in, since the tests compare order as well as content.
  std::vector<std::string> Calls;
  void Add(std::string Call) { Calls.push_back(std::move(Call)); }
};
// Editors and toolbars write to this one log, so the order between calls on different objects can
// be seen. It lives as long as the program, and each case has to clear it first.
TEditorLog& EditorLog() {
  static TEditorLog Log;
  return Log;
}

class TRecordingHtmlEditor : public TPanel, public IfwHtmlEditor {
 public:
  // A plain panel would be passed over when focus is given out. As a tab stop it can become the
  // active control, which the window test checks after Show.
  explicit TRecordingHtmlEditor(TComponent* AOwner) : TPanel(AOwner) { SetTabStop(true); }
  std::u16string ClassName() const override { return u"TRecordingHtmlEditor"; }
  TWinControl* Control() override { return this; }
  void RemoveEditorFormAccess() override { EditorLog().Add("RemoveEditorFormAccess"); }
  bool ReadOnly() const override { return FReadOnly; }
  void SetReadOnly(bool Value) override {
    EditorLog().Add(Value ? "ReadOnly" : "ReadWrite");
    FReadOnly = Value;
  }

 protected:
  // Protected rather than private, because the table-field editor below changes it without going
  // through SetReadOnly.
  bool FReadOnly = false;
};

class TRecordingDataHtmlEditor : public TRecordingHtmlEditor, public IfwDataHtmlEditor {
 public:
  using TRecordingHtmlEditor::TRecordingHtmlEditor;
  void SetDataField(std::u16string_view aFieldName) override { EditorLog().Add("DataField " + U8(aFieldName)); }
  void SetTableName(std::u16string_view aTableName) override { EditorLog().Add("TableName " + U8(aTableName)); }
  // Read-only unless it posts to the database.
  void SetPostDirectToDatabase(bool Value) override {
    EditorLog().Add(Value ? "PostDirect" : "NoPostDirect");
    // Sets the flag directly, so no "ReadOnly" entry appears in the log. True leaves the flag
    // alone: it does not make a read-only editor writable.
    if (!Value) FReadOnly = true;
  }
};

class TRecordingDBHtmlEditor : public TRecordingHtmlEditor, public IfwDBHtmlEditor {
 public:
  using TRecordingHtmlEditor::TRecordingHtmlEditor;
  void SetDataField(std::u16string_view aFieldName) override { EditorLog().Add("DataField " + U8(aFieldName)); }
  // Logs whether a source was given, not which one, so that the expected lists can stay plain
  // text.
  void SetDataSource(TDataSource* aDataSource) override {
    EditorLog().Add(aDataSource != nullptr ? "DataSource" : "NoDataSource");
  }
};

class TRecordingEdToolbar : public TfwToolbar, public IfwHtmlEdToolbar {
 public:
  explicit TRecordingEdToolbar(TComponent* AOwner) : TfwToolbar(AOwner) {}
  std::u16string ClassName() const override { return u"TRecordingEdToolbar"; }
  // Keeps the editor so that the test can compare it with the window's own. The log entry shows
  // when the binding took place.
  void SetHtmlEditor(IfwHtmlEditor* aEditor) override {
    Editor = aEditor;
    EditorLog().Add("Toolbar bound");
  }
  void CreateReadOnlyUI() override { EditorLog().Add("ReadOnlyUI"); }
  void CreateReadWriteUI() override { EditorLog().Add("ReadWriteUI"); }
  IfwHtmlEditor* Editor = nullptr;
};

void RegisterHtmlEditors() {
  RegisterClass(fwHtmlEditorClass,
                [](TComponent* O) -> std::unique_ptr<TComponent> { return std::make_unique<TRecordingHtmlEditor>(O); });
  RegisterClass(fwDataHtmlEditorClass, [](TComponent* O) -> std::unique_ptr<TComponent> {
    return std::make_unique<TRecordingDataHtmlEditor>(O);
  });
  RegisterClass(fwDBHtmlEditorClass,
                [](TComponent* O) -> std::unique_ptr<TComponent> { return std::make_unique<TRecordingDBHtmlEditor>(O); });
  RegisterClass(fwHtmlEdToolbarClass,
                [](TComponent* O) -> std::unique_ptr<TComponent> { return std::make_unique<TRecordingEdToolbar>(O); });
}

TEST_F(ViewerFormsTest, HtmlEditorWindowBindsTheEditorOfTheAskedClassToItsToolbar) {
  RegisterHtmlEditors();
  TDataSource Source(nullptr);
  // Calls lists what must happen while the window is constructed. The toolbar is bound first and
  // its buttons are made last, because the calls in between can still change whether the editor is
  // read-only.
  struct {
    const char16_t* EditorClass;
    bool ReadOnly;
    bool PostDirect;
    TDataSource* Datasource;
    std::vector<std::string> Calls;
  } Cases[] = {
      {fwHtmlEditorClass, false, false, nullptr,
       {"Toolbar bound", "RemoveEditorFormAccess", "ReadWrite", "ReadWriteUI"}},
      {fwHtmlEditorClass, true, false, nullptr, {"Toolbar bound", "RemoveEditorFormAccess", "ReadOnly", "ReadOnlyUI"}},
      {fwDataHtmlEditorClass, false, true, nullptr,
       {"Toolbar bound", "RemoveEditorFormAccess", "ReadWrite", "DataField Notes", "TableName Staff", "PostDirect",
        "ReadWriteUI"}},
      // A table-field editor that may not post stays read-only: the toolbar follows the editor.
      {fwDataHtmlEditorClass, false, false, nullptr,
       {"Toolbar bound", "RemoveEditorFormAccess", "ReadWrite", "DataField Notes", "TableName Staff", "NoPostDirect",
        "ReadOnlyUI"}},
      {fwDBHtmlEditorClass, false, false, &Source,
       {"Toolbar bound", "RemoveEditorFormAccess", "ReadWrite", "DataField Notes", "DataSource", "ReadWriteUI"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(U8(Case.EditorClass) + (Case.ReadOnly ? " read-only" : ""));
    // The log is shared by all cases, so entries of the window before would otherwise spoil the
    // comparison.
    EditorLog().Calls.clear();
    TfwHtmlEditorFormProperties Properties;
    Properties.EditorClass = Case.EditorClass;
    // Field and table are set for every class, yet the plain editor's expected list has neither
    // and the DBHtml editor's has no table. The window passes on only what the editor's interface
    // can take.
    Properties.DataField = u"Notes";
    Properties.TableName = u"Staff";
    Properties.Datasource = Case.Datasource;
    Properties.PostDirectToDatabase = Case.PostDirect;
    Properties.ReadOnly = Case.ReadOnly;
    auto Form = std::make_unique<TfwHTMLEditorForm>(nullptr, u"Html Editor", Properties);
    // Compared before Show, so all of the binding has to be done by the constructor.
    EXPECT_EQ(EditorLog().Calls, Case.Calls);
    ASSERT_NE(Form->HtmlEditor, nullptr);
    auto* Toolbar = dynamic_cast<TRecordingEdToolbar*>(Form->MainToolbar);
    ASSERT_NE(Toolbar, nullptr);
    EXPECT_EQ(Toolbar->Editor, Form->HtmlEditor);
    EXPECT_EQ(Form->HtmlEditor->Control()->Align(), alClient);
    EXPECT_EQ(Form->Width(), 970);
    // The plain toolbar is gone: one toolbar, holding the Close button.
    int32_t Toolbars = 0;
    // Looks at the window's direct children only. A count of 2 would mean that the plain toolbar
    // stayed beside the editor's.
    for (int32_t I = 0; I < Form->ControlCount(); ++I)
      if (dynamic_cast<TfwToolbar*>(Form->Controls(I)) != nullptr) ++Toolbars;
    EXPECT_EQ(Toolbars, 1);
    TControl* CloseButton = Toolbar->ControlByCaption(u"Close");
    ASSERT_NE(CloseButton, nullptr);
    Form->Show();
    // Showing the window must put the focus in the editor, so that the user can type at once.
    EXPECT_EQ(Form->ActiveControl(), Form->HtmlEditor->Control());
    Click(CloseButton);
    EXPECT_FALSE(Form->Visible());
  }
}

// The registry is empty and the properties are left at their defaults. The window then has no
// editor, but it must keep a toolbar whose Close button works.
TEST_F(ViewerFormsTest, HtmlEditorWindowWithoutTheEditorClassesKeepsItsPlainToolbar) {
  TfwHtmlEditorFormProperties Properties;
  auto Form = std::make_unique<TfwHTMLEditorForm>(nullptr, u"Html Editor", Properties);
  EXPECT_EQ(Form->HtmlEditor, nullptr);
  ASSERT_NE(Form->MainToolbar, nullptr);
  EXPECT_NE(Form->MainToolbar->ControlByCaption(u"Close"), nullptr);
  Form->Show();
  Click(Form->MainToolbar->ControlByCaption(u"Close"));
  EXPECT_FALSE(Form->Visible());
}

// ---- About box ----

TEST_F(ViewerFormsTest, AboutBoxShowsTheVersionTextAndTheComments) {
  bool Ran = false;
  ExpectModal<TfwAboutForm>([&](TfwAboutForm& F) {
    Ran = true;
    EXPECT_EQ(F.Caption(), u"About");
    EXPECT_EQ(F.IniName, u"AboutForm");
    EXPECT_FALSE(F.MainToolbar->Visible());
    EXPECT_EQ(F.ClientWidth(), 300);
    EXPECT_EQ(F.ClientHeight(), 250);
    EXPECT_EQ(F.ProductName->Caption(), GlobalDialogs()->ApplicationVersion());
    // Guards the comparison above, which would also pass if both texts were empty.
    EXPECT_FALSE(F.ProductName->Caption().empty());
    EXPECT_EQ(F.Comments->Caption(), u"Built for the test run");
    EXPECT_FALSE(F.ProgramIcon->Picture().Empty());
    Screenshot(&F, "fw_about_box");
    Click(F.OKButton);
  });
  // Creates the box, runs it and frees it within this one call, so the test can look at the box
  // only from inside the callback.
  TfwAboutForm::ShowAbout(u"Built for the test run");
  EXPECT_TRUE(Ran);
  // Freed after the run.
  for (int32_t I = 0; I < Application().ComponentCount(); ++I)
    EXPECT_EQ(dynamic_cast<TfwAboutForm*>(Application().Components(I)), nullptr);
}

// ---- Diagram navigator ----

TEST_F(ViewerFormsTest, OneNavigatorWindowDrawsTheDiagramItIsGivenUntilThatIsFreed) {
  TForm Main(nullptr);
  // Set before Execute, because the navigator takes the main form as its owner when it is first
  // made.
  Application().SetMainForm(&Main);
  auto First = std::make_unique<TDiagram>(nullptr);
  First->SetBackgroundColor(0x336699);
  auto* Block = Make<TDiagramBlock>(First.get());
  Block->SetDiagram(First.get());
  Block->SetBounds(10, 10, 200, 100);
  TfwDiagramNavigatorForm::Execute(First.get());
  TfwDiagramNavigatorForm* Navigator = TfwDiagramNavigatorForm::Instance();
  ASSERT_NE(Navigator, nullptr);
  EXPECT_EQ(Navigator->Owner(), &Main);
  EXPECT_EQ(Navigator->IniName, u"DiagramNavigator");
  EXPECT_TRUE(Navigator->Visible());
  EXPECT_EQ(Navigator->Color(), 0x336699);
  const int32_t Width = Navigator->DiagramNavigator->Picture().Width();
  // Compared with a fresh export of the same diagram instead of a fixed number, so the check does
  // not depend on margins or scaling.
  EXPECT_EQ(Width, First->ExportBitmap(100)->Width());
  EXPECT_GT(Width, 0);
  Screenshot(Navigator, "fw_diagram_navigator");
  // A grown diagram is drawn again by "Refresh View".
  Block->SetBounds(10, 10, 400, 100);
  EXPECT_TRUE(RightClick(Navigator->DiagramNavigator, u"Refresh View"));
  EXPECT_EQ(Navigator->DiagramNavigator->Picture().Width(), First->ExportBitmap(100)->Width());
  EXPECT_GT(Navigator->DiagramNavigator->Picture().Width(), Width);
  // The same window serves the next diagram; a freed diagram is let go.
  auto Second = std::make_unique<TDiagram>(nullptr);
  Second->SetBackgroundColor(0x102030);
  TfwDiagramNavigatorForm::Execute(Second.get());
  EXPECT_EQ(TfwDiagramNavigatorForm::Instance(), Navigator);
  EXPECT_EQ(Navigator->Diagram(), Second.get());
  EXPECT_EQ(Navigator->Color(), 0x102030);
  // Freed without telling the navigator. The window must notice by itself, drop its pointer and
  // clear the picture.
  Second.reset();
  EXPECT_EQ(Navigator->Diagram(), nullptr);
  EXPECT_TRUE(Navigator->DiagramNavigator->Picture().Empty());
  // With no diagram left the menu entry can still be picked, and it must cope with the null
  // diagram.
  EXPECT_TRUE(RightClick(Navigator->DiagramNavigator, u"Refresh View"));
  Application().SetMainForm(nullptr);
  // Deleted here, ahead of its owner Main, to check that Instance() goes back to null instead of
  // keeping the old address.
  delete Navigator;
  EXPECT_EQ(TfwDiagramNavigatorForm::Instance(), nullptr);
}

// ---- Compare databases ----

TEST_F(ViewerFormsTest, CompareDatabasesWithoutAHandlerSaysSoAndStaysOpen) {
  auto Form = std::make_unique<TfwCompareDatabasesForm>(nullptr, u"Compare DBs");
  // No lists have been filled yet, so these two names are the window's own defaults.
  EXPECT_EQ(Form->SourceDBName(), u"DevDB");
  EXPECT_EQ(Form->TargetDBName(), u"Data");
  Form->Show();
  EXPECT_TRUE(Form->HintManager->Active());
  Screenshot(Form.get(), "fw_compare_databases");
  // Has to be announced before the click that raises the message. The text is compared with its
  // trailing space.
  ScriptedDialogs().Expect(dkMessage, u"No \"On Create Script event\" assigned, cannot continue, sorry. ");
  Click(Form->btnCreateScript);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(Form->Visible());
  Click(Form->btnCancel);
  EXPECT_FALSE(Form->Visible());
  // The hints are active only while the window is shown: on after Show, off again once Cancel has
  // closed it.
  EXPECT_FALSE(Form->HintManager->Active());
}

TEST_F(ViewerFormsTest, CompareDatabasesHandsTheTwoNamesToItsHandlerAndCloses) {
  auto Form = std::make_unique<TfwCompareDatabasesForm>(nullptr, u"Compare DBs");
  // The quotes keep the space inside one name, so this gives three entries and the third is Old
  // Data without quotes. Reading the text back puts the quotes on again.
  Form->SetDatabaseNamesCommaText(u"Data,DevDB,\"Old Data\"");
  EXPECT_EQ(Form->DatabaseNamesCommaText(), u"Data,DevDB,\"Old Data\"");
  for (TComboBox* Box : {Form->cbSourceDatabase, Form->cbTargetDatabase}) {
    ASSERT_EQ(Box->Items().Count(), 3);
    EXPECT_EQ(Box->Items().Strings(2), u"Old Data");
  }
  // The names shown before the lists were filled stay.
  EXPECT_EQ(Form->SourceDBName(), u"DevDB");
  std::vector<std::u16string> Seen;
  // The names are read from Sender while the click is being handled, because that is how a real
  // handler receives the window.
  Form->OnCreateScript = [&](TObject* Sender) {
    auto* F = dynamic_cast<TfwCompareDatabasesForm*>(Sender);
    ASSERT_NE(F, nullptr);
    Seen = {F->SourceDBName(), F->TargetDBName()};
  };
  Form->Show();
  Form->cbTargetDatabase->SetItemIndex(2);
  Click(Form->btnCreateScript);
  // The source was not touched and keeps its default, while entry 2 of the target list is Old
  // Data. With a handler assigned the window then closes, unlike in the test before.
  EXPECT_EQ(Seen, (std::vector<std::u16string>{u"DevDB", u"Old Data"}));
  EXPECT_FALSE(Form->Visible());
}

}  // namespace
}  // namespace kvr::test
