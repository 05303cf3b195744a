/*
 * Turns numbers, currency amounts, booleans and date-times into text and reads them back, taking
 * separators, names and default formats from a TFormatSettings. A float becomes decimal digits
 * with an exponent through to_chars; these are then written in general form, or rounded for a
 * parsed FormatFloat section and rendered token by token. Date-times are decoded once into parts,
 * and a recursive walk over the format string writes them. The readers trim blanks, check the
 * syntax and report failure as false, and the raising forms wrap them. The only state kept between
 * calls is the program-wide settings object.
 */
#include "platform/rtl/rtlformat.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

namespace {

// The local static is built on the first call, so the settings are usable during static
// initialization too. Callers get the live object, not a copy.
TFormatSettings& ProgramSettings() {
  static TFormatSettings Settings;
  return Settings;
}

// A finite non-zero magnitude as decimal digits d1 d2 ... (no trailing zeros) and the exponent of d1.
struct TDecimal {
  std::string Digits;
  int32_t Exponent = 0;
};

// Scientific text of to_chars ("-1.25e+02") split into sign, digits and exponent.
TDecimal SplitScientific(std::string_view Scientific) {
  TDecimal D;
  // The sign is dropped because the callers take it from the value itself.
  if (!Scientific.empty() && Scientific.front() == '-') Scientific.remove_prefix(1);
  // A finite value in scientific form has an 'e', which the split relies on; infinities and NaN
  // must be kept away from here.
  const size_t ExpPos = Scientific.find('e');
  for (char Ch : Scientific.substr(0, ExpPos))
    if (Ch != '.') D.Digits.push_back(Ch);
  while (D.Digits.size() > 1 && D.Digits.back() == '0') D.Digits.pop_back();
  std::string_view ExpText = Scientific.substr(ExpPos + 1);
  // from_chars accepts a minus but no plus; with the plus left in, the parse would fail and the
  // exponent stay 0.
  if (ExpText.front() == '+') ExpText.remove_prefix(1);
  std::from_chars(ExpText.data(), ExpText.data() + ExpText.size(), D.Exponent);
  return D;
}

// Shortest (Precision 0) or Precision-digit decimal form of a finite non-zero double.
TDecimal ToDecimal(double Value, int32_t Precision) {
  // 40 characters always hold the scientific form of a double, so the conversion cannot fail.
  char Buffer[40];
  // The scientific precision counts digits after the point, hence Precision - 1: 1234 at Precision
  // 3 asks for two and gives "1.23e+03".
  const char* End =
      Precision > 0
          ? std::to_chars(Buffer, Buffer + sizeof(Buffer), Value, std::chars_format::scientific, Precision - 1).ptr
          : std::to_chars(Buffer, Buffer + sizeof(Buffer), Value, std::chars_format::scientific).ptr;
  return SplitScientific(std::string_view(Buffer, static_cast<size_t>(End - Buffer)));
}

// Exponents from -5 to 14 give plain notation, others the E form. Digits "125" become "1.25" at
// exponent 0, "12500" at 4, "0.00125" at -3 and "1.25E15" at 15.
std::u16string GeneralText(bool Negative, const TDecimal& D, char16_t DecimalChar) {
  std::u16string Text;
  auto Append = [&Text](std::string_view Part) { Text.append(Part.begin(), Part.end()); };
  if (Negative) Text.push_back(u'-');
  const std::string& Digits = D.Digits;
  const int32_t DigitCount = static_cast<int32_t>(Digits.size());
  const int32_t Exponent = D.Exponent;
  if (Exponent >= 15 || Exponent < -5) {
    Text.push_back(static_cast<char16_t>(Digits[0]));
    if (DigitCount > 1) {
      Text.push_back(DecimalChar);
      Append(std::string_view(Digits).substr(1));
    }
    Text.push_back(u'E');
    // The exponent gets a minus when negative but no plus otherwise, and no padding.
    Append(std::to_string(Exponent));
  } else if (Exponent >= 0) {
    if (DigitCount <= Exponent + 1) {
      Append(Digits);
      Text.append(static_cast<size_t>(Exponent + 1 - DigitCount), u'0');
    } else {
      Append(std::string_view(Digits).substr(0, static_cast<size_t>(Exponent + 1)));
      Text.push_back(DecimalChar);
      Append(std::string_view(Digits).substr(static_cast<size_t>(Exponent + 1)));
    }
  } else {
    Text.push_back(u'0');
    Text.push_back(DecimalChar);
    Text.append(static_cast<size_t>(-Exponent - 1), u'0');
    Append(Digits);
  }
  return Text;
}

// Filters out the values that have no digit form in TDecimal; nullptr means the caller goes on
// with the digits. Negative zero compares equal to 0.0, so it also prints as "0" without a sign.
const char16_t* SpecialText(double Value) {
  if (std::isnan(Value)) return u"NAN";
  if (std::isinf(Value)) return Value > 0 ? u"INF" : u"-INF";
  if (Value == 0.0) return u"0";
  return nullptr;
}

std::u16string Quoted(std::u16string_view Text) { return u"'" + std::u16string(Text) + u"'"; }

// ---- FormatFloat ----

enum TTokenKind : uint8_t { tkIntDigit, tkDecDigit, tkPoint, tkExponent, tkLiteral };

// One piece of a parsed section. PlusSign and ExpDigits matter only for tkExponent, Text only for
// tkLiteral.
struct TToken {
  TTokenKind Kind = tkLiteral;
  char16_t Char = 0;  // the placeholder ('0' or '#'), or the exponent's letter
  bool PlusSign = false;
  int32_t ExpDigits = 0;
  std::u16string Text;
};

TToken MakeToken(TTokenKind Kind, char16_t Char = 0, bool PlusSign = false) {
  TToken T;
  T.Kind = Kind;
  T.Char = Char;
  T.PlusSign = PlusSign;
  return T;
}

// One format section, parsed: the tokens in writing order and the counts Layout rounds and pads
// by. "#,##0.00" gives IntPlaces 4, MinInt 1, MinDec 2, MaxDec 2 and Thousands set.
struct TSection {
  std::vector<TToken> Tokens;
  int32_t IntPlaces = 0;   // integer placeholders
  int32_t MinInt = 0;      // from the first integer '0' on
  int32_t MinDec = 0;      // up to the last decimal '0'
  int32_t MaxDec = 0;      // decimal placeholders
  bool Thousands = false;
  bool Scientific = false;
};

// Cuts a format at the semicolons outside quotes; an unclosed quote runs to the end. The last
// piece is added even when empty, so the result has at least one section and FormatFloat may read
// the first unchecked. The pieces are views into Format and live no longer than it.
std::vector<std::u16string_view> SplitSections(std::u16string_view Format) {
  std::vector<std::u16string_view> Sections;
  size_t Start = 0;
  char16_t Quote = 0;
  for (size_t I = 0; I < Format.size(); ++I) {
    const char16_t Ch = Format[I];
    if (Quote != 0) {
      if (Ch == Quote) Quote = 0;
    } else if (Ch == u'\'' || Ch == u'"') {
      Quote = Ch;
    } else if (Ch == u';') {
      Sections.push_back(Format.substr(Start, I - Start));
      Start = I + 1;
    }
  }
  Sections.push_back(Format.substr(Start));
  return Sections;
}

// Characters with no role at their position become literals: a second point, or a '0', '#' or
// comma after the exponent. A comma before the exponent only switches grouping on, wherever it
// stands, and leaves no token.
TSection ParseSection(std::u16string_view Format) {
  TSection S;
  bool InDecimals = false;
  // Number of integer placeholders before the first '0'; -1 while none was seen.
  int32_t FirstIntZero = -1;
  auto Literal = [&S](std::u16string_view Text) {
    if (!S.Tokens.empty() && S.Tokens.back().Kind == tkLiteral)
      S.Tokens.back().Text.append(Text);
    else
      {
      TToken T = MakeToken(tkLiteral);
      T.Text = std::u16string(Text);
      S.Tokens.push_back(std::move(T));
    }
  };
  for (size_t I = 0; I < Format.size(); ++I) {
    const char16_t Ch = Format[I];
    if (Ch == u'\'' || Ch == u'"') {
      const size_t Close = Format.find(Ch, I + 1);
      const size_t End = Close == std::u16string_view::npos ? Format.size() : Close;
      Literal(Format.substr(I + 1, End - I - 1));
      // Stops on the closing quote and lets the loop step past it. With no closing quote this is
      // the end of the format, and the loop finishes.
      I = End;
    } else if ((Ch == u'0' || Ch == u'#') && !S.Scientific) {
      if (InDecimals) {
        S.Tokens.push_back(MakeToken(tkDecDigit, Ch));
        ++S.MaxDec;
        // Places before a later '0' become mandatory as well: "0.#0#" gives MinDec 2 and MaxDec 3.
        if (Ch == u'0') S.MinDec = S.MaxDec;
      } else {
        if (Ch == u'0' && FirstIntZero < 0) FirstIntZero = S.IntPlaces;
        S.Tokens.push_back(MakeToken(tkIntDigit, Ch));
        ++S.IntPlaces;
      }
    } else if (Ch == u'.' && !InDecimals && !S.Scientific) {
      InDecimals = true;
      S.Tokens.push_back(MakeToken(tkPoint));
    } else if (Ch == u',' && !S.Scientific) {
      S.Thousands = true;
    } else if ((Ch == u'E' || Ch == u'e') && !S.Scientific && I + 1 < Format.size() &&
               (Format[I + 1] == u'+' || Format[I + 1] == u'-')) {
      TToken T = MakeToken(tkExponent, Ch, Format[I + 1] == u'+');
      // Steps over the letter and its sign. Up to four zeros set the minimum width of the
      // exponent; further ones are read as literals.
      I += 2;
      while (I < Format.size() && Format[I] == u'0' && T.ExpDigits < 4) ++T.ExpDigits, ++I;
      // The zero scan stopped one past the exponent, and the loop's own increment would skip that
      // character.
      --I;
      S.Tokens.push_back(T);
      S.Scientific = true;
    } else {
      Literal(Format.substr(I, 1));
    }
  }
  // Every place from the first '0' to the point is padded, so "0##" demands three integer digits
  // just as "000" does.
  if (FirstIntZero >= 0) S.MinInt = S.IntPlaces - FirstIntZero;
  return S;
}

// The digits of |Value| laid out for a section: integer digits (without leading zeros, then padded to
// the section's minimum), decimal digits (trimmed to the minimum) and, in scientific form, the exponent.
struct TLayout {
  std::string Int;
  std::string Dec;
  int32_t Exponent = 0;
  // Set when no non-zero digit is left after rounding; FormatFloat chooses the zero section by it.
  bool Zero = true;
};

// Rounds Digits (the value 0.Digits * 10^Point) to Keep digits, half away from zero; a carry past the
// first digit adds a digit in front and moves Point.
void RoundDigits(std::string& Digits, int32_t& Point, int32_t Keep) {
  // The value is less than a tenth of the last kept place, so nothing remains: 0.001 at one
  // decimal has Point -2 and Keep -1.
  if (Keep < 0) {
    Digits.clear();
    return;
  }
  if (static_cast<size_t>(Keep) >= Digits.size()) return;
  // Keep may be 0, which makes the first digit decide: 0.6 with no decimals drops the "6", rounds
  // up and becomes "1" with Point 1.
  const bool Up = Digits[static_cast<size_t>(Keep)] >= '5';
  Digits.resize(static_cast<size_t>(Keep));
  if (!Up) return;
  int32_t I = Keep - 1;
  while (I >= 0 && Digits[static_cast<size_t>(I)] == '9') Digits[static_cast<size_t>(I--)] = '0';
  if (I >= 0) {
    ++Digits[static_cast<size_t>(I)];
  } else {
    // The digits were all nines, or none were kept. 9.96 at one decimal goes from "99" to "00" and
    // then "100", while Point moves from 1 to 2: 10.0.
    Digits.insert(Digits.begin(), '1');
    ++Point;
  }
}

// Rounding works on the shortest decimal digits, not on the binary value, so 1.005 with "0.00"
// gives 1.01 although the double lies slightly below 1.005. Magnitude must be finite and not
// negative; the sign is left to RenderSection.
TLayout Layout(double Magnitude, const TSection& S) {
  TLayout L;
  std::string Digits;
  int32_t Point = 0;  // digits before the decimal point in 0.Digits * 10^Point
  if (Magnitude != 0.0) {
    TDecimal D = ToDecimal(Magnitude, 0);
    Digits = std::move(D.Digits);
    // TDecimal means d.ddd * 10^Exponent, while RoundDigits expects 0.dddd * 10^Point, one power
    // higher.
    Point = D.Exponent + 1;
  }
  if (S.Scientific) {
    const int32_t IntPlaces = S.IntPlaces > 0 ? S.IntPlaces : 1;
    if (!Digits.empty()) {
      // The integer placeholders take the leading digits and the exponent the rest. 12345 with
      // "00.0E+00" has Point 5 and Shift 3, keeps "123" and prints 12.3E+03.
      int32_t Shift = Point - IntPlaces;
      int32_t Lead = IntPlaces;
      RoundDigits(Digits, Lead, IntPlaces + S.MaxDec);
      // A carry gave one digit more in front: the exponent takes it.
      if (Lead > IntPlaces) {
        // The digit removed is a zero left by the carry. 99.96 with "0.0E+0" rounds to "100", is
        // cut to "10" with the exponent raised from 1 to 2, and prints 1.0E+2.
        Digits.pop_back();
        ++Shift;
      }
      L.Exponent = Shift;
    }
    Point = IntPlaces;
  } else {
    RoundDigits(Digits, Point, Point + S.MaxDec);
  }
  for (char Ch : Digits)
    if (Ch != '0') L.Zero = false;
  if (L.Zero) L.Exponent = 0;
  // Positions outside the stored digits count as zeros. This fills the gap after the point in 0.05
  // (digit "5", Point -1) and the end of 1200 (digits "12", Point 4).
  auto DigitAt = [&Digits](int32_t Index) {
    return Index >= 0 && static_cast<size_t>(Index) < Digits.size() && !Digits.empty() ? Digits[static_cast<size_t>(Index)]
                                                                                     : '0';
  };
  if (!L.Zero)
    for (int32_t I = 0; I < Point; ++I) L.Int.push_back(DigitAt(I));
  while (!L.Int.empty() && L.Int.front() == '0') L.Int.erase(L.Int.begin());
  // Values below 1 have no integer digits until this padding: 0.5 prints as "0.5" with "0.0" but
  // as ".5" with "#.0".
  if (static_cast<int32_t>(L.Int.size()) < S.MinInt) L.Int.insert(0, static_cast<size_t>(S.MinInt) - L.Int.size(), '0');
  for (int32_t I = 0; I < S.MaxDec; ++I) L.Dec.push_back(L.Zero ? '0' : DigitAt(Point + I));
  while (static_cast<int32_t>(L.Dec.size()) > S.MinDec && L.Dec.back() == '0') L.Dec.pop_back();
  return L;
}

// Places integer digits from the right, so literals between placeholders keep their position:
// 12345 with "00-00" gives "123-45". Negative writes a minus in front of the whole section,
// literals included.
std::u16string RenderSection(const TSection& S, const TLayout& L, bool Negative, const TFormatSettings& FS) {
  std::u16string Out;
  if (Negative) Out.push_back(u'-');
  const int32_t Count = static_cast<int32_t>(L.Int.size());
  const int32_t Offset = S.IntPlaces - Count;  // placeholders with no digit of their own
  const bool Group = S.Thousands && !S.Scientific;
  // A separator follows a digit when a multiple of three digits remains to its right. The count
  // runs over the digits, not the placeholders, so padding zeros are grouped too.
  auto EmitDigit = [&](int32_t Index) {
    Out.push_back(static_cast<char16_t>(L.Int[static_cast<size_t>(Index)]));
    const int32_t Rest = Count - 1 - Index;
    if (Group && Rest > 0 && Rest % 3 == 0) Out.push_back(FS.ThousandSeparator);
  };
  int32_t IntPlace = 0;
  int32_t DecPlace = 0;
  for (const TToken& T : S.Tokens) {
    switch (T.Kind) {
      case tkIntDigit: {
        // Digits beyond the placeholders all come out at the first one. 1234567 with "#,##0" has
        // Offset -3: the first placeholder writes "1,23" and then its own digit 4, giving
        // 1,234,567.
        if (IntPlace == 0)
          for (int32_t I = 0; I < -Offset; ++I) EmitDigit(I);
        const int32_t Index = IntPlace - Offset;
        if (Index >= 0 && Index < Count) EmitDigit(Index);
        ++IntPlace;
        break;
      }
      case tkPoint:
        // The point goes when no decimals are left after trimming, so 5 with "0.##" is "5".
        if (!L.Dec.empty()) Out.push_back(FS.DecimalSeparator);
        break;
      case tkDecDigit:
        if (static_cast<size_t>(DecPlace) < L.Dec.size()) Out.push_back(static_cast<char16_t>(L.Dec[static_cast<size_t>(DecPlace)]));
        ++DecPlace;
        break;
      case tkExponent: {
        Out.push_back(T.Char);
        // "E-" shows a sign only for negative exponents; "E+" also puts a plus before zero and
        // positive ones.
        if (L.Exponent < 0)
          Out.push_back(u'-');
        else if (T.PlusSign)
          Out.push_back(u'+');
        std::string Digits = std::to_string(L.Exponent < 0 ? -L.Exponent : L.Exponent);
        if (static_cast<int32_t>(Digits.size()) < T.ExpDigits) Digits.insert(0, static_cast<size_t>(T.ExpDigits) - Digits.size(), '0');
        Out.append(Digits.begin(), Digits.end());
        break;
      }
      case tkLiteral:
        Out.append(T.Text);
        break;
    }
  }
  // A section with no integer placeholder still shows the integer digits, before everything else.
  if (S.IntPlaces == 0 && Count > 0 && !(Count == 1 && L.Int[0] == '0' && S.MinInt == 0)) {
    // 12.5 with ".00" has rendered ".50" so far and becomes "12.50". The digits go behind a
    // leading minus and are not grouped.
    std::u16string Digits;
    for (char Ch : L.Int) Digits.push_back(static_cast<char16_t>(Ch));
    Out.insert(Negative ? 1 : 0, Digits);
  }
  return Out;
}

// ---- Reading numbers ----

std::u16string_view TrimBlanks(std::u16string_view Text) {
  while (!Text.empty() && Text.front() == u' ') Text.remove_prefix(1);
  while (!Text.empty() && Text.back() == u' ') Text.remove_suffix(1);
  return Text;
}

// Folds only a to z, whatever the locale; other letters must match exactly.
bool SameTextAscii(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char16_t X = A[I], Y = B[I];
    if (X >= u'a' && X <= u'z') X = static_cast<char16_t>(X - 32);
    if (Y >= u'a' && Y <= u'z') Y = static_cast<char16_t>(Y - 32);
    if (X != Y) return false;
  }
  return true;
}

