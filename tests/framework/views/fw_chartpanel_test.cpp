// The chart panel and the series editor over the sales sample, driven through their menus, keys and
// clicks: editing the chart's SQL in its Resources row, filtering, the row count, the series list.
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/forms/fwgridforms.h"
#include "framework/views/kvrchartpanel.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiprint.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/views/fw_viewsfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Must equal the text stored in the sales chart's row, because the SQL editing test compares the
// two character by character.
constexpr char16_t SalesSQL[] = u"SELECT ID, SaleDate, Region, Amount, Units FROM Sales ORDER BY ID";

// The filter dialog: keeps the northern rows.
class TNorthFilter : public TComponent, public IfwFilterDialog {
 public:
  explicit TNorthFilter(TComponent* Owner) : TComponent(Owner) {}
  // Answers at once without showing a window. The text set here is also what the panel later
  // quotes in its title.
  void Filter(TDataSet& aDataset) override {
    aDataset.SetFilterText(u"Region = 'North'");
    aDataset.SetFiltered(true);
  }
};

class ChartPanelTest : public ViewsDBTest {
 protected:
  void SetUp() override {
    ViewsDBTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 820, 480);
  }
  void TearDown() override {
    // Puts the level back however the test ended, so that a raised one does not reach the next
    // test.
    DBObject()->SetSecurityLevel(50);
    ViewsDBTest::TearDown();
  }
  // A panel made while the user has aLevel, its chart on the sales chart's row (or none).
  TfwChartPanel* NewPanel(int32_t aLevel = 60, int32_t aSaveID = views::ResSalesChart,
                          const std::u16string& aSQL = SalesSQL) {
    // The level counts at the moment the panel is made. It drops back to 50 right afterwards, yet
    // a panel made at 51 keeps its Edit SQL entry enabled.
    DBObject()->SetSecurityLevel(aLevel);
    auto* Panel = Make<TfwChartPanel>(Form, u"SalesPanel");
    DBObject()->SetSecurityLevel(50);
    // With 0 the chart stays without a row in Resources, which the refusal test needs.
    if (aSaveID > 0) Panel->Chart->SetSaveID(aSaveID);
    // Comes after SetSaveID, so that aSQL is the text the chart ends up with.
    Panel->Chart->SetSQLStr(aSQL);
    return Panel;
  }
  // The toolbar's drop-down button captioned aCaption.
  static TControl* Button(TfwChartPanel& Panel, std::u16string_view aCaption) {
    TControl* B = Panel.Toolbar->ControlByCaption(aCaption);
    // ASSERT_NE would need a function that returns void, so a missing button is reported here and
    // null goes back to the caller.
    EXPECT_NE(B, nullptr) << U8(aCaption);
    return B;
  }
  TForm* Form = nullptr;
};

TEST_F(ChartPanelTest, EditSQLNeedsALevelAbove50) {
  // Tests both sides of the limit: 50 is still refused and 51 is the first level allowed.
  for (auto [Level, Enabled] : {std::pair{50, false}, std::pair{51, true}}) {
    TfwChartPanel* Panel = NewPanel(Level);
    EXPECT_EQ(Panel->miEditSQL->Enabled(), Enabled) << Level;
  }
}

TEST_F(ChartPanelTest, EditSQLRefusesAChartWithoutARowOrWithoutASelect) {
  Form->Show();
  // Both panels are made at level 60, so the menu entry can be clicked and the refusal comes from
  // the chart itself. The second case has a row, but its lower-case "select" is not recognised.
  struct TCase {
    int32_t SaveID;
    std::u16string SQL, Message;
  } Cases[] = {
      {0, SalesSQL, u"No \"ID\" set linking this chart to System-Resources, cannot edit SQL"},
      {views::ResSalesChart, u"select id, amount from sales", u"Unable to find SELECT statement assigned to this chart"},
  };
  for (const TCase& C : Cases) {
    TfwChartPanel* Panel = NewPanel(60, C.SaveID, C.SQL);
    ScriptedDialogs().Expect(dkMessage, C.Message);
    ASSERT_TRUE(RightClick(Button(*Panel, u"Data"), u"Edit SQL"));
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(Panel->SQLEditor, nullptr);
  }
}

