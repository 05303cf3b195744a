// The editors set on the offscreen platform: styles, button editors and their clicks, links opened
// through a recorded desktop service, the colour dialog, pop-ups opened by F4 and closed by Escape or
// Enter, the calculator, image combos, tokens typed with a separator, picture editors, and the twins
// bound to one record of an in-memory data set.
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/ui/editors/uidbeditors.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uiimagelist.h"
#include "platform/ui/uipeer.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Sends mouse clicks and keys to editors on a form made anew for each test, then checks their
// values, texts, events and Qt widgets. Place puts an editor on the form and Middle turns a
// button's rectangle into a click point. The form is shown before input is sent. Answers for
// dialogs are queued before the input that opens them, and opened links are read back from a
// recorder. The second fixture adds a one-record data set and a data source. Its twins start an
// edit on user input, and their values are checked in the fields once focus has moved on.
class EditorsTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 600, 520);
  }
  // Left edge and width are the same for every editor placed, so callers keep them apart by Top
  // and Height alone: one at 10 with height 24 ends at 34, above the next at 40.
  template <class T>
  T* Place(int32_t Top, int32_t Height = 24) {
    auto* C = Make<T>(Form);
    C->SetParent(Form);
    C->SetBounds(10, Top, 260, Height);
    return C;
  }
  // Halves are whole numbers, so a button from 240 with width 21 is clicked at 250. A rectangle of
  // no width gives its own edge, which is why the button test checks the width first.
  TPoint Middle(TRect R) { return TPoint{R.Left + R.Width() / 2, R.Top + R.Height() / 2}; }

  TForm* Form = nullptr;
};

TEST_F(EditorsTest, AStyleSetsColourFontAndBorderOfEveryKindOfEditor) {
  auto* Text = Place<TTextEdit>(10);
  auto* Memo = Place<TMemoEdit>(40, 60);
  auto* Combo = Place<TImageComboBox>(110);
  auto* Tokens = Place<TTokenEdit>(140);
  auto* Image = Place<TImageEdit>(170, 60);
  Form->Show();
  struct TCase {
    TWinControl* Editor;
    TEditStyle* Style;
    // Reads the frame from the Qt widget, not from the style, so the check fails if a style change
    // never reaches the screen. Line edits and combos answer with hasFrame, the frame-based
    // widgets with frameShape.
    std::function<bool()> Framed;
  };
  const TCase Cases[] = {
      {Text, &Text->Style(), [&] { return WidgetAs<QLineEdit>(Text)->hasFrame(); }},
      {Memo, &Memo->Style(), [&] { return WidgetAs<QPlainTextEdit>(Memo)->frameShape() != QFrame::NoFrame; }},
      {Combo, &Combo->Style(), [&] { return WidgetAs<QComboBox>(Combo)->hasFrame(); }},
      {Tokens, &Tokens->Style(), [&] { return WidgetAs<QLineEdit>(Tokens)->hasFrame(); }},
      {Image, &Image->Style(), [&] { return WidgetAs<QFrame>(Image)->frameShape() != QFrame::NoFrame; }},
  };
  for (const TCase& C : Cases) {
    // The trace names the editor's class in a failure, since all five run through the same checks.
    // Copying each UTF-16 unit into a char is right only for ASCII names.
    const std::u16string Class = C.Editor->ClassName();
    SCOPED_TRACE(std::string(Class.begin(), Class.end()));
    // A frame is expected before any style is set, so its loss under ebsNone is a real change and
    // ebsSingle has something to bring back.
    EXPECT_TRUE(C.Framed());
    C.Style->SetBorderStyle(ebsNone);
    EXPECT_EQ(C.Style->BorderStyle(), ebsNone);
    EXPECT_FALSE(C.Framed());
    C.Style->SetBorderStyle(ebsSingle);
    EXPECT_TRUE(C.Framed());
    C.Style->SetColor(clYellow);
    EXPECT_EQ(C.Editor->Color(), clYellow);
    // The font is changed in place through the reference the style returns. No call follows to
    // apply it, so the change itself has to reach the Qt widget.
    C.Style->Font().SetSize(14);
    EXPECT_EQ(WidgetOf(C.Editor)->font().pointSize(), 14);
  }
}

