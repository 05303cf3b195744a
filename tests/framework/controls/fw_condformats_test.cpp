// The conditional formats on number and date editors: the default red-below-zero rule, the ranges,
// exclusive limits, empty and unreadable texts, and the font style restored from the format's creation.
#include "framework/controls/fwcondformats.h"

#include "platform/rtl/rtlformat.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uidatectrls.h"

#include <string>

namespace kvr::test {
namespace {

// Attaches a conditional format to a number or date editor, changes the shown value, and checks
// the colour and font style that result. The format reacts to each later change of the editor
// until it is freed. A value that meets the rule gets the first colour and bold; any other gets
// the second colour and the style the font had when the format was attached.
class CondFormatTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Number = Make<TTextEdit>(Form);
    Number->SetParent(Form);
    Date = Make<TDateEdit>(Form);
    Date->SetParent(Form);
  }
  TForm* Form = nullptr;
  TTextEdit* Number = nullptr;
  TDateEdit* Date = nullptr;
};

TEST_F(CondFormatTest, RulesEmphasiseByTheShownValueWithExclusiveLimits) {
  struct TCase {
    const char* Name;
    TConditionalFormatType Type;
    double Low, High;
    std::u16string Text;
    bool Emphasised;
  };
  // On a number editor with limits 10 and 20, cftBetween emphasises 5 and 25 but not 15, while
  // cftOutside emphasises 15. A value on a limit, an empty text and an unreadable one stay plain.
  const TCase Cases[] = {
      {"below -0.5", cftBelow, 0, 0, u"-0.5", true},
      {"below 0", cftBelow, 0, 0, u"0", false},
      {"below empty", cftBelow, 0, 0, u"", false},
      {"below not a number", cftBelow, 0, 0, u"abc", false},
      {"between 25", cftBetween, 10, 20, u"25", true},
      {"between 5", cftBetween, 10, 20, u"5", true},
      {"between 15", cftBetween, 10, 20, u"15", false},
      {"between on the limit", cftBetween, 10, 20, u"20", false},
      {"outside 15", cftOutside, 10, 20, u"15", true},
      {"outside 25", cftOutside, 10, 20, u"25", false},
      {"above equal", cftAbove, 0, 20, u"20", false},
      {"above more", cftAbove, 0, 20, u"20.01", true},
      {"grouped digits", cftAbove, 0, 1000, u"1,500", true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Number->Font().SetStyle(TFontStyles{fsItalic});
    // Starts from another text, so that setting C.Text is a real change even in the case where it
    // is empty.
    Number->SetText(u"x");
    // The upper limit comes before the lower one in the arguments.
    auto* Format = TfwcxConditionalFormat::Attach(Number, 0x000000FF, 0x00FFFFFF, Variant::FromDouble(C.High),
                                                  Variant::FromDouble(C.Low), C.Type);
    Number->SetText(C.Text);
    EXPECT_EQ(Number->Color(), C.Emphasised ? TColor(0x000000FF) : TColor(0x00FFFFFF));
    EXPECT_EQ(Number->Font().Style(), C.Emphasised ? TFontStyles{fsBold} : TFontStyles{fsItalic});
    // Removes this case's format, so that the next one is alone on the shared editor.
    Format->Free();
  }
}

TEST_F(CondFormatTest, TheDefaultMakesNegativesRedAndRestoresTheCreationStyle) {
  Number->Font().SetStyle(TFontStyles{fsUnderline});
  TfwcxConditionalFormat::Attach(Number);
  Number->SetText(u"-0.5");
  EXPECT_EQ(Number->Color(), TColor(0x000000FF));
  EXPECT_EQ(Number->Font().Style(), TFontStyles{fsBold});
  // Bold set later (as the look menu does) gives way to the creation style.
  Number->Font().SetStyle(TFontStyles{fsBold, fsItalic});
  Number->SetText(u"0");
  EXPECT_EQ(Number->Color(), TColor(0x00FFFFFF));
  EXPECT_EQ(Number->Font().Style(), TFontStyles{fsUnderline});
  Number->SetText(u"");
  EXPECT_EQ(Number->Color(), TColor(0x00FFFFFF));
}

TEST_F(CondFormatTest, ADateEditorEmphasisesADateStrictlyBetweenTheLimits) {
  double Low = 0, High = 0;
  ASSERT_TRUE(TryStrToDate(u"2026-01-10", Low));
  ASSERT_TRUE(TryStrToDate(u"2026-01-20", High));
  // Dates are day numbers, so Low + 5 is 15 January, inside the limits. Here cftBetween emphasises
  // the days between them, unlike on the number editor.
  TfwcxConditionalFormat::Attach(Date, 0x00CCAAFF, 0x00FFFFFF, Variant::FromDate(High), Variant::FromDate(Low),
                                 cftBetween);
  const struct {
    double Day;
    bool Emphasised;
  } Cases[] = {{Low + 5, true}, {Low, false}, {High, false}, {High + 3, false}, {Low - 1, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Day);
    Date->SetDate(C.Day);
    EXPECT_EQ(Date->Color(), C.Emphasised ? TColor(0x00CCAAFF) : TColor(0x00FFFFFF));
  }
}

}  // namespace
}  // namespace kvr::test