TEST_F(ChartPanelTest, AnEditedSQLIsPostedOnlyWhenTheUserSaysYes) {
  Form->Show();
  TfwChartPanel* Panel = NewPanel();
  // No comes first, because each pass expects the editor to open with the plain row text. This
  // also shows that the second pass starts from the row and not from the chart's text, which by
  // then ends in two spaces.
  for (bool Yes : {false, true}) {
    SCOPED_TRACE(Yes);
    ExpectModal<TCustomForm>([&](TCustomForm& F) {
      EXPECT_EQ(U8(F.ClassName()), "TfwDBSyntaxMemoForm");
      // The editor shows the row's text (its syntax editor has the focus).
      EXPECT_EQ(U8(Panel->EditorQ->FieldByName(u"SQLStr")->AsString()), U8(SalesSQL));
      TWinControl* Editor = F.ActiveControl();
      ASSERT_NE(Editor, nullptr);
      // Ctrl+End moves the caret behind the last character, so the typed spaces are added at the
      // end and the statement stays valid.
      Key(VK_END, TShiftState{ssCtrl}, Editor);
      // One space for yes and two for no leave the result the same but make the two texts
      // distinguishable. After no, the chart has two spaces and the row none; after yes, both have
      // one.
      Type(Editor, Yes ? u" " : u"  ");
      F.SetModalResult(mrOk);
    });
    // Expect returns the scripted dialog, and its Result is the answer given when the question
    // comes up.
    ScriptedDialogs().Expect(dkMessage, u"Permanently update the chart with this new SQL?").Result =
        Yes ? mrYes : mrNo;
    ASSERT_TRUE(RightClick(Button(*Panel, u"Data"), u"Edit SQL"));
    ScriptedDialogs().VerifyAllUsed();
    // The chart runs the edited text either way; the row keeps it only after a yes.
    EXPECT_EQ(U8(Panel->Chart->SQLStr()), U8(SalesSQL) + (Yes ? " " : "  "));
    EXPECT_EQ(Panel->Chart->Q()->RecordCount(), 24);
    EXPECT_EQ(Scalar(u"SELECT SQLStr FROM Resources WHERE ID = 1"), U8(SalesSQL) + (Yes ? " " : ""));
  }
  // The yes pass left a trailing space in the row, so the plain text is written back.
  Run(u"UPDATE Resources SET SQLStr = 'SELECT ID, SaleDate, Region, Amount, Units FROM Sales ORDER BY ID' "
      u"WHERE ID = 1");
}

TEST_F(ChartPanelTest, FilteringTitlesThePanelAndTheCountSaysSo) {
  RegisterClass(fwFilterDialogFormClass, [](TComponent* O) { return std::make_unique<TNorthFilter>(O); });
  Form->Show();
  TfwChartPanel* Panel = NewPanel();
  std::string Count;
  // Reads the caption while the menu is open. The empty entry name in the calls below means that
  // nothing is picked.
  auto ReadCount = [&](TPopupMenu&) { Count = U8(Panel->miRecordCount->Caption()); };
  ASSERT_TRUE(RightClick(Button(*Panel, u"Data"), u"", ReadCount));
  EXPECT_EQ(Count, "Chart dataset showing: 24 records. ");
  ASSERT_TRUE(RightClick(Button(*Panel, u"Data"), u"Filter Data"));
  // The title is the filter text in double quotes behind a fixed start, and the panel passes the
  // same text to its toolbar.
  EXPECT_EQ(U8(Panel->Title()), "Data Filtered: \"Region = 'North'\"");
  EXPECT_EQ(U8(Panel->Toolbar->Title()), "Data Filtered: \"Region = 'North'\"");
  ASSERT_TRUE(RightClick(Button(*Panel, u"Data"), u"", ReadCount));
  EXPECT_NE(Count.find("Chart shows filtered data."), std::string::npos) << Count;
  ASSERT_TRUE(RightClick(Button(*Panel, u"Data"), u"Refresh Data"));
  // Refreshing also drops the filter, so the series below are built over all 24 records again.
  EXPECT_FALSE(Panel->Chart->Q()->Filtered());
  TfwChartSeriesList& L = Panel->Chart->ChartSeriesList();
  L.Title = u"Sales by month";
  L.LegendVisible = true;
  TfwChartSeries* Bars = L.AddChartSeries();
  Bars->SeriesType = cstVertBar;
  Bars->XAxisFieldName = u"SaleDate";
  Bars->YAxisFieldName = u"Amount";
  Bars->Title = u"Amount";
  TfwChartSeries* Smooth = L.AddChartSeries();
  Smooth->SeriesType = cstLine;
  Smooth->CalcOption = stAVGSeries;
  Smooth->XAxisFieldName = u"SaleDate";
  Smooth->YAxisFieldName = u"Amount";
  Smooth->Title = u"Five-month average";
  Smooth->Color = 0x0000C0;
  // Builds the chart's series from the list entries just added. Until then they are settings only.
  Panel->Chart->RefreshDataClick(nullptr);
  ASSERT_EQ(Panel->Chart->SeriesCount(), 2);
  // An average over five values has its first result at the fifth record, so 24 records give 24 -
  // 4 = 20 points.
  EXPECT_EQ(Panel->Chart->Series(1)->Count(), 20);
  Panel->Chart->Redraw();
  Screenshot(Panel, "chart_panel");
}