bool IsDigit(char16_t Ch) { return Ch >= u'0' && Ch <= u'9'; }

// The decimal number syntax of TryStrToFloat as ASCII with '.' as the point; false for other text.
struct TNumberText {
  bool Negative = false;
  std::string Int, Dec;  // digits before and after the point
  // The exponent as written, not adjusted for the digits in Dec. It is 64-bit so that callers can
  // add digit counts to it without overflow.
  int64_t Exponent = 0;
};

// Appends to N without clearing it, so N must be freshly constructed. Blanks are not skipped;
// callers trim first. On false, N may be partly filled.
bool ScanNumber(std::u16string_view Text, char16_t DecimalChar, TNumberText& N) {
  size_t I = 0;
  if (I < Text.size() && (Text[I] == u'+' || Text[I] == u'-')) N.Negative = Text[I++] == u'-';
  while (I < Text.size() && IsDigit(Text[I])) N.Int.push_back(static_cast<char>(Text[I++]));
  if (I < Text.size() && Text[I] == DecimalChar) {
    ++I;
    while (I < Text.size() && IsDigit(Text[I])) N.Dec.push_back(static_cast<char>(Text[I++]));
  }
  // One side of the point may be empty: ".5" and "5." pass, a lone "." does not.
  if (N.Int.empty() && N.Dec.empty()) return false;
  if (I < Text.size() && (Text[I] == u'e' || Text[I] == u'E')) {
    ++I;
    bool NegativeExp = false;
    if (I < Text.size() && (Text[I] == u'+' || Text[I] == u'-')) NegativeExp = Text[I++] == u'-';
    // Refuses "1e" and "1e+", whose exponent has no digits.
    if (I == Text.size()) return false;
    while (I < Text.size() && IsDigit(Text[I])) {
      // Beyond this the value is out of every range anyway; stop growing before overflow.
      if (N.Exponent < 100000000) N.Exponent = N.Exponent * 10 + (Text[I] - u'0');
      ++I;
    }
    if (NegativeExp) N.Exponent = -N.Exponent;
  }
  return I == Text.size();
}

