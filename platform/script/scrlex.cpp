/*
 * Turns script text into tokens, maps type names to value kinds, converts values to a declared
 * kind and parses routine headings. Next skips blanks and comments, then picks the token's form
 * from its first character, and it reports bad input as a tkError token instead of throwing.
 * ParseRoutineDecl drives its own lexer with one token of lookahead and throws
 * EScriptDeclarationError at the first token that does not fit. ConvertTo works in place on a
 * value and leaves it alone when its kind already matches.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/rtlformat.h"
#include "platform/script/scrtree.h"

namespace kvr::scriptimpl {

// Folds only A to Z, so accented and other letters keep their case and the result does not depend
// on a locale.
std::u16string LowerAscii(std::u16string_view Text) {
  std::u16string Out(Text);
  for (char16_t& C : Out)
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + 32);
  return Out;
}

// Folds case exactly as LowerAscii does but without building strings. The length test comes first,
// so one index can serve both texts.
bool SameName(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char16_t X = A[I], Y = B[I];
    if (X >= u'A' && X <= u'Z') X = static_cast<char16_t>(X + 32);
    if (Y >= u'A' && Y <= u'Z') Y = static_cast<char16_t>(Y + 32);
    if (X != Y) return false;
  }
  return true;
}

namespace {

bool LexIsLetter(char16_t C) { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || C == u'_'; }
bool LexIsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }
bool LexIsHex(char16_t C) { return LexIsDigit(C) || (C >= u'a' && C <= u'f') || (C >= u'A' && C <= u'F'); }
// The caller must have checked LexIsHex first, because the last line treats whatever is left as an
// uppercase digit: 'B' gives 11.
int LexHexValue(char16_t C) {
  if (LexIsDigit(C)) return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  return C - u'A' + 10;
}

}  // namespace

// Needs FPos to be inside the text. A CR LF pair is consumed in one step and counts as one line
// break; a lone CR or a lone LF counts as one too.
void TScriptLexer::Advance() {
  const char16_t C = FText[FPos++];
  if (C == u'\r') {
    if (Peek() == u'\n') ++FPos;
    ++FLine;
    FColumn = 1;
  } else if (C == u'\n') {
    ++FLine;
    FColumn = 1;
  } else {
    ++FColumn;
  }
}

bool TScriptLexer::SkipBlanksAndComments(TToken& Error) {
  for (;;) {
    const char16_t C = Peek();
    // The end is judged by position and not by the character, so a zero character inside the text
    // is not taken for the end.
    if (FPos >= FText.size()) return true;
    if (C == u' ' || C == u'\t' || C == u'\r' || C == u'\n' || C == u'\f' || C == u'\v' || C == 0xFEFF) {
      Advance();
    } else if (C == u'/' && Peek(1) == u'/') {
      while (FPos < FText.size() && Peek() != u'\r' && Peek() != u'\n') Advance();
    } else if (C == u'{' || (C == u'(' && Peek(1) == u'*')) {
      const bool Brace = C == u'{';
      // The position is noted before the opening mark is consumed, so an unterminated comment is
      // reported where it starts, not at the end of the text.
      Error.Line = FLine;
      Error.Column = FColumn;
      Advance();
      // Both characters of the opening go before the closing mark is looked for, so "(*)" does not
      // close itself.
      if (!Brace) Advance();
      for (;;) {
        if (FPos >= FText.size()) {
          Error.Kind = tkError;
          Error.Text = u"Unterminated comment";
          return false;
        }
        if (Brace && Peek() == u'}') {
          Advance();
          break;
        }
        if (!Brace && Peek() == u'*' && Peek(1) == u')') {
          Advance();
          Advance();
          break;
        }
        Advance();
      }
    } else {
      return true;
    }
  }
}

TToken TScriptLexer::Next() {
  TToken T;
  if (!SkipBlanksAndComments(T)) return T;
  T.Line = FLine;
  T.Column = FColumn;
  if (FPos >= FText.size()) {
    T.Kind = tkEnd;
    return T;
  }
  const char16_t C = Peek();
  // Only the kind and text change here; line and column still point at the start of the token,
  // even when the fault lies further on.
  auto Fail = [&](std::u16string Message) {
    T.Kind = tkError;
    T.Text = std::move(Message);
    return T;
  };
  if (LexIsLetter(C)) {
    const size_t Start = FPos;
    while (LexIsLetter(Peek()) || LexIsDigit(Peek())) Advance();
    T.Kind = tkIdent;
    T.Text = std::u16string(FText.substr(Start, FPos - Start));
    T.Lower = LowerAscii(T.Text);
    return T;
  }
  if (LexIsDigit(C)) {
    const size_t Start = FPos;
    while (LexIsDigit(Peek())) Advance();
    bool IsFloat = false;
    // The dot belongs to the number only when a digit follows, so "1..5" lexes as 1, ".." and 5.
    if (Peek() == u'.' && LexIsDigit(Peek(1))) {
      IsFloat = true;
      Advance();
      while (LexIsDigit(Peek())) Advance();
    }
    // The exponent is taken only when digits really follow. In "2e" the letter stays unread and
    // the letter test below rejects the number.
    if ((Peek() == u'e' || Peek() == u'E') &&
        (LexIsDigit(Peek(1)) || ((Peek(1) == u'+' || Peek(1) == u'-') && LexIsDigit(Peek(2))))) {
      IsFloat = true;
      Advance();
      if (Peek() == u'+' || Peek() == u'-') Advance();
      while (LexIsDigit(Peek())) Advance();
    }
    const std::u16string_view Digits = FText.substr(Start, FPos - Start);
    if (LexIsLetter(Peek())) return Fail(u"Invalid number");
    if (!IsFloat) {
      int64_t V;
      // Plain digits that do not convert to a 64-bit integer are not an error yet: they fall
      // through and are tried as a float.
      if (TryStrToInt64(Digits, V)) {
        T.Kind = tkInteger;
        T.IntValue = V;
        return T;
      }
    }
    double F;
    if (!TryStrToFloat(Digits, F) || !std::isfinite(F)) return Fail(u"Invalid number");
    T.Kind = tkFloat;
    T.FloatValue = F;
    return T;
  }
  if (C == u'$') {
    Advance();
    if (!LexIsHex(Peek())) return Fail(u"Invalid number");
    uint64_t V = 0;
    int Count = 0;
    while (LexIsHex(Peek())) {
      // Sixteen digits fill all 64 bits, so $FFFFFFFFFFFFFFFF becomes -1. Leading zeros count
      // toward the limit.
      if (++Count > 16) return Fail(u"Integer constant too large");
      V = V * 16 + static_cast<uint64_t>(LexHexValue(Peek()));
      Advance();
    }
    T.Kind = tkInteger;
    T.IntValue = static_cast<int64_t>(V);
    return T;
  }
  if (C == u'\'' || C == u'#') {
    T.Kind = tkString;
    // Quoted pieces and # codes that touch form one token: 'a'#13#10'b' gives a single string of
    // four characters.
    while (Peek() == u'\'' || Peek() == u'#') {
      if (FPos >= FText.size()) break;
      if (Peek() == u'\'') {
        Advance();
        for (;;) {
          if (FPos >= FText.size() || Peek() == u'\r' || Peek() == u'\n') return Fail(u"Unterminated string");
          if (Peek() == u'\'') {
            // A doubled quote stands for one quote and keeps the string open, so 'it''s' yields
            // it's.
            if (Peek(1) == u'\'') {
              T.Text += u'\'';
              Advance();
              Advance();
              continue;
            }
            Advance();
            break;
          }
          T.Text += Peek();
          Advance();
        }
      } else {
        Advance();
        uint32_t Code = 0;
        if (Peek() == u'$') {
          Advance();
          if (!LexIsHex(Peek())) return Fail(u"Invalid character code");
          while (LexIsHex(Peek())) {
            Code = Code * 16 + static_cast<uint32_t>(LexHexValue(Peek()));
            // Testing after each digit keeps Code far below the 32-bit limit however many digits
            // follow. A code makes one UTF-16 unit, so a character beyond 0xFFFF needs two codes.
            if (Code > 0xFFFF) return Fail(u"Invalid character code");
            Advance();
          }
        } else {
          if (!LexIsDigit(Peek())) return Fail(u"Invalid character code");
          while (LexIsDigit(Peek())) {
            Code = Code * 10 + static_cast<uint32_t>(Peek() - u'0');
            if (Code > 0xFFFF) return Fail(u"Invalid character code");
            Advance();
          }
        }
        T.Text += static_cast<char16_t>(Code);
      }
    }
    return T;
  }
  // Pairs are tried before single characters; otherwise ":=" would come out as ":" and "=".
  static constexpr std::u16string_view TwoChar[] = {u":=", u"<>", u"<=", u">=", u".."};
  for (std::u16string_view S : TwoChar) {
    if (C == S[0] && Peek(1) == S[1]) {
      Advance();
      Advance();
      T.Kind = tkSymbol;
      T.Text = std::u16string(S);
      return T;
    }
  }
  static constexpr std::u16string_view OneChar = u"+-*/=<>()[],;:.^@";
  if (OneChar.find(C) != std::u16string_view::npos) {
    Advance();
    T.Kind = tkSymbol;
    T.Text = std::u16string(1, C);
    return T;
  }
  // The character is consumed before failing, so a further call to Next moves on instead of
  // meeting it again.
  Advance();
  std::u16string Shown = C >= 0x20 && C < 0x7F ? std::u16string(1, C) : u"#" + IntToStr(C);
  return Fail(u"Illegal character '" + Shown + u"'");
}