TEST_F(ChartPanelTest, TheTitleDropsCarriageReturnsAndTheTitleLabelText) {
  TfwChartPanel* Panel = NewPanel();
  Panel->SetTitle(u"Sales\rby month");
  // The carriage return is removed and nothing takes its place, so the two words run together.
  EXPECT_EQ(U8(Panel->Toolbar->Title()), "Salesby month");
  Panel->SetTitle(u"TitleLabel");
  // This one text leaves the toolbar's title empty, while the panel's own Title() still returns
  // it.
  EXPECT_EQ(U8(Panel->Toolbar->Title()), "");
  EXPECT_EQ(U8(Panel->Title()), "TitleLabel");
}

TEST_F(ChartPanelTest, ShowGridShowsTheChartRows) {
  TfwChartPanel* Panel = NewPanel();
  Panel->ShowGridClick(nullptr);
  ASSERT_NE(Panel->ChartGridForm, nullptr);
  EXPECT_EQ(U8(Panel->ChartGridForm->Name()), "ChartGridForm");
  EXPECT_TRUE(Panel->ChartGridForm->Visible());
  TfwGridForm* First = Panel->ChartGridForm;
  // A second call must reuse the open grid window, not make another one.
  Panel->ShowGridClick(nullptr);
  EXPECT_EQ(Panel->ChartGridForm, First);
}

// ---- The series editor ----

class SeriesEditorTest : public ChartPanelTest {
 protected:
  // Runs the editor of Panel's chart with Script inside it.
  void Edit(TfwChartPanel& Panel, std::function<void(TfwChartSeriesDesignForm&)> Script) {
    // Registered first, because the editor is modal and Script runs inside the click below.
    ExpectModal<TfwChartSeriesDesignForm>(std::move(Script));
    ASSERT_TRUE(RightClick(Button(Panel, u"Design"), u"Design Chart"));
  }
  // Picks the type list's entry aCaption with the keyboard.
  void PickType(TfwChartSeriesDesignForm& F, const std::u16string& aCaption) {
    F.cbType->SetFocus();
    // Starts from the first entry and steps down. The loop is bounded by the number of entries, so
    // an unknown caption ends in the failed check after it and not in an endless loop.
    Key(VK_HOME, {}, F.cbType);
    for (int32_t I = 0; I < F.cbType->Items().Count() && F.cbType->Text() != aCaption; ++I) Key(VK_DOWN, {}, F.cbType);
    ASSERT_EQ(U8(F.cbType->Text()), U8(aCaption));
  }
};