TEST_F(EditorsTest, AButtonEditReportsTheIndexOfTheButtonClicked) {
  auto* Edit = Place<TButtonEdit>(10);
  Edit->AddButton(TEditButton{u"A", u"First"});
  Edit->AddButton(TEditButton{u"B", u"Second"});
  Edit->AddButton(TEditButton{u"C", u"Third"});
  std::vector<int32_t> Clicked;
  Edit->OnButtonClick = [&](TObject* Sender, int32_t Index) {
    EXPECT_EQ(Sender, Edit);
    Clicked.push_back(Index);
  };
  Form->Show();
  // The order differs from the order of adding, so a handler given a running count (0, 1, 2)
  // instead of the button's index would fail.
  for (int32_t I : {1, 2, 0}) {
    TRect R = Edit->ButtonRect(I);
    ASSERT_GT(R.Width(), 0) << I;
    ClickAt(Edit, Middle(R));
  }
  EXPECT_EQ(Clicked, (std::vector<int32_t>{1, 2, 0}));
  // A hidden button has no place; a disabled one does not click.
  Edit->SetButtons(0, TEditButton{u"A", u"First", false, true});
  EXPECT_EQ(Edit->ButtonRect(0).Width(), 0);
  Edit->SetButtons(1, TEditButton{u"B", u"Second", true, false});
  // The disabled button still has a rectangle to click. Neither the mouse nor a direct
  // ButtonClick(1) adds to Clicked, which stays at the three earlier entries.
  ClickAt(Edit, Middle(Edit->ButtonRect(1)));
  Edit->ButtonClick(1);
  EXPECT_EQ(Clicked.size(), 3u);
  // Three buttons give the valid indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(Edit->Buttons(3), ERangeError);
  Type(Edit, u"typed");
  EXPECT_EQ(Edit->Value(), u"typed");
}

TEST_F(EditorsTest, AHyperlinkOpensThroughTheDesktopServiceWithTheSchemeItNeeds) {
  auto* Link = Place<THyperLinkEdit>(10);
  Form->Show();
  struct TCase {
    const char16_t* Text;
    const char16_t* Opened;  // nullptr: nothing opens
  };
  const TCase Cases[] = {
      {u"example.com/a b", u"http://example.com/a b"},
      {u"  https://example.org/x  ", u"https://example.org/x"},
      {u"sales@example.com", u"mailto:sales@example.com"},
      {u"mailto:x@y.z", u"mailto:x@y.z"},
      {u"/srv/docs/report.pdf", u"/srv/docs/report.pdf"},
      {u"   ", nullptr},
  };
  for (const TCase& C : Cases) {
    // The recorder is emptied for each case because the whole list is compared: a link left from
    // the case before would break both the one-entry and the empty check.
    RecordedShell().Clear();
    Link->SetText(C.Text);
    ClickAt(Link, Middle(Link->ButtonRect(0)));
    if (C.Opened == nullptr) {
      EXPECT_TRUE(RecordedShell().Opened().empty());
    } else {
      EXPECT_EQ(RecordedShell().Opened(), (std::vector<std::u16string>{C.Opened}));
    }
  }
  RecordedShell().Clear();
  Link->SetText(u"kvr.example");
  // Ctrl+Enter is the keyboard's way to open the link. This Key call names no target, so the
  // editor is given the focus first.
  Link->SetFocus();
  Key(VK_RETURN, {ssCtrl});
  EXPECT_EQ(RecordedShell().Opened(), (std::vector<std::u16string>{u"http://kvr.example"}));
}

TEST_F(EditorsTest, AColourEditAsksTheColourDialogAndKeepsWhatWasChosen) {
  auto* Colour = Place<TColorEdit>(10);
  int32_t Changes = 0;
  Colour->OnChange = [&](TObject*) { ++Changes; };
  Form->Show();
  EXPECT_EQ(Colour->Text(), u"#000000");
  // The answer is queued before the click because the dialog is asked for while the click is being
  // handled.
  ScriptedDialogs().Expect(dkColour, u"").Colour = TColor(0x0080FF);  // red 255, green 128
  ClickAt(Colour, Middle(Colour->ButtonRect(0)));
  EXPECT_EQ(Colour->ColorValue(), TColor(0x0080FF));
  // TColor keeps red in its lowest byte, but the text puts red first: 0x0080FF splits into blue
  // 00, green 80 and red FF, and reads #FF8000.
  EXPECT_EQ(Colour->Text(), u"#FF8000");
  EXPECT_EQ(Changes, 1);
  // This time the dialog is opened by F4 and cancelled. Both the colour and the count of changes
  // must stay as they were.
  ScriptedDialogs().Expect(dkColour, u"").Accept = false;
  Colour->SetFocus();
  Key(VK_F4);
  EXPECT_EQ(Colour->ColorValue(), TColor(0x0080FF));
  EXPECT_EQ(Changes, 1);
  // The text is not typed.
  Type(Colour, u"#123456");
  EXPECT_EQ(Colour->Text(), u"#FF8000");
  // PickColour reports false on a read-only editor, and no dialog answer is queued for it here.
  Colour->SetReadOnly(true);
  EXPECT_FALSE(Colour->PickColour());
}