// Widens with zeros on the left; a longer value is kept whole, not cut.
std::u16string Pad(int32_t Value, int32_t Width) {
  std::u16string Text = IntToStr(Value);
  if (static_cast<int32_t>(Text.size()) < Width) Text.insert(0, static_cast<size_t>(Width) - Text.size(), u'0');
  return Text;
}

char16_t Upper(char16_t Ch) { return Ch >= u'a' && Ch <= u'z' ? static_cast<char16_t>(Ch - 32) : Ch; }

// At must not exceed the length of Text, because the subtraction is unsigned.
bool StartsWithNoCase(std::u16string_view Text, size_t At, std::u16string_view Prefix) {
  return Text.size() - At >= Prefix.size() && SameTextAscii(Text.substr(At, Prefix.size()), Prefix);
}

// ---- FormatDateTime ----

bool HasAmPm(std::u16string_view Format) {
  // The hour is written before the walk reaches a mark further on, so the format is searched
  // beforehand. Marks inside quotes do not count.
  char16_t Quote = 0;
  for (size_t I = 0; I < Format.size(); ++I) {
    const char16_t Ch = Format[I];
    if (Quote != 0) {
      if (Ch == Quote) Quote = 0;
    } else if (Ch == u'\'' || Ch == u'"') {
      Quote = Ch;
    } else if (StartsWithNoCase(Format, I, u"am/pm") || StartsWithNoCase(Format, I, u"a/p") ||
               StartsWithNoCase(Format, I, u"ampm")) {
      return true;
    }
  }
  return false;
}