TEST_F(SeriesEditorTest, TheTypesStoreTheirNumbersAndSetTheScheme) {
  Form->Show();
  TfwChartPanel* Panel = NewPanel(60, views::ResBlankChart);
  struct TCase {
    std::u16string Caption;
    // The stored type does not follow from the caption: "Pie" is kept as cstMultiPie, and "Stacked
    // Pie" as cstPie.
    TChartSeriesType Stored;
    bool SchemeEnabled, LabelEnabled, ColorEnabled;
  } Cases[] = {
      {u"Pie", cstMultiPie, false, false, false},
      {u"Stacked Pie", cstPie, false, false, false},
      {u"Bubble", cstBubble, false, true, true},
      {u"Line", cstLine, true, false, true},
      {u"XY", cstXY, true, true, true},
  };
  Edit(*Panel, [&](TfwChartSeriesDesignForm& F) {
    // An empty list gets one series over the first two fields.
    ASSERT_EQ(F.lbSeries->Items().Count(), 1);
    EXPECT_EQ(U8(F.cbXField->Text()), "ID");
    EXPECT_EQ(U8(F.cbYField->Text()), "SaleDate");
    for (const TCase& C : Cases) {
      SCOPED_TRACE(U8(C.Caption));
      if (C.SchemeEnabled) {
        // Averaged first, so that a fixed scheme shows it is set back.
        PickType(F, u"Line");
        const TRect R = F.rgScheme->ItemRect(1);
        ClickAt(F.rgScheme, TPoint{(R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2});
      }
      PickType(F, C.Caption);
      EXPECT_EQ(F.ChartSeriesList()->ChartSeries(0)->SeriesType, C.Stored);
      EXPECT_EQ(F.rgScheme->Enabled(), C.SchemeEnabled);
      EXPECT_EQ(F.cbLabelField->Enabled(), C.LabelEnabled);
      EXPECT_EQ(F.cbColor->Enabled(), C.ColorEnabled);
      if (!C.SchemeEnabled) {
        EXPECT_EQ(F.rgScheme->ItemIndex(), 0);
      }
    }
    Screenshot(&F, "chart_series_editor");
    Click(F.tbClose);
  });
  // XY was the last type picked, so finding it here shows that the choice outlives the closed
  // editor.
  EXPECT_EQ(Panel->Chart->ChartSeriesList().ChartSeries(0)->SeriesType, cstXY);
  EXPECT_TRUE(Panel->Chart->NeedToSave);
}

TEST_F(SeriesEditorTest, DeletingAndAddingSeriesKeepTheDeleteButtonTrue) {
  Form->Show();
  TfwChartPanel* Panel = NewPanel(60, views::ResBlankChart);
  // Added before the editor opens, because an empty list would be given a series by the editor
  // itself.
  TfwChartSeries* Only = Panel->Chart->ChartSeriesList().AddChartSeries();
  Only->SeriesType = cstVertBar;
  Only->XAxisFieldName = u"Region";
  Only->YAxisFieldName = u"Amount";
  Panel->Chart->OpenQUpdateSeries(*Panel->Chart->Q());
  ASSERT_EQ(Panel->Chart->SeriesCount(), 1);
  // Cleared after the preparation, so that a true value at the end can come only from the editor.
  Panel->Chart->NeedToSave = false;
  Edit(*Panel, [&](TfwChartSeriesDesignForm& F) {
    ASSERT_EQ(F.lbSeries->Items().Count(), 1);
    EXPECT_TRUE(F.tbDeleteSeries->Enabled());
    EXPECT_EQ(U8(F.cbType->Text()), "Vertical Bar");
    Click(F.tbDeleteSeries);
    EXPECT_EQ(F.lbSeries->Items().Count(), 0);
    // Deleting the last series leaves no selection. The fields must empty and the delete button
    // must go grey, as there is nothing left for them to act on.
    EXPECT_EQ(F.lbSeries->ItemIndex(), -1);
    EXPECT_FALSE(F.tbDeleteSeries->Enabled());
    EXPECT_EQ(U8(F.cbXField->Text()), "");
    EXPECT_EQ(U8(F.edSeriesTitle->Text()), "");
    Click(F.tbAddSeries);
    EXPECT_TRUE(F.tbDeleteSeries->Enabled());
    EXPECT_EQ(F.lbSeries->ItemIndex(), 0);
    EXPECT_EQ(U8(F.edSeriesTitle->Text()), "-unnamed-");
    // Removes the added series too, so the editor closes on an empty list and the chart must end
    // up with no series at all.
    Click(F.tbDeleteSeries);
    Click(F.tbClose);
  });
  EXPECT_EQ(Panel->Chart->ChartSeriesList().Count(), 0);
  EXPECT_EQ(Panel->Chart->SeriesCount(), 0);
  EXPECT_TRUE(Panel->Chart->NeedToSave);
  bool SaveEnabled = false;
  ASSERT_TRUE(RightClick(Button(*Panel, u"Design"), u"", [&](TPopupMenu& M) {
    // Looks the entry up while the menu is open. A missing entry leaves SaveEnabled false, so the
    // check below fails without a null pointer being used.
    TMenuItem* Save = static_cast<TfwPopupMenu&>(M).ItemByCaption(u"Save Settings");
    SaveEnabled = Save != nullptr && Save->Enabled();
  }));
  EXPECT_TRUE(SaveEnabled);
}

TEST_F(SeriesEditorTest, TheChartWideSettingsAndRenamingReachTheList) {
  Form->Show();
  TfwChartPanel* Panel = NewPanel(60, views::ResBlankChart);
  Edit(*Panel, [&](TfwChartSeriesDesignForm& F) {
    F.edTitle->SetFocus();
    Type(F.edTitle, u"Yearly sales");
    // One click flips each box, and the results are opposite: the legend starts hidden and ends
    // shown, the axis starts shown and ends hidden.
    Click(F.cbShowLegend);
    Click(F.cbShowAxis);
    F.edSeriesTitle->SetFocus();
    // Puts the caret behind "-unnamed-", so the typed mark is appended and does not replace the
    // name.
    Key(VK_END, {}, F.edSeriesTitle);
    Type(F.edSeriesTitle, u"!");
    // The list has to follow while the user types, before the editor is closed.
    EXPECT_EQ(U8(F.lbSeries->Items().Strings(0)), "-unnamed-!");
    Click(F.tbClose);
  });
  const TfwChartSeriesList& L = Panel->Chart->ChartSeriesList();
  EXPECT_EQ(U8(L.Title), "Yearly sales");
  EXPECT_TRUE(L.LegendVisible);
  EXPECT_FALSE(L.AxisVisible);
  ASSERT_EQ(L.Count(), 1);
  EXPECT_EQ(U8(L.ChartSeries(0)->Title), "-unnamed-!");
  // The name is held twice, in the series and in the list's strings, and a rename has to reach
  // both.
  EXPECT_EQ(U8(L.Strings(0)), "-unnamed-!");
  EXPECT_EQ(U8(Panel->Chart->Title().at(0)), "Yearly sales");
}

TEST_F(SeriesEditorTest, NoRowsNoEditor) {
  Form->Show();
  // The query is valid but its condition matches no sale, so the dataset is empty. The click must
  // then bring the message and leave no design form behind.
  TfwChartPanel* Panel = NewPanel(60, views::ResBlankChart, u"SELECT ID, Amount FROM Sales WHERE ID < 0");
  ScriptedDialogs().Expect(dkMessage, u"No data, or data not opened, cannot continue");
  ASSERT_TRUE(RightClick(Button(*Panel, u"Design"), u"Design Chart"));
  EXPECT_EQ(Panel->Chart->ChartDesignForm(), nullptr);
}

TEST_F(ChartPanelTest, PrintPreviewsTheChartOnOneLandscapePage) {
  Form->Show();
  TfwChartPanel* Panel = NewPanel();
  bool Shown = false;
  ExpectModal<TPrintPreviewForm>([&](TPrintPreviewForm& Preview) {
    Shown = true;
    EXPECT_EQ(Preview.PageLabel->Caption(), u"Page 1 of 1");
    const TGraphic* Page = Preview.PageImage->Picture().Graphic();
    ASSERT_NE(Page, nullptr);
    // Landscape is recognised by the page picture being wider than it is high.
    EXPECT_GT(Page->Width(), Page->Height());
    // Closes the preview, which lets Print return.
    Key(VK_ESCAPE);
  });
  Panel->Chart->Print();
  EXPECT_TRUE(Shown);
}

// ---- The identity usage strip, seen ----

TEST_F(ChartPanelTest, TheUsageStripPicture) {
  auto* Strip = Make<TfwIDUsageChart>(Form);
  // Without this an alignment could override the bounds set next and change the size of the
  // picture.
  Strip->SetAlign(alNone);
  Strip->SetBounds(0, 0, 640, 160);
  Form->Show();
  TfwQuery* Q = Make<TfwQuery>(Form);
  // Whole-number division puts two IDs in each range: 1 and 2 give 0, 15 and 16 give 7. The rows
  // therefore end at range 7, well short of the 11 passed to Execute.
  Q->RefreshData(u"SELECT (ID - 1) / 2 AS Range, SUM(Units - 3) AS Value FROM Sales WHERE ID <= 16 "
                 u"GROUP BY (ID - 1) / 2 ORDER BY 1");
  ASSERT_TRUE(Q->Active());
  Strip->Execute(*Q, 11);
  // Ranges are counted from 0 up to and including 11, which makes 12 points. Those without a row
  // are filled in, and the last of them is drawn white.
  ASSERT_EQ(Strip->MainSeries()->Count(), 12);
  EXPECT_EQ(Strip->MainSeries()->Point(11).Color, clWhite);
  Strip->Redraw();
  Screenshot(Strip, "id_usage_strip");
}

}  // namespace
}  // namespace kvr::test