TEST_F(EditorsTest, APopupOpensWithF4AndClosesUnchangedByEscapeOrAcceptedByEnter) {
  auto* Edit = Place<TPopupEdit>(10);
  auto* List = Make<TListBox>(Form);
  List->SetBounds(0, 0, 200, 120);
  for (const char16_t* Item : {u"Apple", u"Pear", u"Plum"}) List->Items().Add(Item);
  Edit->SetPopupControl(List);
  std::vector<std::string> Events;
  Edit->OnInitPopup = [&](TObject*) { Events.push_back("init"); };
  // The name depends on DroppedDown at the moment of the event, so "popup shown" in the log also
  // proves that the editor already counts as open when OnPopup fires.
  Edit->OnPopup = [&](TObject*) { Events.push_back(Edit->DroppedDown() ? "popup shown" : "popup hidden"); };
  // The handler carries the list's choice into the editor. An accept with nothing selected has
  // index -1, which must not be used to read an item.
  Edit->OnCloseUp = [&](TObject*, bool Accept) {
    Events.push_back(Accept ? "accept" : "cancel");
    if (Accept && List->ItemIndex() >= 0) Edit->SetText(List->Items().Strings(List->ItemIndex()));
  };
  Form->Show();
  // Quince is not in the list, so finding it after Escape cannot be mistaken for a choice made
  // there.
  Edit->SetText(u"Quince");
  Edit->SetFocus();
  Key(VK_F4);
  EXPECT_TRUE(Edit->DroppedDown());
  EXPECT_EQ(List->Parent(), Edit->PopupForm());
  // The pop-up opens directly under the editor: its top is the screen position of the point one
  // editor height below the editor's own top.
  EXPECT_EQ(Edit->PopupForm()->Top(), Edit->ClientToScreen(TPoint{0, Edit->Height()}).Y);
  // The selection is moved before Escape, so the unchanged text shows that cancelling drops a
  // choice already made in the list.
  List->SetItemIndex(1);
  // The key goes to the list, as it would for a user working inside the pop-up. The pop-up must
  // still see it, close, and hand the focus back to the editor.
  Key(VK_ESCAPE, {}, List);
  EXPECT_FALSE(Edit->DroppedDown());
  EXPECT_EQ(Edit->Text(), u"Quince");
  EXPECT_EQ(Events, (std::vector<std::string>{"init", "popup shown", "cancel"}));
  EXPECT_EQ(Form->ActiveControl(), Edit);

  Events.clear();
  ClickAt(Edit, Middle(Edit->ButtonRect(0)));
  EXPECT_TRUE(Edit->DroppedDown());
  List->SetItemIndex(2);
  Key(VK_RETURN, {}, List);
  EXPECT_FALSE(Edit->DroppedDown());
  EXPECT_EQ(Edit->Text(), u"Plum");
  EXPECT_EQ(Events, (std::vector<std::string>{"init", "popup shown", "accept"}));

  // F4 while open closes it unchanged; read-only editors do not open; a freed pop-up is forgotten.
  Events.clear();
  Edit->DropDown();
  Key(VK_F4, {}, Edit);
  EXPECT_FALSE(Edit->DroppedDown());
  EXPECT_EQ(Events.back(), "cancel");
  Edit->SetReadOnly(true);
  Edit->DropDown();
  EXPECT_FALSE(Edit->DroppedDown());
  // Read-only is lifted again so that, once the list is deleted, the missing pop-up control is the
  // one reason left for DropDown to open nothing.
  Edit->SetReadOnly(false);
  delete List;
  EXPECT_EQ(Edit->PopupControl(), nullptr);
  Edit->DropDown();
  EXPECT_FALSE(Edit->DroppedDown());
}