// Writes Format to the end of Out, calling itself for specifiers that name a whole format in FS.
// TimeIsZero lets "c" leave out the time. The depth limit ends the recursion when a named format
// refers to itself.
void AppendDateTime(std::u16string& Out, std::u16string_view Format, const TDateTimeParts& P, bool TimeIsZero,
                    const TFormatSettings& FS, int32_t Depth) {
  // Named formats may name one another; two levels are all the specifiers allow.
  if (Depth > 2) return;
  // Decided for this format string alone: a nested time format chooses its own clock.
  const bool TwelveHour = HasAmPm(Format);
  // True from an hour until the next letter specifier. Separators, literals and am/pm marks leave
  // it set, so the "mm" in "hh:mm" means minutes.
  bool AfterHour = false;
  size_t I = 0;
  auto Run = [&](char16_t Ch) {
    size_t N = 0;
    while (I + N < Format.size() && Upper(Format[I + N]) == Ch) ++N;
    return N;
  };
  // A run of one letter: the plain number, or at full width for a run as long as the width (or two).
  auto Number = [&](char16_t Ch, int32_t Value, int32_t Width) {
    const size_t N = Run(Ch);
    I += N;
    // Milliseconds of 7 print as "7" for "z" and "zz" and as "007" for "zzz"; a two-digit part is
    // padded from two letters on.
    const bool Full = Width == 2 ? N >= 2 : N >= static_cast<size_t>(Width);
    Out.append(Full ? Pad(Value, Width) : IntToStr(Value));
  };
  while (I < Format.size()) {
    const char16_t Ch = Format[I];
    const char16_t U = Upper(Ch);
    if (Ch == u'\'' || Ch == u'"') {
      const size_t Close = Format.find(Ch, I + 1);
      const size_t End = Close == std::u16string_view::npos ? Format.size() : Close;
      Out.append(Format.substr(I + 1, End - I - 1));
      I = End + 1;
      continue;
    }
    // The marks are tested before the switch, which would otherwise read their "m" as a month. The
    // text is copied from the format, so "AM/PM" prints in capitals and "am/pm" in small letters.
    if (StartsWithNoCase(Format, I, u"am/pm")) {
      const std::u16string_view Mark = P.Hour < 12 ? Format.substr(I, 2) : Format.substr(I + 3, 2);
      Out.append(Mark);
      I += 5;
      continue;
    }
    if (StartsWithNoCase(Format, I, u"a/p")) {
      Out.push_back(P.Hour < 12 ? Format[I] : Format[I + 2]);
      I += 3;
      continue;
    }
    if (StartsWithNoCase(Format, I, u"ampm")) {
      Out.append(P.Hour < 12 ? FS.TimeAMString : FS.TimePMString);
      I += 4;
      continue;
    }
    switch (U) {
      case u'C': {
        ++I;
        AppendDateTime(Out, FS.ShortDateFormat, P, TimeIsZero, FS, Depth + 1);
        // At midnight "c" writes the date alone, without the blank.
        if (!TimeIsZero) {
          Out.push_back(u' ');
          AppendDateTime(Out, FS.LongTimeFormat, P, TimeIsZero, FS, Depth + 1);
        }
        AfterHour = false;
        continue;
      }
      case u'D': {
        const size_t N = Run(u'D');
        I += N;
        if (N == 1) Out.append(IntToStr(P.Day));
        else if (N == 2) Out.append(Pad(P.Day, 2));
        else if (N == 3) Out.append(FS.ShortDayNames[static_cast<size_t>(P.DayOfWeek - 1)]);
        else if (N == 4) Out.append(FS.LongDayNames[static_cast<size_t>(P.DayOfWeek - 1)]);
        else if (N == 5) AppendDateTime(Out, FS.ShortDateFormat, P, TimeIsZero, FS, Depth + 1);
        else AppendDateTime(Out, FS.LongDateFormat, P, TimeIsZero, FS, Depth + 1);
        AfterHour = false;
        continue;
      }
      case u'M': {
        size_t N = Run(u'M');
        I += N;
        // Only one or two letters can mean minutes; "mmm" or longer after an hour is still a month
        // name.
        if (AfterHour && N <= 2) {
          Out.append(N == 1 ? IntToStr(P.Minute) : Pad(P.Minute, 2));
        } else if (N == 1) {
          Out.append(IntToStr(P.Month));
        } else if (N == 2) {
          Out.append(Pad(P.Month, 2));
        } else if (N == 3) {
          Out.append(FS.ShortMonthNames[static_cast<size_t>(P.Month - 1)]);
        } else {
          Out.append(FS.LongMonthNames[static_cast<size_t>(P.Month - 1)]);
        }
        AfterHour = false;
        continue;
      }
      case u'Y': {
        const size_t N = Run(u'Y');
        I += N;
        // 2005 gives "05" for one or two letters and "2005" for three or more.
        Out.append(N <= 2 ? Pad(P.Year % 100, 2) : Pad(P.Year, 4));
        AfterHour = false;
        continue;
      }
      case u'H': {
        int32_t Hour = P.Hour;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        if (TwelveHour) Hour = Hour % 12 == 0 ? 12 : Hour % 12;
        Number(u'H', Hour, 2);
        AfterHour = true;
        continue;
      }
      case u'N':
        Number(u'N', P.Minute, 2);
        AfterHour = false;
        continue;
      case u'S':
        Number(u'S', P.Second, 2);
        AfterHour = false;
        continue;
      case u'Z':
        Number(u'Z', P.MSecond, 3);
        AfterHour = false;
        continue;
      case u'T': {
        const size_t N = Run(u'T');
        I += N;
        AppendDateTime(Out, N == 1 ? FS.ShortTimeFormat : FS.LongTimeFormat, P, TimeIsZero, FS, Depth + 1);
        AfterHour = false;
        continue;
      }
      // Unquoted '/' and ':' are placeholders for the separators in the settings; quote them to
      // get the characters themselves.
      case u'/':
        Out.push_back(FS.DateSeparator);
        break;
      case u':':
        Out.push_back(FS.TimeSeparator);
        break;
      default:
        Out.push_back(Ch);
        break;
    }
    ++I;
  }
}