// ---- Types ----

TTypeRef BasicTypeFromName(std::u16string_view Name) {
  static constexpr struct {
    std::u16string_view Name;
    TTypeKind Kind;
  } Basic[] = {
      {u"integer", tyInteger},  {u"int64", tyInteger},     {u"longint", tyInteger},  {u"cardinal", tyInteger},
      {u"longword", tyInteger}, {u"word", tyInteger},      {u"byte", tyInteger},     {u"smallint", tyInteger},
      {u"shortint", tyInteger}, {u"double", tyFloat},      {u"extended", tyFloat},   {u"real", tyFloat},
      {u"single", tyFloat},     {u"currency", tyFloat},    {u"float", tyFloat},      {u"tdatetime", tyDateTime},
      {u"tdate", tyDateTime},   {u"ttime", tyDateTime},    {u"string", tyString},    {u"ansistring", tyString},
      {u"widestring", tyString}, {u"unicodestring", tyString}, {u"char", tyString},  {u"widechar", tyString},
      {u"boolean", tyBoolean},  {u"variant", tyVariant},   {u"olevariant", tyVariant},
  };
  for (const auto& B : Basic)
    if (SameName(B.Name, Name)) return {B.Kind, {}};
  // A name outside the table is not rejected here: it becomes an object type that keeps the
  // spelling it was given.
  return {tyObject, std::u16string(Name)};
}