TEST_F(EditorsTest, TheCalculatorWorksLeftToRightAndAnAcceptedResultBecomesTheValue) {
  auto* Calc = Place<TCalcEdit>(10);
  Form->Show();
  struct TCase {
    const char16_t* Keys;
    const char16_t* Display;
    double Value;
  };
  // Operators have no precedence: 2+3*4 is 5, then 20. A second point in a number is ignored, so
  // 1.5.5 is 1.55 and doubles to 3.1. A second operator replaces the first, making 5+*2 into 5*2.
  // Dividing by zero shows Error with the value 0, and the next digit starts afresh. C clears to 0
  // and leading zeros are dropped.
  const TCase Cases[] = {
      {u"12+3=", u"15", 15},   {u"2+3*4=", u"20", 20},   {u"7/2=", u"3.5", 3.5},     {u"1.5.5*2=", u"3.1", 3.1},
      {u"9-12=", u"-3", -3},   {u"5+*2=", u"10", 10},    {u"4/0=", u"Error", 0},    {u"4/0=3", u"3", 3},
      {u"12C", u"0", 0},       {u"0007", u"7", 7},
  };
  TCalculator& Calculator = Calc->Calculator();
  for (const TCase& C : Cases) {
    // One calculator serves all the cases, so each starts from 0 and takes over no entry or Error
    // from the one before.
    Calculator.SetValue(0);
    for (const char16_t* K = C.Keys; *K != 0; ++K) Calculator.Press(*K);
    EXPECT_EQ(Calculator.Display(), C.Display) << std::string(C.Keys, C.Keys + std::char_traits<char16_t>::length(C.Keys));
    EXPECT_DOUBLE_EQ(Calculator.Value(), C.Value);
  }

  Calc->SetValue(2.5);
  Calc->SetFocus();
  Key(VK_F4);
  ASSERT_TRUE(Calc->DroppedDown());
  EXPECT_EQ(Calculator.Display(), u"2.5");  // the pop-up starts from the value
  // Typed keys and clicked buttons feed the same calculation: 2.5*4 is 10, then +1. No = is
  // pressed, so Enter itself has to finish the pending addition and give 11.
  Type(&Calculator, u"*4");
  Click(Calculator.ButtonOf(u'+'));
  Click(Calculator.ButtonOf(u'1'));
  Key(VK_RETURN, {}, &Calculator);
  EXPECT_FALSE(Calc->DroppedDown());
  EXPECT_DOUBLE_EQ(Calc->Value(), 11);
  EXPECT_EQ(Calc->Text(), u"11");
  Key(VK_F4);
  Type(&Calculator, u"99");
  Key(VK_ESCAPE, {}, &Calculator);
  EXPECT_DOUBLE_EQ(Calc->Value(), 11);
  // Changing the number of decimals rewrites the text at once, without a new value being set.
  Calc->SetDecimals(2);
  EXPECT_EQ(Calc->Text(), u"11.00");
}

TEST_F(EditorsTest, AnImageComboChoosesByValueAndAReadOnlyOneKeepsItsChoice) {
  auto* Images = Make<TImageList>(Form);
  // Glyphs 0 to 2 match the image index given as the second member of each item below.
  for (int32_t I = 0; I < 3; ++I) {
    TBitmap Glyph;
    DrawIndexGlyph(Glyph, 16, 16, I);
    Images->Add(Glyph);
  }
  auto* Combo = Place<TImageComboBox>(10);
  Combo->SetImages(Images);
  Combo->AddItem({u"Open", 0, Variant::FromInteger(10)});
  Combo->AddItem({u"Closed", 1, Variant::FromInteger(20)});
  Combo->AddItem({u"Waiting", 2, Variant::FromUString(u"W")});
  Form->Show();
  EXPECT_EQ(Combo->Value().VarType(), vtNull);
  Combo->SetValue(Variant::FromInteger(20));
  EXPECT_EQ(Combo->ItemIndex(), 1);
  EXPECT_EQ(Combo->Text(), u"Closed");
  EXPECT_FALSE(WidgetAs<QComboBox>(Combo)->itemIcon(1).isNull());
  Combo->SetValue(Variant::FromUString(u"20"));  // compared as text
  EXPECT_EQ(Combo->ItemIndex(), 1);
  Combo->SetValue(Variant::FromUString(u"W"));
  EXPECT_EQ(Combo->Value(), Variant::FromUString(u"W"));
  // A value that no item has clears the choice to -1 instead of keeping the last one.
  Combo->SetValue(Variant::FromInteger(99));
  EXPECT_EQ(Combo->ItemIndex(), -1);
  // Back on the first item, so that one Down has a known result: from 10 to 20.
  Combo->SetValue(Variant::FromInteger(10));
  Combo->SetFocus();
  Key(VK_DOWN);
  EXPECT_EQ(Combo->Value(), Variant::FromInteger(20));
  Combo->SetReadOnly(true);
  Key(VK_DOWN);
  EXPECT_EQ(Combo->Value(), Variant::FromInteger(20));
  // The combo must let go of a deleted image list: its pointer becomes null and the item icons
  // disappear.
  delete Images;
  EXPECT_EQ(Combo->Images(), nullptr);
  EXPECT_TRUE(WidgetAs<QComboBox>(Combo)->itemIcon(1).isNull());
}