// ---- Reading dates and times ----

// Splits Text at Separator into unsigned decimal numbers of at most MaxDigits digits each.
bool SplitNumbers(std::u16string_view Text, char16_t Separator, std::vector<std::pair<int32_t, size_t>>& Parts) {
  // The digit count is kept beside each value because callers need the written width: "05" and
  // "0005" differ as years, ".5" and ".005" as fractions.
  Parts.clear();
  size_t I = 0;
  while (true) {
    int32_t Value = 0;
    size_t Digits = 0;
    while (I < Text.size() && IsDigit(Text[I])) {
      // Nine digits reach at most 999,999,999, which fits in 32 bits; a tenth could overflow.
      if (Digits == 9) return false;
      Value = Value * 10 + (Text[I++] - u'0');
      ++Digits;
    }
    // Refuses empty fields, so doubled, leading and trailing separators fail.
    if (Digits == 0) return false;
    Parts.emplace_back(Value, Digits);
    if (I == Text.size()) return true;
    if (Text[I] != Separator) return false;
    ++I;
  }
}

bool ScanDate(std::u16string_view Text, const TFormatSettings& FS, double& Value) {
  Value = 0;
  std::vector<std::pair<int32_t, size_t>> Parts;
  if (!SplitNumbers(TrimBlanks(Text), FS.DateSeparator, Parts) || Parts.size() != 3) return false;
  // The order of the year, month and day in the short date format.
  int32_t YearAt = -1, MonthAt = -1, DayAt = -1, Next = 0;
  for (char16_t Ch : FS.ShortDateFormat) {
    const char16_t U = Upper(Ch);
    // Only the first occurrence of each letter counts: "dd.mm.yyyy" gives DayAt 0, MonthAt 1 and
    // YearAt 2.
    if (U == u'Y' && YearAt < 0) YearAt = Next++;
    if (U == u'M' && MonthAt < 0) MonthAt = Next++;
    if (U == u'D' && DayAt < 0) DayAt = Next++;
  }
  // A format lacking one of the three letters would leave an index at -1; year, month, day order
  // is used instead.
  if (Next != 3) YearAt = 0, MonthAt = 1, DayAt = 2;
  int32_t Year = Parts[static_cast<size_t>(YearAt)].first;
  // The written width decides, not the value: "49" is 2049 and "50" is 1950, but "0049" stays year
  // 49.
  if (Parts[static_cast<size_t>(YearAt)].second <= 2) Year += Year < 50 ? 2000 : 1900;
  return TryEncodeDate(Year, Parts[static_cast<size_t>(MonthAt)].first, Parts[static_cast<size_t>(DayAt)].first,
                       Value);
}

