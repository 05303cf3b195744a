// The fixture of the depot and port windows' tests: the task windows' fixture with the message log
// shown beside the main window, the test clock on 2 November 2026 (week 4 of the year that starts on
// 1 October), and the few steps the tests share.
#pragma once

#include "framework/controls/fwcombobox.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/shell/fwmessagelog.h"
#include "platform/rtl/rtldatetime.h"
#include "tests/apps/ztsys/ztsys_rapidentry_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {

class ZTSysDepotWindowsTest : public ZTSysWindowsTest {
 protected:
  void SetUp() override {
    ZTSysWindowsTest::SetUp();
    TestClock().SetNow(EncodeDate(2026, 11, 2) + 0.4);
    MainWindowHooks().MainWindow = [this] { return static_cast<TCustomForm*>(MainWindow); };
    MessageLogText().clear();
  }
  void TearDown() override {
    MainWindowHooks() = TfwMainWindowHooks();
    ZTSysWindowsTest::TearDown();
  }
  // Picks the entry of aBox whose text is aText with the arrow keys.
  void Pick(TfwComboBox* aBox, const std::u16string& aText) {
    aBox->SetFocus();
    const int32_t Rows = aBox->Items().Count();
    for (int32_t I = 0; I < Rows; ++I) Key(VK_UP, {}, aBox);
    for (int32_t I = 0; I < Rows && aBox->Text() != aText; ++I) Key(VK_DOWN, {}, aBox);
    ASSERT_EQ(aBox->Text(), aText);
  }
  // Every timed message since the last ClearTimedMessages, oldest first.
  static std::vector<std::string> TimedMessages() {
    std::vector<std::string> Lines;
    if (TimedMessageForm() == nullptr) return Lines;
    for (int32_t I = 0; I < TimedMessageForm()->HistoryList->Count(); ++I)
      Lines.push_back(U8(TimedMessageForm()->HistoryList->Strings(I)));
    return Lines;
  }
  static void ClearTimedMessages() {
    if (TimedMessageForm() != nullptr) TimedMessageForm()->HistoryList->Clear();
  }
  // The row counts of aTables joined by "/".
  static std::string Counts(std::initializer_list<const char16_t*> aTables) {
    std::string Result;
    for (const char16_t* Table : aTables)
      Result += (Result.empty() ? "" : "/") + One(u"SELECT COUNT(*) FROM " + std::u16string(Table));
    return Result;
  }
};

}  // namespace kvr::test