// Names the kind and not the declared spelling, so a Byte is shown as Integer and a Currency as
// Double.
std::u16string TypeName(const TTypeRef& Type) {
  switch (Type.Kind) {
    case tyInteger:
      return u"Integer";
    case tyFloat:
      return u"Double";
    case tyDateTime:
      return u"TDateTime";
    case tyString:
      return u"String";
    case tyBoolean:
      return u"Boolean";
    case tyObject:
      return Type.ClassName;
    case tyVariant:
      break;
  }
  return u"Variant";
}

// Works on kinds alone, so no range is applied for narrow types: a Byte variable is a full
// integer. A failed object conversion throws before V is changed.
void ConvertTo(TScriptValue& V, TTypeKind Type, const TScriptClass* Class) {
  switch (Type) {
    case tyVariant:
      return;
    case tyInteger:
      if (V.Kind() != svInteger) V = TScriptValue::FromInteger(V.AsInteger());
      return;
    case tyFloat:
    case tyDateTime:
      if (V.Kind() != svFloat) V = TScriptValue::FromFloat(V.AsFloat());
      return;
    case tyString:
      if (V.Kind() != svString) V = TScriptValue::FromString(V.AsString());
      return;
    case tyBoolean:
      if (V.Kind() != svBoolean) V = TScriptValue::FromBoolean(V.AsBoolean());
      return;
    case tyObject:
      if (V.Kind() == svObject) {
        // The inheritance test needs both classes to be known. A nil object, a value without a
        // class or a null Class passes unchecked.
        if (Class != nullptr && V.AsObject() != nullptr && V.ObjectClass() != nullptr &&
            !V.ObjectClass()->InheritsFrom(Class))
          throw EScriptError(u"Incompatible types: '" + V.ObjectClass()->Name() + u"' and '" + Class->Name() + u"'");
        return;
      }
      if (V.IsEmptyOrNull()) {
        V = TScriptValue::FromObject(nullptr, Class);
        return;
      }
      throw EScriptError(u"Could not convert '" + V.AsString() + u"' to an object");
  }
}

// The count is also the smallest legal number of arguments, because ParseRoutineDecl allows
// defaults only at the end of the list.
int32_t TRoutineDecl::RequiredCount() const {
  int32_t N = 0;
  for (const TParamDecl& P : Params)
    if (!P.HasDefault) ++N;
  return N;
}