// Works from the end of the text inwards: the AM or PM mark comes off first, then the fraction,
// and what remains must be two or three numbers.
bool ScanTime(std::u16string_view Text, const TFormatSettings& FS, double& Value) {
  Value = 0;
  Text = TrimBlanks(Text);
  int32_t AddHours = -1;  // -1: no mark; 0 AM; 12 PM
  auto TakeMark = [&](const std::u16string& Mark, int32_t Hours) {
    // The mark must be shorter than the text, so a mark alone is not taken. An empty mark in the
    // settings is ignored.
    if (!Mark.empty() && Text.size() > Mark.size() &&
        SameTextAscii(Text.substr(Text.size() - Mark.size()), Mark)) {
      Text = TrimBlanks(Text.substr(0, Text.size() - Mark.size()));
      AddHours = Hours;
      return true;
    }
    return false;
  };
  if (!TakeMark(FS.TimeAMString, 0)) TakeMark(FS.TimePMString, 12);
  int32_t MSecond = 0;
  const size_t Point = Text.find(FS.DecimalSeparator);
  if (Point != std::u16string_view::npos) {
    std::vector<std::pair<int32_t, size_t>> Fraction;
    if (!SplitNumbers(Text.substr(Point + 1), u'\0', Fraction) || Fraction.size() != 1 || Fraction[0].second > 3)
      return false;
    MSecond = Fraction[0].first;
    // Scales the fraction by its written width: "5" becomes 500 ms and "05" becomes 50 ms.
    for (size_t D = Fraction[0].second; D < 3; ++D) MSecond *= 10;
    Text = Text.substr(0, Point);
  }
  std::vector<std::pair<int32_t, size_t>> Parts;
  if (!SplitNumbers(Text, FS.TimeSeparator, Parts) || Parts.size() < 2 || Parts.size() > 3) return false;
  // A fraction needs seconds to belong to: "10:30:15.5" is read, "10:30.5" is refused.
  if (Point != std::u16string_view::npos && Parts.size() != 3) return false;
  int32_t Hour = Parts[0].first;
  if (AddHours >= 0) {
    if (Hour < 1 || Hour > 12) return false;
    // 12 AM gives hour 0, 12 PM gives 12 and 1 PM gives 13.
    Hour = Hour % 12 + AddHours;
  }
  return TryEncodeTime(Hour, Parts[1].first, Parts.size() == 3 ? Parts[2].first : 0, MSecond, Value);
}

using TTryReader = bool (*)(std::u16string_view, double&, const TFormatSettings&);

// The raising form of a reader: EConvertError "'<Text>' is not a valid <What>".
double ReadOrRaise(TTryReader Reader, std::u16string_view Text, const TFormatSettings& Settings, const char16_t* What) {
  double Value;
  if (!Reader(Text, Value, Settings)) throw EConvertError(Quoted(Text) + u" is not a valid " + What);
  return Value;
}

}  // namespace

// Returns a reference to the live settings, so a later SetFormatSettings shows through a reference
// already held.
const TFormatSettings& FormatSettings() { return ProgramSettings(); }

void SetFormatSettings(const TFormatSettings& Settings) { ProgramSettings() = Settings; }

// Precision is the number of significant digits, and 0 asks for the shortest text that reads back
// as the same double.
std::u16string FloatToGeneralStr(double Value, int32_t Precision, char16_t DecimalChar) {
  if (const char16_t* Special = SpecialText(Value)) return Special;
  return GeneralText(std::signbit(Value), ToDecimal(Value, Precision), DecimalChar);
}

std::u16string FloatToStr(double Value, const TFormatSettings& Settings) {
  return FloatToGeneralStr(Value, 0, Settings.DecimalSeparator);
}

std::u16string SingleToStr(float Value, const TFormatSettings& Settings) {
  if (const char16_t* Special = SpecialText(Value)) return Special;
  char Buffer[40];
  // Converted as a float, not widened first: 0.1f gives "0.1", while the same value as a double
  // would need 0.10000000149011612.
  const char* End = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value, std::chars_format::scientific).ptr;
  return GeneralText(std::signbit(Value), SplitScientific(std::string_view(Buffer, static_cast<size_t>(End - Buffer))),
                     Settings.DecimalSeparator);
}

std::u16string CurrToStr(Currency Value, const TFormatSettings& Settings) {
  const int64_t Raw = Value.Raw();
  const bool Negative = Raw < 0;
  // Unsigned, so that the most negative value has a magnitude too.
  const uint64_t Magnitude = Negative ? 0 - static_cast<uint64_t>(Raw) : static_cast<uint64_t>(Raw);
  const std::string Whole = std::to_string(Magnitude / 10000);
  std::u16string Text;
  if (Negative) Text.push_back(u'-');
  Text.append(Whole.begin(), Whole.end());
  // Adding 10000 and cutting the leading "1" keeps the zeros in front: a remainder of 500 becomes
  // "10500" and then "0500", which trims to "05".
  std::string Fraction = std::to_string(Magnitude % 10000 + 10000).substr(1);
  while (!Fraction.empty() && Fraction.back() == '0') Fraction.pop_back();
  if (!Fraction.empty()) {
    Text.push_back(Settings.DecimalSeparator);
    Text.append(Fraction.begin(), Fraction.end());
  }
  return Text;
}