TEST_F(EditorsTest, TokensComeFromTheSeparatorAndBackspaceTakesTheLastOne) {
  auto* Tokens = Place<TTokenEdit>(10);
  // The lookup gives a token its value by its text. A token not found there is still accepted,
  // with Null as its value.
  Tokens->Lookup() = {{u"Apple", Variant::FromInteger(1)}, {u"Pear", Variant::FromInteger(2)}};
  int32_t Changes = 0;
  Tokens->OnChange = [&](TObject*) { ++Changes; };
  auto* Other = Place<TTextEdit>(60);
  Form->Show();
  Tokens->SetText(u"Apple;Pear");
  ASSERT_EQ(Tokens->Tokens().size(), 2u);
  EXPECT_EQ(Tokens->Tokens()[0].Text, u"Apple");
  EXPECT_EQ(Tokens->Tokens()[1].Text, u"Pear");
  EXPECT_EQ(Tokens->Values(), (std::vector<Variant>{Variant::FromInteger(1), Variant::FromInteger(2)}));
  // Setting the text from code does not fire OnChange; the counts below come from typing and
  // deleting alone.
  EXPECT_EQ(Changes, 0);

  // Each separator ends a token, so plum and apple are added and ki stays as input. The blank
  // before apple is cut. Its lower-case spelling is kept, yet it finds Apple's value 1, and a
  // token already present may be added again.
  Type(Tokens, u"plum; apple;ki");
  EXPECT_EQ(Tokens->Text(), u"Apple;Pear;plum;apple");
  EXPECT_EQ(Tokens->Values(), (std::vector<Variant>{Variant::FromInteger(1), Variant::FromInteger(2), Variant::Null(),
                                                     Variant::FromInteger(1)}));
  EXPECT_EQ(Tokens->InputText(), u"ki");
  EXPECT_EQ(Changes, 2);
  // Backspace works on the typed text first, then takes the last token.
  Key(VK_BACK);
  // Two presses use up "ki" and leave the four tokens alone; from the third on, each press removes
  // one token.
  Key(VK_BACK);
  EXPECT_EQ(Tokens->InputText(), u"");
  EXPECT_EQ(Tokens->Tokens().size(), 4u);
  Key(VK_BACK);
  EXPECT_EQ(Tokens->Text(), u"Apple;Pear;plum");
  Key(VK_BACK);
  EXPECT_EQ(Tokens->Text(), u"Apple;Pear");
  // Two tokens typed and two removed make 4: erasing the typed letters did not count as a change.
  EXPECT_EQ(Changes, 4);
  // Enter, and leaving, end a token too.
  Type(Tokens, u"Fig");
  Key(VK_RETURN);
  EXPECT_EQ(Tokens->Text(), u"Apple;Pear;Fig");
  Type(Tokens, u"Date");
  Other->SetFocus();
  EXPECT_EQ(Tokens->Text(), u"Apple;Pear;Fig;Date");
  Tokens->SetSeparator(u',');
  // Split at the commas this gives " a ", "", " b " and "". Blanks are cut and empty parts
  // dropped, so two tokens remain, and Text joins them with the new separator.
  Tokens->SetText(u" a ,, b ,");
  EXPECT_EQ(Tokens->Text(), u"a,b");
  Tokens->SetReadOnly(true);
  // The editor is named as the target because the focus went to the other one above.
  Key(VK_BACK, {}, Tokens);
  EXPECT_EQ(Tokens->Text(), u"a,b");
  EXPECT_THROW(Tokens->RemoveToken(5), ERangeError);
}

