// The HTML editor's spelling and paste options: misspelt words marked and drawn, suggestions offered
// on a right click and put in place, words added for the session, pasted formatting cleared, pasted
// lines made paragraphs, and the view kept across SetHtml.
#include "platform/ui/html/uihtmleditor.h"
#include "platform/ui/html/uihtmlspell.h"

#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uipeer.h"
#include "tests/platform/ui/ui_test_files.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>
#include <string>
#include <vector>

namespace kvr {
namespace {

// A form whose editor fills the client area, so its size sets how much text is in view. The editor
// is made with the form as owner and, separately, as parent.
class TSpellForm : public TForm {
 public:
  explicit TSpellForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(0, 0, 520, 300);
    Editor = Make<THtmlEditor>(this);
    Editor->SetParent(this);
    Editor->SetAlign(alClient);
  }
  THtmlEditor* Editor;
};

// Gives each test its own shown form with the editor focused. The focus matters because Paste
// sends Ctrl+V without naming a target.
class HtmlSpellTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Make<TSpellForm>(&Application());
    Form->Show();
    Editor = Form->Editor;
    Editor->SetFocus();
  }
  void NeedDictionary() {
    if (THtmlSpeller::System() == nullptr) GTEST_SKIP() << "no en_GB or en_US hunspell dictionary installed (scripts/deps.sh)";
  }
  // Where Text begins in the editor's plain text.
  int32_t PositionOf(const std::u16string& Text) {
    const QString Plain = WidgetAs<QTextEdit>(Editor)->toPlainText();
    // Gives the first occurrence, counted in UTF-16 units without the markup, and -1 when the text
    // is absent. Words looked up this way should therefore occur once in the test's text.
    return static_cast<int32_t>(Plain.indexOf(ToQString(Text)));
  }
  void Paste(QMimeData* Data) {
    // The clipboard takes ownership of Data, so callers allocate it with new and must neither
    // delete it nor use it for a second paste.
    QGuiApplication::clipboard()->setMimeData(Data);
    Key('V', {ssCtrl});
  }
  // A right click on the character at Position through the window system: the button goes down there,
  // then the context menu is asked for; Pick (when not empty) is chosen in the menu that pops.
  TPopupMenu* RightClickAt(int32_t Position, const std::u16string& Pick, std::vector<std::u16string>* Captions = nullptr) {
    auto* W = WidgetAs<QTextEdit>(Editor);
    // PositionRect answers in the editor's own coordinates while the mouse events go to the
    // viewport, hence the mapping below. The point lies one pixel right of the boundary after the
    // character, halfway down the line.
    const TRect R = Editor->PositionRect(Position + 1);
    const QPoint At = W->viewport()->mapFrom(W, QPoint(R.Left + 1, (R.Top + R.Bottom) / 2));
    QMouseEvent Press(QEvent::MouseButtonPress, At, W->viewport()->mapToGlobal(At), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(W->viewport(), &Press);
    QMouseEvent Release(QEvent::MouseButtonRelease, At, W->viewport()->mapToGlobal(At), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(W->viewport(), &Release);
    TPopupMenu* Shown = nullptr;
    // Records which menu popped and copies the captions before anything is picked, since a pick
    // may change the text and the menu with it. If no menu pops, Shown stays null and that is what
    // the caller gets.
    TPopupMenu::PopupHook = [&](TPopupMenu& Menu) {
      Shown = &Menu;
      if (Captions != nullptr) {
        for (int32_t I = 0; I < Menu.Items().Count(); ++I) Captions->push_back(Menu.Items().Items(I)->Caption());
      }
      if (!Pick.empty()) {
        EXPECT_TRUE(Menu.PickShown(Pick)) << Utf16ToUtf8(Pick);
      }
    };
    QContextMenuEvent Event(QContextMenuEvent::Mouse, At, W->viewport()->mapToGlobal(At));
    QCoreApplication::sendEvent(W->viewport(), &Event);
    // The hook refers to this call's locals and parameters, so it must be cleared before
    // returning; a later popup would otherwise write through dead references.
    TPopupMenu::PopupHook = nullptr;
    QCoreApplication::processEvents();
    return Shown;
  }
  TSpellForm* Form = nullptr;
  THtmlEditor* Editor = nullptr;
};

TEST(HtmlSpellerTest, DictionaryIsFoundBritishFirstAndMissingFoldersGiveNone) {
  TTempFolder Folder;
  const std::string Path = Folder.PathUtf8("");
  const std::vector<uint8_t> Some = {'1', '\n'};
  // Finding nothing is reported as an empty path, not as an error.
  EXPECT_EQ(THtmlSpeller::FindDictionary({Path, "/nonexistent"}), "");
  for (const char* Name : {"en_US.aff", "en_US.dic"}) WriteBytes(Folder.PathUtf8(Name), Some);
  // A folder that does not exist is passed over and the search goes on to the next one.
  EXPECT_EQ(THtmlSpeller::FindDictionary({"/nonexistent", Path}), Path + "en_US.aff");
  // An affix file without its word list is no dictionary.
  WriteBytes(Folder.PathUtf8("en_GB.aff"), Some);
  EXPECT_EQ(THtmlSpeller::FindDictionary({Path}), Path + "en_US.aff");
  WriteBytes(Folder.PathUtf8("en_GB.dic"), Some);
  // Both pairs are now complete in the same folder, and the British one wins although the American
  // one was there first.
  EXPECT_EQ(THtmlSpeller::FindDictionary({Path}), Path + "en_GB.aff");
  // Constructing a speller on missing files does not throw; Loaded() is how the caller learns of
  // it.
  EXPECT_FALSE(THtmlSpeller(Folder.PathUtf8("none.aff"), Folder.PathUtf8("none.dic")).Loaded());
}

TEST_F(HtmlSpellTest, MisspeltWordIsMarkedDrawnAndReplacedFromTheMenu) {
  NeedDictionary();
  Editor->SetSpellCheck(true);
  ASSERT_TRUE(Editor->SpellCheck());
  Editor->SetHtml(u"<p>The <b>quick</b> brwon fox 2nd r2d2</p>");
  // Tags do not count in positions: "The quick " takes 0 to 9, so Wrong is 10 and the five letters
  // are 10 to 14. The checks below take both ends as marked and 15, the space after the word, as
  // unmarked.
  const int32_t Wrong = PositionOf(u"brwon");
  EXPECT_TRUE(Editor->MarkedMisspelt(Wrong));
  EXPECT_TRUE(Editor->MarkedMisspelt(Wrong + 4));
  EXPECT_FALSE(Editor->MarkedMisspelt(Wrong + 5));
  // The last two words hold digits and must stay unmarked, though no word list need contain them.
  for (const char16_t* Correct : {u"The", u"quick", u"fox", u"2nd", u"r2d2"}) EXPECT_FALSE(Editor->MarkedMisspelt(PositionOf(Correct))) << Utf16ToUtf8(Correct);
  // Any position inside the word gives the whole word, here from its third letter; a correct word
  // gives an empty string.
  EXPECT_EQ(Editor->MisspeltWordAt(Wrong + 2), u"brwon");
  EXPECT_EQ(Editor->MisspeltWordAt(PositionOf(u"quick")), u"");
  // The mark is drawn: red under the word, none under the correct one beside it.
  QWidget* Viewport = WidgetAs<QTextEdit>(Editor)->viewport();
  const QImage Shot = Viewport->grab().toImage();
  TTempFolder Shots;
  ASSERT_TRUE(Shot.save(QString::fromStdString(Shots.PathUtf8("spell.png"))));
  // Counts reddish pixels in the box from one position to another, which must be on the same line.
  // The box reaches four pixels below the text line so that an underline drawn beneath the letters
  // is caught. Black letters on white do not pass the colour test.
  auto RedUnder = [&](int32_t From, int32_t To) {
    const TRect A = Editor->PositionRect(From), B = Editor->PositionRect(To);
    const QPoint TopLeft = Viewport->mapFrom(WidgetOf(Editor), QPoint(A.Left, A.Top));
    int Red = 0;
    for (int Y = TopLeft.y(); Y < TopLeft.y() + (A.Bottom - A.Top) + 4 && Y < Shot.height(); ++Y) {
      for (int X = TopLeft.x(); X < TopLeft.x() + (B.Left - A.Left) && X < Shot.width(); ++X) {
        const QColor C = Shot.pixelColor(X, Y);
        if (C.red() > 160 && C.green() < 110 && C.blue() < 110) ++Red;
      }
    }
    return Red;
  };
  EXPECT_GT(RedUnder(Wrong, Wrong + 5), 0);
  EXPECT_EQ(RedUnder(PositionOf(u"fox"), PositionOf(u"fox") + 3), 0);

  const std::vector<std::u16string> Offered = Editor->SpellSuggestions(Wrong);
  ASSERT_FALSE(Offered.empty());
  EXPECT_LE(Offered.size(), 5u);
  // The wanted word only has to be among the suggestions, because their order depends on the
  // installed dictionary.
  EXPECT_NE(std::find(Offered.begin(), Offered.end(), u"brown"), Offered.end());
  EXPECT_TRUE(Editor->SpellSuggestions(PositionOf(u"fox")).empty());

  // The editor's own menu stays for correct words; a misspelt one gets the suggestions.
  auto* Own = Make<TPopupMenu>(Form);
  auto* OwnItem = Make<TMenuItem>(Own);
  OwnItem->SetCaption(u"Own item");
  Own->Items().Add(OwnItem);
  SetPopupMenu(Editor, Own);
  EXPECT_EQ(RightClickAt(PositionOf(u"fox"), u""), Own);
  std::vector<std::u16string> Captions;
  // Position Wrong + 1 is inside the word. The pick replaces it while the menu is up, so the
  // markup checked below already holds the correction.
  EXPECT_EQ(RightClickAt(Wrong + 1, u"brown", &Captions), Editor->SpellMenu());
  EXPECT_EQ(Captions.front(), Offered.front());
  EXPECT_EQ(Captions.back(), u"Add to dictionary");
  // The suggestions are shown without taking the place of the menu the program assigned.
  EXPECT_EQ(PopupMenuOf(Editor), Own);
  EXPECT_EQ(Editor->Markup(), u"<p>The <b>quick</b> brown fox 2nd r2d2</p>");
  EXPECT_FALSE(Editor->MarkedMisspelt(PositionOf(u"brown")));
  // The replacement is one undo step, and the bold element before the word survives both ways.
  Editor->Undo();
  EXPECT_EQ(Editor->Markup(), u"<p>The <b>quick</b> brwon fox 2nd r2d2</p>");
  // Typing a misspelt word marks it once its block is laid out again.
  ASSERT_TRUE(Editor->MoveCaretAfter(u"r2d2"));
  Type(Editor, u" jumpd");
  EXPECT_TRUE(Editor->MarkedMisspelt(PositionOf(u"jumpd")));
  // Read-only, nothing is marked and the editor's own menu shows even on a misspelt word.
  Editor->SetReadOnly(true);
  // Wrong still points at the first misspelt word: the undo restored it and the typing went in
  // after it.
  EXPECT_FALSE(Editor->MarkedMisspelt(Wrong));
  EXPECT_EQ(RightClickAt(Wrong + 1, u""), Own);
  Editor->SetReadOnly(false);
  EXPECT_TRUE(Editor->MarkedMisspelt(Wrong));
}

TEST_F(HtmlSpellTest, AddedWordsAndTheSettingTurnMarksOff) {
  NeedDictionary();
  Editor->SetHtml(u"<p>Kestrelish notes</p>");
  int32_t Changes = 0;
  // Set after the text is loaded, so the count covers just the marking and the added word.
  Editor->OnChange = [&](TObject*) { ++Changes; };
  // Marking words is no change of the text.
  Editor->SetSpellCheck(true);
  ASSERT_TRUE(Editor->MarkedMisspelt(0));
  std::vector<std::u16string> Captions;
  ASSERT_EQ(RightClickAt(1, u"Add to dictionary", &Captions), Editor->SpellMenu());
  EXPECT_FALSE(Editor->MarkedMisspelt(0));
  EXPECT_EQ(Changes, 0);
  EXPECT_FALSE(Editor->Modified());
  EXPECT_EQ(Editor->MisspeltWordAt(0), u"");
  // Held for the session: a fresh load still takes it.
  Editor->SetHtml(u"<p>Kestrelish notez</p>");
  EXPECT_FALSE(Editor->MarkedMisspelt(0));
  EXPECT_TRUE(Editor->MarkedMisspelt(PositionOf(u"notez")));
  Editor->SetSpellCheck(false);
  EXPECT_FALSE(Editor->SpellCheck());
  EXPECT_FALSE(Editor->MarkedMisspelt(PositionOf(u"notez")));
  EXPECT_TRUE(Editor->SpellSuggestions(PositionOf(u"notez")).empty());
  // No menu was assigned in this test, so the check only rules out the spelling menu.
  EXPECT_FALSE(RightClickAt(PositionOf(u"notez"), u"") == Editor->SpellMenu());
}

TEST_F(HtmlSpellTest, PastedFormattingIsClearedIntoTheCaretsBlock) {
  Editor->SetHtml(u"<h2 class=\"top\">Title</h2><p>Body</p>");
  Editor->SetClearPastedFormatting(true);
  ASSERT_TRUE(Editor->MoveCaretAfter(u"Body"));
  auto* Data = new QMimeData;
  // The elements and the style go but their text stays, while the script goes with its content.
  // What is left, "bold it", joins "Body" in the paragraph holding the caret.
  Data->setHtml(QStringLiteral("<b style=\"color:red\">bold</b> <i>it</i><script>x()</script>"));
  Paste(Data);
  EXPECT_EQ(Editor->Markup(), u"<h2 class=\"top\">Title</h2><p>Bodybold it</p>");
  // Off, the markup keeps its elements.
  Editor->SetClearPastedFormatting(false);
  ASSERT_TRUE(Editor->MoveCaretAfter(u"Title"));
  auto* Rich = new QMimeData;
  Rich->setHtml(QStringLiteral("<b>!</b>"));
  Paste(Rich);
  EXPECT_EQ(Editor->Markup(), u"<h2 class=\"top\">Title<b>!</b></h2><p>Bodybold it</p>");
}

TEST_F(HtmlSpellTest, PastedLinesBecomeParagraphsOrLineBreaks) {
  struct TCase {
    bool Paragraphs;
    const char* Text;
    const char16_t* Markup;
  } Cases[] = {
      {true, "one\r\ntwo\n\nthree", u"<p class=\"x\">Aone</p><p class=\"x\">two</p><p class=\"x\">threeZ</p>"},
      {false, "one\ntwo", u"<p class=\"x\">Aone<br>twoZ</p>"},
      {true, "single", u"<p class=\"x\">AsingleZ</p>"},
  };
  for (const TCase& Case : Cases) {
    Editor->SetPasteTextAsParagraphs(Case.Paragraphs);
    Editor->SetHtml(u"<p class=\"x\">AZ</p>");
    ASSERT_TRUE(Editor->MoveCaretAfter(u"A"));
    auto* Data = new QMimeData;
    Data->setText(QString::fromUtf8(Case.Text));
    Paste(Data);
    EXPECT_EQ(Editor->Markup(), Case.Markup) << Case.Text;
    // One undo step takes the whole paste back.
    Editor->Undo();
    EXPECT_EQ(Editor->Markup(), u"<p class=\"x\">AZ</p>") << Case.Text;
  }
}

TEST_F(HtmlSpellTest, SetHtmlKeepsTheScrollPositionWhenAsked) {
  std::u16string Page;
  // Eighty paragraphs are far taller than the 300-pixel form, so there is something to scroll.
  for (int I = 0; I < 80; ++I) Page += u"<p>Line " + Utf8ToUtf16(std::to_string(I)) + u"</p>";
  auto* Bar = WidgetAs<QTextEdit>(Editor)->verticalScrollBar();
  for (bool Keep : {true, false}) {
    Editor->SetKeepViewPosition(Keep);
    Editor->SetHtml(Page);
    Editor->ScrollToTop(PositionOf(u"Line 40"));
    const int32_t Top = Editor->TopPosition();
    // Without a real scroll the check for zero below would pass whatever SetHtml did.
    ASSERT_GT(Bar->value(), 0);
    // The extra paragraph goes at the end, so text positions before it mean the same in both pages
    // and Top can be compared.
    Editor->SetHtml(Page + u"<p>More</p>");
    if (Keep) EXPECT_EQ(Editor->TopPosition(), Top);
    else EXPECT_EQ(Bar->value(), 0);
  }
}

}  // namespace
}  // namespace kvr