// The first section's rounding decides whether the value counts as zero, before its sign is looked
// at. The sections stand for positive, negative and zero values; a missing or empty second or
// third falls back to the first.
std::u16string FormatFloat(std::u16string_view Format, double Value, const TFormatSettings& Settings) {
  if (std::isnan(Value)) return u"NAN";
  if (std::isinf(Value)) return Value > 0 ? u"INF" : u"-INF";
  if (Format.empty()) return FloatToStr(Value, Settings);
  const std::vector<std::u16string_view> Sections = SplitSections(Format);
  const double Magnitude = std::fabs(Value);
  const TSection First = ParseSection(Sections[0]);
  TLayout L = Layout(Magnitude, First);
  if (L.Zero) {
    if (Sections.size() > 2 && !Sections[2].empty()) {
      const TSection Zero = ParseSection(Sections[2]);
      return RenderSection(Zero, Layout(0.0, Zero), false, Settings);
    }
    // No minus here, so -0.001 with "0.00" prints "0.00" and not "-0.00".
    return RenderSection(First, L, false, Settings);
  }
  if (std::signbit(Value) && Sections.size() > 1 && !Sections[1].empty()) {
    const TSection Negative = ParseSection(Sections[1]);
    // The section supplies its own sign, so -5 with "0;(0)" gives "(5)". The digits are laid out
    // again because its decimals may differ from the first section's.
    return RenderSection(Negative, Layout(Magnitude, Negative), false, Settings);
  }
  return RenderSection(First, L, std::signbit(Value), Settings);
}