TEST_F(EditorsTest, AnImageEditPastesClearsAndLoadsButNeverTakesWhatIsNoPicture) {
  auto* Image = Place<TImageEdit>(10, 120);
  int32_t Changes = 0;
  Image->OnChange = [&](TObject*) { ++Changes; };
  Form->Show();
  // Each picture has a width of its own, 30 here and 12 for the file below, so the width alone
  // tells which one the editor holds.
  TBitmap Red(30, 20);
  Red.Canvas().Brush().SetColor(clRed);
  Red.Canvas().FillRect(TRect{0, 0, 30, 20});
  Clipboard().SetPicture(Red);
  Image->SetFocus();
  Key('V', {ssCtrl});
  EXPECT_EQ(Image->Picture().Width(), 30);
  EXPECT_EQ(Changes, 1);
  Clipboard().SetAsText(u"text only");
  Key('V', {ssCtrl});
  EXPECT_EQ(Image->Picture().Width(), 30);
  EXPECT_EQ(Changes, 1);
  // The clipboard held text only, so a picture found there now can only have come from this copy.
  Key('C', {ssCtrl});
  EXPECT_TRUE(Clipboard().HasFormat(CF_PICTURE));

  // A file that is no picture is refused; a picture file loads through the open dialog.
  const std::string Junk = std::string(::testing::TempDir()) + "not_a_picture.jpg";
  // The name ends in .jpg but the content is plain text, so the refusal has to come from reading
  // the content, not the extension.
  std::FILE* F = std::fopen(Junk.c_str(), "wb");
  std::fputs("plain words", F);
  std::fclose(F);
  const std::u16string JunkName(Junk.begin(), Junk.end());
  EXPECT_FALSE(Image->LoadPictureFrom(JunkName));
  EXPECT_EQ(Image->Picture().Width(), 30);
  const std::string Good = std::string(::testing::TempDir()) + "blue.png";
  TBitmap Blue(12, 8);
  TPNGImage Png;
  Png.Assign(&Blue);
  Png.SaveToFile(std::u16string(Good.begin(), Good.end()));
  ScriptedDialogs().Expect(dkOpenFile, u"Load picture").Value = std::u16string(Good.begin(), Good.end());
  EXPECT_TRUE(Image->LoadPicture());
  EXPECT_EQ(Image->Picture().Width(), 12);
  // One paste and one load make 2: neither the pasted text nor the refused file fired OnChange.
  EXPECT_EQ(Changes, 2);

  Key(VK_DELETE, {}, Image);
  EXPECT_TRUE(Image->Picture().Empty());
  EXPECT_EQ(Changes, 3);
  Image->SetReadOnly(true);
  Clipboard().SetPicture(Red);
  Key('V', {ssCtrl}, Image);
  EXPECT_TRUE(Image->Picture().Empty());
  EXPECT_EQ(Changes, 3);
  std::remove(Junk.c_str());
  std::remove(Good.c_str());
}

// ---- The twins over one record ----

