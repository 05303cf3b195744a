// The test harness of the widget layer: a test clock that runs queued input while the GUI thread
// sleeps, scripted dialogs that answer prompts without blocking and fail on an unexpected one, scripted
// modal runs, a desktop open service that only records, and input, stepping and screenshots through the window system's test layer. Tests link
// it instead of the test framework's main: its main runs every test under the offscreen platform with
// one 1920 × 1080 screen at 96 dpi (two when KVR_TEST_SCREENS is 2). GUI thread only.
#pragma once

#include "platform/component/cmpclock.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uishell.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace kvr {

class TCheckListBox;

// The harness's clock: Sleep advances it and then runs what DuringSleep queued.
class THarnessClock : public TTestClock {
 public:
  void Sleep(uint32_t Milliseconds) override;
  // Runs Action inside the next Sleep, after the clock moved on.
  void DuringSleep(std::function<void()> Action) { FActions.push_back(std::move(Action)); }
  bool Sleeping() const { return FSleeping; }
  void Clear() { FActions.clear(); }

 private:
  std::vector<std::function<void()>> FActions;
  bool FSleeping = false;
};
THarnessClock& HarnessClock();

struct TDialogRecord {
  TDialogKind Kind = dkMessage;
  std::u16string Caption;
  // The message, the prompt, or the file or folder dialog's title.
  std::u16string Text;
  TMsgDlgType DlgType = mtCustom;
  TMsgDlgButtons Buttons;
  // A message box's button that Enter presses.
  TMsgDlgBtn DefaultButton = mbOK;
};

// What a scripted dialog answers. Result for message boxes; Accept (false: cancelled) and Value (the
// text, file or folder name, or the print dialog's PDF file) for the others; Colour and FontName for
// the pickers.
struct TDialogAnswer {
  TModalResult Result = mrOk;
  // A message box answered by Enter: the result of its default button, whatever Result says.
  bool PressEnter = false;
  bool Accept = true;
  std::u16string Value;
  TColor Colour = clBlack;
  std::u16string FontName;
};

class TScriptedDialogs : public TDialogs {
 public:
  // Fails the running test for every expectation left unused.
  ~TScriptedDialogs() override;
  // Expects a dialog of Kind whose text is exactly Text, answered by the returned answer (fill it in).
  // Expectations are used once each, the first matching one first.
  TDialogAnswer& Expect(TDialogKind Kind, std::u16string Text);
  const std::vector<TDialogRecord>& Records() const { return FRecords; }
  // Fails the running test for every expectation left unused and forgets them.
  void VerifyAllUsed();

  TModalResult MessageDlg(const std::u16string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                          int32_t HelpCtx = 0) override;
  TModalResult MessageDlgDefault(const std::u16string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                 TMsgDlgBtn DefaultButton) override;
  bool InputQuery(const std::u16string& Caption, const std::u16string& Prompt, std::u16string& Value) override;
  bool OpenFile(const TFileDialogOptions& Options, std::u16string& FileName) override;
  bool SaveFile(const TFileDialogOptions& Options, std::u16string& FileName) override;
  // Recorded as an open-file dialog; the answer's Value holds the chosen names one a line.
  bool OpenFiles(const TFileDialogOptions& Options, std::vector<std::u16string>& FileNames) override;
  bool SelectFolder(const std::u16string& Caption, std::u16string& Folder) override;
  bool PickColour(TColor& Colour) override;
  bool PickFont(TFont& Font) override;
  // Recorded with the settings' Title as text; an accepted print dialog prints to the PDF file named
  // by the answer's Value, so that a test reads back what was printed.
  bool PrinterSetup(TPrintSettings& Settings) override;
  bool PrintDialog(TPrintSettings& Settings) override;

 private:
  struct TExpectation {
    TDialogKind Kind;
    std::u16string Text;
    TDialogAnswer Answer;
  };
  // Records the dialog and answers the matching expectation, or fails the test at once and answers
  // nothing.
  std::optional<TDialogAnswer> Answer(const TDialogRecord& Record);
  std::deque<TExpectation> FExpected;
  std::vector<TDialogRecord> FRecords;
};

// The desktop's open service of the tests: records what would have been opened and opens nothing.
class TRecordedShell : public TShellService {
 public:
  bool Open(const std::u16string& Target) override {
    FOpened.push_back(Target);
    return true;
  }
  const std::vector<std::u16string>& Opened() const { return FOpened; }
  void Clear() { FOpened.clear(); }

 private:
  std::vector<std::u16string> FOpened;
};