TRoutineDecl ParseRoutineDecl(std::u16string_view Text) {
  TScriptLexer Lex(Text);
  TToken T = Lex.Next();
  // Fail throws every time, so the checks below carry on without a return. A tkError token matches
  // none of the expected kinds and ends up here too.
  auto Fail = [&](const std::u16string& What) -> void {
    throw EScriptDeclarationError(u"Invalid declaration '" + std::u16string(Text) + u"': " + What);
  };
  auto IsSym = [&](std::u16string_view S) { return T.Kind == tkSymbol && T.Text == S; };
  TRoutineDecl D;
  if (T.Kind != tkIdent || (T.Lower != u"procedure" && T.Lower != u"function"))
    Fail(u"procedure or function expected");
  D.IsFunction = T.Lower == u"function";
  T = Lex.Next();
  if (T.Kind != tkIdent) Fail(u"name expected");
  D.Name = T.Text;
  T = Lex.Next();
  if (IsSym(u"(")) {
    T = Lex.Next();
    while (!IsSym(u")")) {
      bool IsVar = false;
      if (T.Kind == tkIdent && (T.Lower == u"var" || T.Lower == u"out" || T.Lower == u"const")) {
        // Both var and out pass by reference; const is treated like a plain value parameter.
        IsVar = T.Lower != u"const";
        T = Lex.Next();
      }
      std::vector<std::u16string> Names;
      // Names joined by commas share the mode, type and default that follow, so "var A, B:
      // Integer" adds two reference parameters.
      for (;;) {
        if (T.Kind != tkIdent) Fail(u"parameter name expected");
        Names.push_back(T.Text);
        T = Lex.Next();
        if (!IsSym(u",")) break;
        T = Lex.Next();
      }
      TTypeRef Type;
      if (IsSym(u":")) {
        T = Lex.Next();
        if (T.Kind != tkIdent) Fail(u"type expected");
        Type = BasicTypeFromName(T.Text);
        T = Lex.Next();
      }
      bool HasDefault = false;
      TScriptValue Default;
      if (IsSym(u"=")) {
        T = Lex.Next();
        bool Negative = false;
        if (IsSym(u"-")) {
          Negative = true;
          T = Lex.Next();
        }
        // The minus sign is a separate token and is applied here. Integers are negated as
        // unsigned, so the smallest 64-bit value wraps to itself instead of overflowing.
        if (T.Kind == tkInteger)
          Default = TScriptValue::FromInteger(Negative ? static_cast<int64_t>(0ULL - static_cast<uint64_t>(T.IntValue))
                                                       : T.IntValue);
        else if (T.Kind == tkFloat)
          Default = TScriptValue::FromFloat(Negative ? -T.FloatValue : T.FloatValue);
        else if (T.Kind == tkString && !Negative)
          Default = TScriptValue::FromString(T.Text);
        else if (T.Kind == tkIdent && !Negative && (T.Lower == u"true" || T.Lower == u"false"))
          Default = TScriptValue::FromBoolean(T.Lower == u"true");
        else if (T.Kind == tkIdent && !Negative && T.Lower == u"nil")
          Default = TScriptValue::FromObject(nullptr, nullptr);
        else
          Fail(u"constant expected");
        HasDefault = true;
        T = Lex.Next();
      }
      for (std::u16string& N : Names) {
        // Looking at the last stored parameter also catches the mistake across groups, as in "A:
        // Integer = 1; B: Integer".
        if (!HasDefault && !D.Params.empty() && D.Params.back().HasDefault)
          Fail(u"a parameter without default follows one with a default");
        D.Params.push_back({std::move(N), Type, IsVar, HasDefault, Default});
      }
      // The loop test runs again after the semicolon, so a list ending in ";)" is accepted.
      if (IsSym(u";")) {
        T = Lex.Next();
      } else if (!IsSym(u")")) {
        Fail(u"';' or ')' expected");
      }
    }
    T = Lex.Next();
  }
  if (D.IsFunction) {
    if (!IsSym(u":")) Fail(u"result type expected");
    T = Lex.Next();
    if (T.Kind != tkIdent) Fail(u"result type expected");
    D.Result = BasicTypeFromName(T.Text);
    T = Lex.Next();
  }
  // One closing semicolon is optional; anything after it is an error.
  if (IsSym(u";")) T = Lex.Next();
  if (T.Kind != tkEnd) Fail(u"unexpected text at the end");
  return D;
}

}  // namespace kvr::scriptimpl
