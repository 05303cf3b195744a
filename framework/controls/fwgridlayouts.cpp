/*
 * Turns one ini text into the fonts and colours of the shared grid styles. Construction creates
 * the style objects, loads the text (from the settings store while the database is connected, else
 * a built-in default) and applies it. SaveSettings writes the text back and applies it again,
 * whereas SetFont changes text and styles in memory and leaves storing to a later save. The place
 * of a grid's arrangement is decided by a separate function that uses none of this state.
 */
#include "framework/controls/fwgridlayouts.h"

#include "framework/controls/fwtexttemplates.h"
#include "framework/dialogs/fwservices.h"
#include "framework/shell/fwinieditors.h"
#include "platform/rtl/rtlformat.h"

namespace kvr {

namespace {

constexpr char16_t Globals[] = u"Globals";
constexpr char16_t GridStylesKey[] = u"GridStyles";

// Lines of one section must stand together, because DefaultGridStylesText opens a new header
// whenever the section changes. The colours are repeated as fallbacks in ApplySettings, so a
// changed default has to be changed in both places.
struct TDefaultLine {
  const char16_t* Section;
  const char16_t* Key;
  const char16_t* Value;
};
constexpr TDefaultLine DefaultLines[] = {
    {u"Font", u"Name", u"Calibri"},          {u"Font", u"Size", u"9"},
    {u"Rows", u"TextColor", u"0"},           {u"Rows", u"IDColumnColor", u"128"},
    {u"Rows", u"EvenColor", u"15780518"},    {u"Rows", u"OddColor", u"16777215"},
    {u"Rows", u"RowColor", u"16777215"},     {u"Rows", u"GroupHeaderColor", u"16777215"},
    {u"Rows", u"SelectionColor", u"15132390"},
};

// clNone as Color or Text leaves that colour of the style as it was. The font's style set is
// replaced, so a call without Bold also removes an earlier bold.
void SetStyle(TStyle& Style, TColor Color, const std::u16string& Name, int32_t Size, TColor Text,
              bool Bold = false) {
  if (Color != clNone) Style.SetColor(Color);
  TFont& F = Style.Font();
  F.SetName(Name);
  F.SetSize(Size);
  F.SetStyle(Bold ? TFontStyles{fsBold} : TFontStyles{});
  if (Text != clNone) Style.SetTextColor(Text);
}

}  // namespace

std::u16string DefaultGridStylesText() {
  std::u16string Text;
  const char16_t* Section = nullptr;
  for (const TDefaultLine& L : DefaultLines) {
    // Sections are compared by content, since equal literals need not share an address. The text
    // begins "[Font]", CR, "Name=Calibri ", CR, "Size=9 ", CR, "[Rows]".
    if (Section == nullptr || std::u16string_view(Section) != L.Section) {
      if (!Text.empty()) Text += u'\r';
      Text += u'[' + std::u16string(L.Section) + u']';
      Section = L.Section;
    }
    Text += u'\r' + std::u16string(L.Key) + u'=' + L.Value + u' ';
  }
  return Text;
}

TfwGridLayoutPlace GridLayoutPlace(int32_t aSaveID, std::u16string_view aIniTableName) {
  // The SaveID is tested first: 2 gives glpTableRow even with the name ConfigurationSettings,
  // while 0 and 1 leave the choice to the name, compared case-sensitively.
  if (aSaveID > 1) return glpTableRow;
  if (aIniTableName == u"ConfigurationSettings") return glpUserSettings;
  return glpNone;
}

TfwGridStyles::TfwGridStyles(TComponent* AOwner) : TStyleRepository(AOwner) {
  Header = &CreateStyle(u"Header");
  Footer = &CreateStyle(u"Footer");
  GridBody = &CreateStyle(u"GridBody");
  GridEven = &CreateStyle(u"GridEven");
  GridOdd = &CreateStyle(u"GridOdd");
  GroupFooter = &CreateStyle(u"GroupFooter");
  GroupHeader = &CreateStyle(u"GroupHeader");
  Selection = &CreateStyle(u"Selection");
  RowContent = &CreateStyle(u"RowContent");
  IDColumn = &CreateStyle(u"IDColumn");
  ColorColumn = &CreateStyle(u"ColorColumn");
  MemoColumn = &CreateStyle(u"MemoColumn");
  SQLColumn = &CreateStyle(u"SQLColumn");
  MoneyColumn = &CreateStyle(u"MoneyColumn");
  FloatColumn = &CreateStyle(u"FloatColumn");
  FloatColumn4Dec = &CreateStyle(u"FloatColumn4Dec");
  FIni = std::make_unique<TfwMemIni>();
  // Must come last: it fills FIni and then writes through the style pointers set above.
  LoadSettings();
}

TfwGridStyles::~TfwGridStyles() = default;

void TfwGridStyles::LoadSettings() {
  const std::u16string Default = DefaultGridStylesText();
  FIni->SetAsString(FrameworkServices().DBConnected()
                        ? SettingsStore().ReadString(Globals, GridStylesKey, Default, false)
                        : Default);
  ApplySettings();
}

void TfwGridStyles::SaveSettings() {
  SettingsStore().WriteString(Globals, GridStylesKey, FIni->AsString(), false);
  ApplySettings();
}

void TfwGridStyles::ApplySettings() {
  const int32_t GUISize = SystemSettings().GUIFontSize;
  TfwMemIni& I = *FIni;
  const std::u16string Name = I.ReadString(u"Font", u"Name", u"Calibri");
  // A text without Size takes the GUI font size, not the 9 of the default text.
  const int32_t Size = I.ReadInteger(u"Font", u"Size", GUISize);
  TextColor = I.ReadInteger(u"Rows", u"TextColor", 0);
  IDColumnColor = I.ReadInteger(u"Rows", u"IDColumnColor", 128);
  EvenColor = I.ReadInteger(u"Rows", u"EvenColor", 15780518);
  OddColor = I.ReadInteger(u"Rows", u"OddColor", 16777215);
  RowColor = I.ReadInteger(u"Rows", u"RowColor", 16777215);
  GroupHeaderColor = I.ReadInteger(u"Rows", u"GroupHeaderColor", 16777215);
  SelectionColor = I.ReadInteger(u"Rows", u"SelectionColor", 15132390);
  FFont.SetName(Name);
  FFont.SetSize(Size);
  // The memo size has its own setting, read only while connected; the [Font] Size does not affect
  // it.
  const int32_t MemoSize = FrameworkServices().DBConnected() ? ReadMemoFontSize(GUISize) : GUISize;
  SetStyle(*Header, 12632256, Name, GUISize - 2, TextColor, true);
  SetStyle(*Footer, 15066597, Name, Size, TextColor);
  SetStyle(*GridBody, 16777215, Name, Size, TextColor);
  SetStyle(*GridEven, EvenColor, Name, Size, TextColor);
  SetStyle(*GridOdd, OddColor, Name, Size, TextColor);
  SetStyle(*GroupFooter, 16777215, Name, Size, TextColor);
  SetStyle(*GroupHeader, GroupHeaderColor, Name, Size, TextColor);
  SetStyle(*Selection, SelectionColor, Name, Size, TextColor);
  SetStyle(*RowContent, RowColor, Name, Size, TextColor);
  // No background is given, so the style keeps the one it has; with Size 9 the ID column is drawn
  // at 8.
  SetStyle(*IDColumn, clNone, Name, Size - 1, IDColumnColor);
  SetStyle(*ColorColumn, RowColor, Name, Size - 1, 8421504);
  SetStyle(*MemoColumn, RowColor, Name, MemoSize, clNone);
  SetStyle(*SQLColumn, 14540253, u"Calibri", MemoSize, clNone);
  SetStyle(*MoneyColumn, 12639424, Name, Size, clNone);
  SetStyle(*FloatColumn, 15790320, Name, Size, clNone);
  SetStyle(*FloatColumn4Dec, 15790320, Name, Size, clNone);
}

void TfwGridStyles::SetFont(const TFont& Value) {
  FFont.Assign(&Value);
  // The trailing blank keeps the form the default text has.
  FIni->WriteString(u"Font", u"Name", FFont.Name() + u' ');
  FIni->WriteString(u"Font", u"Size", IntToStr(FFont.Size()) + u' ');
  for (TStyle* S : {GridBody, GridEven, GridOdd, GroupFooter, GroupHeader, FloatColumn, MoneyColumn, Header, Footer,
                    Selection, RowContent, IDColumn, ColorColumn, FloatColumn4Dec}) {
    S->Font().SetName(FFont.Name());
    S->Font().SetSize(FFont.Size());
  }
  // These three run after the loop, which gave them the full size: 9 becomes 7 for the header and
  // 8 for the two columns. MemoColumn is left alone altogether, and SQLColumn keeps its size and
  // gets its fixed font name.
  auto Resize = [](TStyle* S, int32_t Size) { S->Font().SetSize(Size); };
  Resize(Header, FFont.Size() - 2);
  Resize(IDColumn, FFont.Size() - 1);
  Resize(ColorColumn, FFont.Size() - 1);
  SQLColumn->Font().SetName(u"Calibri");
}

void TfwGridStyles::OpenSettingsFormAndSave(TObject* Sender) {
  (void)Sender;
  // The editor works on a copy, so a refused edit leaves FIni and the styles as they were.
  std::u16string Text = FIni->AsString();
  if (EditIniTextInSettingsForm(this, u"GridStylesSettingsForm", Text)) {
    FIni->SetAsString(Text);
    SaveSettings();
  }
}

}  // namespace kvr