bool TryStrToFloat(std::u16string_view Text, double& Value, const TFormatSettings& Settings) {
  Value = 0;
  Text = TrimBlanks(Text);
  if (SameTextAscii(Text, u"NAN")) {
    Value = std::nan("");
    return true;
  }
  if (SameTextAscii(Text, u"INF") || SameTextAscii(Text, u"+INF") || SameTextAscii(Text, u"-INF")) {
    Value = Text.front() == u'-' ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  TNumberText N;
  if (!ScanNumber(Text, Settings.DecimalSeparator, N)) return false;
  // Rebuilt with '.' as the point because from_chars knows no other. The sign is left out and
  // applied at the end.
  const std::string Ascii = N.Int + "." + N.Dec + "e" + std::to_string(N.Exponent);
  double Result = 0;
  const auto [Ptr, Ec] = std::from_chars(Ascii.data(), Ascii.data() + Ascii.size(), Result);
  if (Ec == std::errc::result_out_of_range) {
    // Too small reads as zero, too large is refused: the decimal exponent of the first digit decides.
    const size_t FirstInt = N.Int.find_first_not_of('0');
    const size_t FirstDec = N.Dec.find_first_not_of('0');
    // Position of the first non-zero digit relative to the point. "1e400" gives 1 + 400 and is
    // refused; "1e-400" gives 1 - 400 and reads as 0.
    const int64_t Lead = FirstInt != std::string::npos ? static_cast<int64_t>(N.Int.size() - FirstInt)
                                                       : -static_cast<int64_t>(FirstDec);
    if (Lead + N.Exponent > 0) return false;
    Result = 0;
  } else if (Ec != std::errc() || Ptr != Ascii.data() + Ascii.size()) {
    return false;
  }
  Value = N.Negative ? -Result : Result;
  return true;
}

double StrToFloat(std::u16string_view Text, const TFormatSettings& Settings) {
  return ReadOrRaise(TryStrToFloat, Text, Settings, u"floating point value");
}

bool TryStrToInt64(std::u16string_view Text, int64_t& Value) {
  Value = 0;
  Text = TrimBlanks(Text);
  bool Negative = false;
  if (!Text.empty() && (Text.front() == u'-' || Text.front() == u'+')) {
    Negative = Text.front() == u'-';
    Text.remove_prefix(1);
  }
  if (Text.empty()) return false;
  uint64_t Magnitude = 0;
  // A negative number may be one larger in magnitude, which lets the lowest int64_t be read.
  const uint64_t Limit = static_cast<uint64_t>(INT64_MAX) + (Negative ? 1 : 0);
  for (char16_t Ch : Text) {
    if (!IsDigit(Ch)) return false;
    const uint64_t Digit = Ch - u'0';
    // Tests before multiplying, so Magnitude * 10 + Digit stays within Limit and cannot wrap.
    if (Magnitude > (Limit - Digit) / 10) return false;
    Magnitude = Magnitude * 10 + Digit;
  }
  // Negated while unsigned, because the magnitude of the lowest value does not fit in int64_t.
  Value = Negative ? static_cast<int64_t>(0 - Magnitude) : static_cast<int64_t>(Magnitude);
  return true;
}

// Reads decimal, or hexadecimal after "$" or "0x". A sign is accepted only with decimal digits:
// "-$10" takes the decimal path and fails at the "$".
bool TryStrToInt(std::u16string_view Text, int32_t& Value) {
  Value = 0;
  std::u16string_view Hex = TrimBlanks(Text);
  if (!Hex.empty() && Hex.front() == u'$') {
    Hex.remove_prefix(1);
  } else if (Hex.size() >= 2 && Hex[0] == u'0' && (Hex[1] == u'x' || Hex[1] == u'X')) {
    Hex.remove_prefix(2);
  } else {
    int64_t Wide = 0;
    if (!TryStrToInt64(Text, Wide) || Wide < INT32_MIN || Wide > INT32_MAX) return false;
    Value = static_cast<int32_t>(Wide);
    return true;
  }
  // Eight digits fill the 32 bits and are taken as a bit pattern, so "$FFFFFFFF" is -1.
  if (Hex.empty() || Hex.size() > 8) return false;
  uint32_t Bits = 0;
  for (char16_t Ch : Hex) {
    uint32_t Digit;
    if (Ch >= u'0' && Ch <= u'9') Digit = Ch - u'0';
    else if (Ch >= u'a' && Ch <= u'f') Digit = Ch - u'a' + 10;
    else if (Ch >= u'A' && Ch <= u'F') Digit = Ch - u'A' + 10;
    else return false;
    Bits = Bits << 4 | Digit;
  }
  Value = static_cast<int32_t>(Bits);
  return true;
}

int32_t StrToInt(std::u16string_view Text) {
  int32_t Value = 0;
  if (!TryStrToInt(Text, Value)) throw EConvertError(Quoted(Text) + u" is not a valid integer value");
  return Value;
}

std::u16string BoolToStr(bool Value) { return Value ? u"True" : u"False"; }

bool TryStrToBool(std::u16string_view Text, bool& Value) {
  Value = false;
  Text = TrimBlanks(Text);
  if (SameTextAscii(Text, u"True") || Text == u"1") return Value = true, true;
  // Value is already false; the result only tells whether the text was recognized.
  return SameTextAscii(Text, u"False") || Text == u"0";
}

// Works on the decimal digits without passing through a double, so every amount with up to four
// decimals is read exactly.
bool TryStrToCurr(std::u16string_view Text, Currency& Value, const TFormatSettings& Settings) {
  Value = Currency();
  TNumberText N;
  if (!ScanNumber(TrimBlanks(Text), Settings.DecimalSeparator, N)) return false;
  // All digits as one integer D with Scale digits after the point, then scaled to 4 decimals.
  std::string Digits = N.Int + N.Dec;
  // The number is D / 10^Scale: "12.5e1" has D 125 and Scale 0. Scale is negative when the
  // exponent outweighs the decimals.
  int64_t Scale = static_cast<int64_t>(N.Dec.size()) - N.Exponent;
  const size_t First = Digits.find_first_not_of('0');
  if (First == std::string::npos) return true;
  Digits.erase(0, First);
  // Shift to four decimals: append zeros, or cut digits off and round them.
  if (Scale < 4) {
    // Checked before appending, so a huge exponent is refused without building a long string.
    if (static_cast<int64_t>(Digits.size()) + (4 - Scale) > 20) return false;
    Digits.append(static_cast<size_t>(4 - Scale), '0');
  }
  std::string Cut;
  if (Scale > 4) {
    const int64_t Drop = Scale - 4;
    if (Drop >= static_cast<int64_t>(Digits.size())) {
      // The zeros keep the cut digits at their true places: 0.000005 has Cut "05" and rounds to 0,
      // where a bare "5" would pass for a half.
      Cut = std::string(static_cast<size_t>(Drop - static_cast<int64_t>(Digits.size())), '0') + Digits;
      Digits = "0";
    } else {
      Cut = Digits.substr(Digits.size() - static_cast<size_t>(Drop));
      Digits.resize(Digits.size() - static_cast<size_t>(Drop));
    }
  }
  if (Digits.size() > 20) return false;
  // Twenty digits can exceed 64 bits, so the sum is built in 128 bits and compared with the limit
  // afterwards.
  unsigned __int128 Raw = 0;
  for (char Ch : Digits) Raw = Raw * 10 + static_cast<unsigned>(Ch - '0');
  if (!Cut.empty()) {
    // An exact half goes to the even neighbour: 1.00005 becomes 1.0000 and 1.00015 becomes 1.0002.
    // Any non-zero digit after the 5 rounds up.
    const bool Half = Cut[0] == '5' && Cut.find_first_not_of('0', 1) == std::string::npos;
    if (Cut[0] > '5' || (Cut[0] == '5' && !Half) || (Half && (Raw & 1) != 0)) ++Raw;
  }
  const unsigned __int128 Limit = static_cast<unsigned __int128>(INT64_MAX) + (N.Negative ? 1 : 0);
  if (Raw > Limit) return false;
  const uint64_t Bits = static_cast<uint64_t>(Raw);
  Value = Currency::FromRaw(N.Negative ? static_cast<int64_t>(0 - Bits) : static_cast<int64_t>(Bits));
  return true;
}

Currency StrToCurr(std::u16string_view Text, const TFormatSettings& Settings) {
  Currency Value;
  if (!TryStrToCurr(Text, Value, Settings)) throw EConvertError(Quoted(Text) + u" is not a valid floating point value");
  return Value;
}

// Raises EConvertError through DecodeDateTime for a value with no valid date.
std::u16string FormatDateTime(std::u16string_view Format, double Value, const TFormatSettings& Settings) {
  const TDateTimeParts Parts = DecodeDateTime(Value);
  // Tested on the decoded parts, after rounding to milliseconds, so a tiny fraction past midnight
  // still counts as midnight.
  const bool TimeIsZero = Parts.Hour == 0 && Parts.Minute == 0 && Parts.Second == 0 && Parts.MSecond == 0;
  std::u16string Out;
  AppendDateTime(Out, Format, Parts, TimeIsZero, Settings, 0);
  return Out;
}

std::u16string DateToStr(double Value, const TFormatSettings& Settings) {
  return FormatDateTime(Settings.ShortDateFormat, Value, Settings);
}

std::u16string TimeToStr(double Value, const TFormatSettings& Settings) {
  return FormatDateTime(Settings.LongTimeFormat, Value, Settings);
}

std::u16string DateTimeToStr(double Value, const TFormatSettings& Settings) {
  return FormatDateTime(u"c", Value, Settings);
}

bool TryStrToDate(std::u16string_view Text, double& Value, const TFormatSettings& Settings) {
  return ScanDate(Text, Settings, Value);
}


double StrToDate(std::u16string_view Text, const TFormatSettings& Settings) {
  return ReadOrRaise(TryStrToDate, Text, Settings, u"date");
}

bool TryStrToTime(std::u16string_view Text, double& Value, const TFormatSettings& Settings) {
  return ScanTime(Text, Settings, Value);
}

double StrToTime(std::u16string_view Text, const TFormatSettings& Settings) {
  return ReadOrRaise(TryStrToTime, Text, Settings, u"time");
}

bool TryStrToDateTime(std::u16string_view Text, double& Value, const TFormatSettings& Settings) {
  Value = 0;
  const std::u16string_view Trimmed = TrimBlanks(Text);
  // The first blank separates date and time; later ones belong to the time, as in "10:30 PM". Text
  // without a blank is read as a date alone.
  const size_t Blank = Trimmed.find(u' ');
  if (Blank == std::u16string_view::npos) return ScanDate(Trimmed, Settings, Value);
  // Read into locals, so Value stays 0 when the time fails after a good date.
  double Date, Time;
  if (!ScanDate(Trimmed.substr(0, Blank), Settings, Date) || !ScanTime(Trimmed.substr(Blank + 1), Settings, Time))
    return false;
  // The time counts forward from the day also before 1899-12-30.
  Value = Date < 0 ? Date - Time : Date + Time;
  return true;
}

double StrToDateTime(std::u16string_view Text, const TFormatSettings& Settings) {
  return ReadOrRaise(TryStrToDateTime, Text, Settings, u"date and time");
}

std::u16string IntToStr(int64_t Value) {
  const std::string Text = std::to_string(Value);
  return std::u16string(Text.begin(), Text.end());
}

}  // namespace kvr
