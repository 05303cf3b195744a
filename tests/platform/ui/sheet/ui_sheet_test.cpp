// The spreadsheet and its formula bar in a real form: input typed into the bar and into a cell, the sum
// shown by the view, Ctrl+Z and Delete, frozen panes that stay while the sheet scrolls, and a PNG.
#include "platform/ui/sheet/uisheet.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uipeer.h"

#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <string>

namespace kvr {
namespace {

class SheetEditorTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 560, 360);
    Form->SetCaption(u"Spreadsheet");
    Bar = Make<TSheetFormulaBar>(Form);
    Bar->SetParent(Form);
    Bar->SetBounds(0, 0, 560, 26);
    Sheet = Make<TSpreadSheet>(Form);
    Sheet->SetParent(Form);
    Sheet->SetBounds(0, 28, 560, 332);
    Bar->SetSheet(Sheet);
    Form->Show();
  }
  // Clicks the cell, types Text into the formula bar and presses Enter there.
  void Enter(TSheetRef Ref, const std::u16string& Text) {
    const TRect R = Sheet->CellRect(Ref);
    ClickAt(Sheet, TPoint{(R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2});
    ASSERT_EQ(Sheet->CurrentCell(), Ref);
    WidgetAs<QWidget>(Bar)->setFocus();
    Type(Bar, Text);
    Key(VK_RETURN, {}, Bar);
  }
  std::string ShownAt(TSheetRef Ref) const {
    QAbstractItemModel* M = WidgetAs<QTableView>(Sheet)->model();
    return M->index(Ref.Row, Ref.Col).data().toString().toStdString();
  }

  TForm* Form = nullptr;
  TSheetFormulaBar* Bar = nullptr;
  TSpreadSheet* Sheet = nullptr;
};

TEST_F(SheetEditorTest, TypedSumFollowsItsCellsAndCtrlZUndoes) {
  Enter({0, 0}, u"1");
  Enter({1, 0}, u"2");
  Enter({2, 0}, u"3");
  Enter({3, 0}, u"=SUM(A1:A3)");
  EXPECT_EQ(ShownAt({3, 0}), "6");
  // The bar shows the input of the current cell, the view its value.
  EXPECT_EQ(Bar->Text(), u"=SUM(A1:A3)");

  // Typed in place: the first key opens the cell's editor, Enter stores it.
  const TRect A2 = Sheet->CellRect({1, 0});
  ClickAt(Sheet, TPoint{A2.Left + 5, A2.Top + 5});
  Type(Sheet, u"5");
  QWidget* Editor = QApplication::focusWidget();
  ASSERT_NE(Editor, nullptr);
  QKeyEvent Press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(Editor, &Press);
  // The editor hands its text over in a queued call.
  QApplication::processEvents();
  EXPECT_EQ(ShownAt({1, 0}), "5");
  EXPECT_EQ(ShownAt({3, 0}), "9");

  Sheet->SetFocus();
  Key('Z', TShiftState{ssCtrl}, Sheet);
  EXPECT_EQ(ShownAt({1, 0}), "2");
  EXPECT_EQ(ShownAt({3, 0}), "6");

  // Delete clears the current cell, and Escape in the bar throws away what was typed.
  Sheet->SetCurrentCell({0, 0});
  Key(VK_DELETE, {}, Sheet);
  EXPECT_EQ(ShownAt({0, 0}), "");
  EXPECT_EQ(ShownAt({3, 0}), "5");
  WidgetAs<QWidget>(Bar)->setFocus();
  Type(Bar, u"99");
  Key(VK_ESCAPE, {}, Bar);
  EXPECT_EQ(Bar->Text(), u"");
  EXPECT_EQ(ShownAt({0, 0}), "");

  // An edit near the end of the table grows it under the open editor.
  auto* View = WidgetAs<QTableView>(Sheet);
  ASSERT_EQ(View->model()->rowCount(), 100);
  Sheet->SetCurrentCell({95, 0});
  Sheet->SetFocus();
  Type(Sheet, u"7");
  Editor = QApplication::focusWidget();
  ASSERT_NE(Editor, nullptr);
  QApplication::sendEvent(Editor, &Press);
  QApplication::processEvents();
  EXPECT_EQ(ShownAt({95, 0}), "7");
  EXPECT_EQ(View->model()->rowCount(), 116);
}

TEST_F(SheetEditorTest, FrozenPanesStayWhileTheSheetScrolls) {
  TSpreadBook& B = Sheet->Book();
  B.BeginStep();
  B.SetInput({0, 0}, u"Item");
  B.SetInput({0, 1}, u"Amount");
  for (int32_t R = 1; R < 60; ++R) {
    B.SetInput({R, 0}, u"Row " + std::u16string(1, static_cast<char16_t>(u'A' + R % 26)));
    B.SetInput({R, 1}, std::u16string(1, static_cast<char16_t>(u'0' + R % 10)));
  }
  B.SetInput({60, 1}, u"=SUM(B2:B60)");
  B.SetInput({0, 3}, u"A heading long enough to wrap onto two lines");
  B.EndStep();
  B.SetStyle({0, 0}, {0, 1}, TSheetStyle{shaCenter, svaCenter, false});
  B.SetStyle({0, 3}, {0, 3}, TSheetStyle{shaLeft, svaTop, true});
  WidgetAs<QTableView>(Sheet)->setRowHeight(0, 40);
  B.SetFrozen(0, 1, 1);
  Sheet->SetCurrentCell({60, 1});
  EXPECT_EQ(ShownAt({60, 1}), "270");

  auto* View = WidgetAs<QTableView>(Sheet);
  int Overlays = 0;
  for (QTableView* V : View->findChildren<QTableView*>())
    if (V->isVisible()) ++Overlays;
  EXPECT_EQ(Overlays, 3);
  View->verticalScrollBar()->setValue(30);
  View->horizontalScrollBar()->setValue(2);
  QApplication::processEvents();
  // The frozen row's overlay still shows row 1 at its top, the frozen column's overlay column A.
  for (QTableView* V : View->findChildren<QTableView*>()) {
    if (!V->isVisible()) continue;
    if (V->geometry().height() < 100) {
      EXPECT_EQ(V->rowAt(5), 0);
    }
    if (V->geometry().width() < 200) {
      EXPECT_EQ(V->columnAt(5), 0);
    }
  }
  EXPECT_GT(View->rowAt(60), 20);
  View->verticalScrollBar()->setValue(0);
  View->horizontalScrollBar()->setValue(0);
  Screenshot(Form, "sheet-editor");

  // Unfreezing hides the overlays.
  B.SetFrozen(0, 0, 0);
  Overlays = 0;
  for (QTableView* V : View->findChildren<QTableView*>())
    if (V->isVisible()) ++Overlays;
  EXPECT_EQ(Overlays, 0);
}

}  // namespace
}  // namespace kvr