class DBEditorsTest : public EditorsTest {
 protected:
  void SetUp() override {
    EditorsTest::SetUp();
    Data = Make<TClientDataSet>(Form);
    Data->FieldDefs().Add(u"Name", ftString, 40);
    Data->FieldDefs().Add(u"Notes", ftMemo);
    Data->FieldDefs().Add(u"Amount", ftFloat);
    Data->FieldDefs().Add(u"Code", ftString, 20);
    Data->FieldDefs().Add(u"Site", ftString, 80);
    Data->FieldDefs().Add(u"Colour", ftInteger);
    Data->FieldDefs().Add(u"Fruit", ftString, 20);
    Data->FieldDefs().Add(u"Status", ftInteger);
    Data->FieldDefs().Add(u"Tags", ftString, 80);
    Data->FieldDefs().Add(u"Photo", ftBlob);
    // The fields must all be defined before the data set is created from them. The record is
    // posted before the source is attached, so the twins meet a data set that is browsing, not one
    // in the middle of an insert.
    Data->CreateDataSet();
    Data->Append();
    Data->FieldByName(u"Name")->SetAsString(u"Orchard");
    Data->FieldByName(u"Notes")->SetAsString(u"North field\nsouth gate");
    Data->FieldByName(u"Amount")->SetAsFloat(12.5);
    Data->FieldByName(u"Code")->SetAsString(u"OR-1");
    Data->FieldByName(u"Site")->SetAsString(u"orchard.example");
    Data->FieldByName(u"Colour")->SetAsInteger(0x00A000);
    Data->FieldByName(u"Fruit")->SetAsString(u"Pear");
    Data->FieldByName(u"Status")->SetAsInteger(20);
    Data->FieldByName(u"Tags")->SetAsString(u"Apple;Pear");
    TBitmap Picture(48, 32);
    Picture.Canvas().Brush().SetColor(clGreen);
    Picture.Canvas().FillRect(TRect{8, 8, 40, 24});
    TJPEGImage Jpeg;
    Jpeg.Assign(&Picture);
    // The blob holds an encoded JPEG, not raw pixels, so the image twin has to decode it before it
    // can show the 48 by 32 picture.
    Data->FieldByName(u"Photo")->SetAsBytes(Jpeg.SaveToBytes());
    Data->Post();
    Source = Make<TDataSource>(Form);
    Source->SetDataSet(Data);
  }
  // Places the editor, then moves it right to make room for a label that carries the field's name.
  // The link is made last, source first and then field.
  template <class T>
  T* Bound(const std::u16string& Field, int32_t Top, int32_t Height = 24) {
    auto* C = Place<T>(Top, Height);
    C->SetBounds(110, Top, 300, Height);
    auto* Caption = Make<TLabel>(Form);
    Caption->SetParent(Form);
    Caption->SetBounds(10, Top + 4, 90, 16);
    Caption->SetCaption(Field);
    C->SetDataSource(Source);
    C->SetDataField(Field);
    return C;
  }
  TClientDataSet* Data = nullptr;
  TDataSource* Source = nullptr;
};