// The fixture of GUI tests: scripted dialogs, modal runs and a recorded open service in place for each
// test, every form the test left with the application freed after it.
class TGuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TScriptedDialogs& ScriptedDialogs() { return FDialogs; }
  TRecordedShell& RecordedShell() { return FShell; }
  THarnessClock& TestClock() { return HarnessClock(); }

  // Moves the clock on by Milliseconds, stopping at each timer due on the way so that timers fire in
  // due order, and handles messages at each stop.
  void Advance(uint32_t Milliseconds);
  // Runs Action (input arriving) inside the next Sleep of the GUI thread: its input is queued and
  // handled by the loop afterwards.
  void DuringSleep(std::function<void()> Action) { HarnessClock().DuringSleep(std::move(Action)); }
  // The next modal run must be of a T: Script runs inside it and must end it.
  template <class T>
  void ExpectModal(std::function<void(T&)> Script) {
    FModalScripts.push_back({typeid(T).name(), [Script = std::move(Script)](TCustomForm& Form) {
                               auto* Typed = dynamic_cast<T*>(&Form);
                               if (Typed == nullptr) return false;
                               Script(*Typed);
                               return true;
                             }});
  }

  // Input through the window system's test layer, then the loop handles what it caused. Inside a sleep
  // the input is queued instead.
  void Click(TControl* Control);
  // A click at a point of Control (its coordinates) with Shift held, on the widget part under it.
  void ClickAt(TControl* Control, TPoint At, TShiftState Shift = {});
  // A double click at a point of Control (its coordinates), on the widget part under it.
  void DoubleClickAt(TControl* Control, TPoint At);
  void Type(TControl* Control, const std::u16string& Text);
  // A key on Target (the focused control of the active form when nullptr); VK_ADD, VK_SUBTRACT and
  // VK_NUMPAD0 to VK_NUMPAD9 come from the numeric keypad.
  void Key(uint16_t VirtualKey, TShiftState Shift = {}, TControl* Target = nullptr);
  // A right click on Control through the window system: the pop-up menu of the control (or of its
  // nearest parent with one) pops, Check (when given) sees it shown, and the item whose caption read
  // without accelerators is Caption ("Sub|Item" inside a submenu) is picked, none for an empty Caption.
  // Answers whether a menu popped and the item could be picked.
  bool RightClick(TControl* Control, const std::u16string& Caption, std::function<void(TPopupMenu& Menu)> Check = {});
  // Moves the pointer, no button held, to a point of Control (its coordinates), on the widget part there.
  void MouseMove(TControl* Control, TPoint At);
  // Drags with the left button from the middle of Control by DX, DY pixels.
  void Drag(TControl* Control, int32_t DX, int32_t DY);
  // Drags with the left button from From to To (Control's coordinates), through the point between.
  void Drag(TControl* Control, TPoint From, TPoint To);
  // Drags Source onto Target and lets go at At (Target's coordinates): the left button is pressed at
  // From (Source's coordinates; its middle when not given), then a dmAutomatic source is moved the drag
  // distance and a dmManual one gets BeginDrag(true) as its mouse-down handler would call it. The drop
  // goes where the window system would send it, and only when the target took the drag.
  void DragTo(TControl* Source, TControl* Target, TPoint At, std::optional<TPoint> From = std::nullopt);
  // Drops Paths from the desktop at At of Control: full file paths, or URLs when they hold "://".
  void DropFiles(TControl* Control, const std::vector<std::u16string>& Paths, TPoint At);
  // Where row Index's check box of a check list is, in the list's coordinates (for ClickAt).
  static TPoint CheckBoxPoint(TCheckListBox* List, int32_t Index);
  // Saves Control's picture as <screenshots>/<Name>.png and answers the path.
  std::string Screenshot(TControl* Control, const std::string& Name);

 private:
  struct TModalScript {
    const char* TypeName;
    std::function<bool(TCustomForm&)> Run;
  };
  void RunModalScript(TCustomForm& Form);
  void AfterInput();

  TScriptedDialogs FDialogs;
  TDialogs* FPreviousDialogs = nullptr;
  TRecordedShell FShell;
  TShellService* FPreviousShell = nullptr;
  std::deque<TModalScript> FModalScripts;
};

// ---- Child runs: one case of this test program alone, in a process of its own ----

// Child side: writes Line and a line feed to the parent's pipe; nothing outside a child run.
void ReportToParent(const std::string& Line);
// Runs test Name ("Suite.Case", usually a DISABLED_ one) of this program alone in a child process, with
// Extra ("NAME=value", when not empty) added to its environment, and answers everything it reported
// once it ended; Status gets its wait status. Signal, when not 0, is sent once it reported "ready".
std::string RunChildTest(const std::string& Name, int& Status, const std::string& Extra = {}, int Signal = 0);

}  // namespace kvr