TEST_F(DBEditorsTest, EveryTwinShowsItsFieldAndWritesWhatTheUserChanges) {
  auto* Name = Bound<TDBTextEdit>(u"Name", 10);
  auto* Notes = Bound<TDBMemoEdit>(u"Notes", 40, 50);
  auto* Amount = Bound<TDBCalcEdit>(u"Amount", 100);
  auto* Code = Bound<TDBButtonEdit>(u"Code", 130);
  Code->AddButton(TEditButton{u"+", u"Next code"});
  auto* Site = Bound<TDBHyperLinkEdit>(u"Site", 160);
  auto* Colour = Bound<TDBColorEdit>(u"Colour", 190);
  auto* Fruit = Bound<TDBPopupEdit>(u"Fruit", 220);
  auto* Fruits = Make<TListBox>(Form);
  Fruits->SetBounds(0, 0, 200, 80);
  for (const char16_t* Item : {u"Apple", u"Pear", u"Plum"}) Fruits->Items().Add(Item);
  Fruit->SetPopupControl(Fruits);
  // The selected item is read without a check for -1, so an item has to be selected before Enter
  // is sent to the list.
  Fruit->OnCloseUp = [&](TObject*, bool Accept) {
    if (Accept) Fruit->SetText(Fruits->Items().Strings(Fruits->ItemIndex()));
  };
  auto* Images = Make<TImageList>(Form);
  for (int32_t I = 0; I < 2; ++I) {
    TBitmap Glyph;
    DrawIndexGlyph(Glyph, 16, 16, I);
    Images->Add(Glyph);
  }
  // Built without Bound so that the images and items are there before the link is made: the
  // record's 20 then has the item Closed to match.
  auto* Status = Make<TDBImageComboBox>(Form);
  Status->SetImages(Images);
  Status->AddItem({u"Open", 0, Variant::FromInteger(10)});
  Status->AddItem({u"Closed", 1, Variant::FromInteger(20)});
  Status->SetParent(Form);
  Status->SetBounds(110, 250, 300, 24);
  Status->SetDataSource(Source);
  Status->SetDataField(u"Status");
  auto* Tags = Bound<TDBTokenEdit>(u"Tags", 280);
  Tags->Lookup() = {{u"Apple", Variant::FromInteger(1)}, {u"Pear", Variant::FromInteger(2)}};
  auto* Photo = Bound<TDBImageEdit>(u"Photo", 310, 120);
  Form->Show();

  EXPECT_EQ(Name->Text(), u"Orchard");
  EXPECT_EQ(Notes->Text(), u"North field\nsouth gate");
  EXPECT_DOUBLE_EQ(Amount->Value(), 12.5);
  EXPECT_EQ(Code->Text(), u"OR-1");
  // The field stores the bare address; the scheme is added by Link.
  EXPECT_EQ(Site->Link(), u"http://orchard.example");
  EXPECT_EQ(Colour->ColorValue(), TColor(0x00A000));
  EXPECT_EQ(Fruit->Text(), u"Pear");
  EXPECT_EQ(Status->Text(), u"Closed");
  EXPECT_EQ(Tags->Tokens().size(), 2u);
  EXPECT_EQ(Photo->Picture().Width(), 48);
  Screenshot(Form, "db_editors_form");

  // The calculator's accepted result, a picked colour, a pop-up's choice, a combo pick and a removed
  // token each edit the record and are written when their editor is left.
  Amount->SetFocus();
  Key(VK_F4);
  Type(&Amount->Calculator(), u"*2");
  Key(VK_RETURN, {}, &Amount->Calculator());
  // Accepting the result already puts the data set into edit, but the field is read only after the
  // focus moves to Colour: 12.5*2 gives 25.
  EXPECT_EQ(Data->State(), dsEdit);
  ScriptedDialogs().Expect(dkColour, u"").Colour = clNavy;
  Colour->SetFocus();
  EXPECT_EQ(Data->FieldByName(u"Amount")->AsFloat(), 25);
  Key(VK_F4);
  Fruit->SetFocus();
  EXPECT_EQ(Data->FieldByName(u"Colour")->AsInteger(), static_cast<int32_t>(clNavy));
  Key(VK_F4);
  Fruits->SetItemIndex(2);
  Key(VK_RETURN, {}, Fruits);
  Status->SetFocus();
  EXPECT_EQ(Data->FieldByName(u"Fruit")->AsString(), u"Plum");
  // Up moves from Closed (20) to Open (10), and moving the focus to Tags writes the 10.
  Key(VK_UP);
  Tags->SetFocus();
  EXPECT_EQ(Data->FieldByName(u"Status")->AsInteger(), 10);
  // With nothing typed yet, Backspace takes the token Pear. Fig is typed without a separator and
  // becomes a token when the focus leaves.
  Key(VK_BACK);
  Type(Tags, u"Fig");
  Name->SetFocus();
  EXPECT_EQ(Data->FieldByName(u"Tags")->AsString(), u"Apple;Fig");
  Type(Name, u"s");
  // Name is left before Post, so the typed "s" is in the field when the record is posted.
  Notes->SetFocus();
  Data->Post();
  EXPECT_EQ(Data->FieldByName(u"Name")->AsString(), u"Orchards");
  EXPECT_EQ(Data->FieldByName(u"Amount")->AsFloat(), 25);
  EXPECT_EQ(Data->FieldByName(u"Fruit")->AsString(), u"Plum");

  // A read-only link keeps every twin from changing its field.
  for (TDBBindable* B : std::vector<TDBBindable*>{Name, Notes, Amount, Colour, Fruit, Status, Tags, Photo}) B->Binder().SetReadOnly(true);
  Type(Name, u"x");
  Type(Notes, u"x");
  Amount->DropDown();
  EXPECT_FALSE(Amount->DroppedDown());
  EXPECT_FALSE(Colour->PickColour());
  Tags->SetFocus();
  Key(VK_BACK);
  // A picture 5 wide waits on the clipboard, so a width still at 48 shows that the paste was
  // refused.
  Clipboard().SetPicture(TBitmap(5, 5));
  Photo->SetFocus();
  Key('V', {ssCtrl});
  // Post had returned the data set to browsing, so this state proves that none of the attempts
  // above started an edit.
  EXPECT_EQ(Data->State(), dsBrowse);
  EXPECT_EQ(Name->Text(), u"Orchards");
  EXPECT_EQ(Tags->Text(), u"Apple;Fig");
  EXPECT_EQ(Photo->Picture().Width(), 48);
}

}  // namespace
}  // namespace kvr
