// Secrets in statement text, kept out of what the engine writes down.
#include "engine/local/database/kvrsqlsecrets.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrsqlscan.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/sql/kvrkeywords.h"

namespace kvr {

namespace {

constexpr std::u16string_view MaskedPassword = u"<Password>";

bool SameWord(std::u16string_view Token, std::u16string_view Word) {
  if (Token.size() != Word.size()) return false;
  for (size_t I = 0; I < Token.size(); ++I) {
    char16_t C = Token[I];
    if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - u'a' + u'A');
    if (C != Word[I]) return false;
  }
  return true;
}

// A secret of the text: where it starts (0-based) and how long it is, quotes included.
struct TLiteralSpan {
  size_t Start;
  size_t Length;
};

// A token that can hold a secret: a quoted text or name, or a word that is no reserved word (a column
// named Password is followed by FROM or a comparison); never a parameter marker or punctuation.
bool SecretToken(std::u16string_view Token) {
  const char16_t C = Token.front();
  if (C == u'\'' || C == u'"') return true;
  if (!(C == u'_' || (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || C > 127))
    return false;
  return std::none_of(ReservedWords.begin(), ReservedWords.end(),
                      [&](std::u16string_view Word) { return SameWord(Token, Word); });
}

// The secrets of SQL: the token right after PASSWORD or ENCRYPTED WITH (PASSWORD may follow WITH), or
// every such token inside the parentheses that follow either.
std::vector<TLiteralSpan> SecretLiterals(std::u16string_view SQL) {
  std::vector<TLiteralSpan> Spans;
  int32_t Position = 1;
  std::u16string Previous;
  bool Secret = false;
  int32_t Depth = 0;
  for (;;) {
    std::u16string Token = NextSQLToken(SQL, Position);
    if (Token.empty()) break;
    const size_t End = static_cast<size_t>(Position - 1);
    if (Secret) {
      if (Token == u"(") {
        ++Depth;
      } else if (Token == u")" && Depth > 0) {
        if (--Depth == 0) Secret = false;
      } else if (Depth == 0 && SameWord(Token, u"PASSWORD")) {
        // ENCRYPTED WITH PASSWORD: the secret is the next token.
      } else {
        if (SecretToken(Token) && End >= Token.size()) Spans.push_back({End - Token.size(), Token.size()});
        if (Depth == 0) Secret = false;
      }
    } else if (SameWord(Token, u"PASSWORD") || (SameWord(Token, u"WITH") && SameWord(Previous, u"ENCRYPTED"))) {
      Secret = true;
      Depth = 0;
    }
    Previous = std::move(Token);
  }
  return Spans;
}

// A secret's text as a message may show it: without its quotes, doubled quotes made single.
std::u16string LiteralText(std::u16string_view Literal) {
  const char16_t Quote = Literal.front();
  if (Quote != u'\'' && Quote != u'"') return std::u16string(Literal);
  std::u16string Text;
  const std::u16string_view Inner =
      Literal.substr(1, Literal.size() >= 2 && Literal.back() == Quote ? Literal.size() - 2 : Literal.size() - 1);
  for (size_t I = 0; I < Inner.size(); ++I) {
    Text += Inner[I];
    if (Inner[I] == Quote && I + 1 < Inner.size() && Inner[I + 1] == Quote) ++I;
  }
  return Text;
}

bool WordCharacter(char16_t C) {
  return C == u'_' || (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || C > 127;
}

// Every occurrence of Pattern in Text that is no part of a longer word replaced.
void ReplaceWhole(std::u16string& Text, std::u16string_view Pattern, std::u16string_view Replacement) {
  if (Pattern.empty()) return;
  size_t At = 0;
  while ((At = Text.find(Pattern, At)) != std::u16string::npos) {
    const size_t After = At + Pattern.size();
    const bool Whole = (At == 0 || !WordCharacter(Text[At - 1]) || !WordCharacter(Pattern.front())) &&
                       (After >= Text.size() || !WordCharacter(Text[After]) || !WordCharacter(Pattern.back()));
    if (!Whole) {
      ++At;
      continue;
    }
    Text.replace(At, Pattern.size(), Replacement);
    At += Replacement.size();
  }
}

}  // namespace

// ---- Secrets ----

std::u16string MaskStatementPasswords(std::u16string_view SQL) {
  const std::vector<TLiteralSpan> Spans = SecretLiterals(SQL);
  if (Spans.empty()) return std::u16string(SQL);
  std::u16string Result;
  Result.reserve(SQL.size());
  size_t Done = 0;
  for (const TLiteralSpan& Span : Spans) {
    Result.append(SQL.substr(Done, Span.Start - Done));
    Result += u'\'';
    Result += MaskedPassword;
    Result += u'\'';
    Done = Span.Start + Span.Length;
  }
  Result.append(SQL.substr(Done));
  return Result;
}

std::u16string MaskPasswordsIn(std::u16string_view Message, std::u16string_view SQL) {
  std::u16string Result(Message);
  for (const TLiteralSpan& Span : SecretLiterals(SQL)) {
    const std::u16string_view Literal = SQL.substr(Span.Start, Span.Length);
    std::u16string Quoted = u"'";
    Quoted += MaskedPassword;
    Quoted += u'\'';
    ReplaceWhole(Result, Literal, Quoted);
    // The bare text too, as a whole word: messages quote values their own way.
    ReplaceWhole(Result, LiteralText(Literal), MaskedPassword);
  }
  return Result;
}

void LogStatementException(TKVRSessionServices& Session, const std::exception& E, int32_t FunctionCode,
                           std::u16string_view SQL) noexcept {
  // A run stopped through progress is no error.
  if (dynamic_cast<const EKVRAbortException*>(&E) != nullptr) return;
  try {
    if (const auto* Engine = dynamic_cast<const EKVRException*>(&E)) {
      const EKVRException Masked(Engine->ErrorCode(), MaskPasswordsIn(Engine->ErrorMsg(), SQL), Engine->ErrorLine(),
                                 Engine->ErrorColumn());
      Session.LogException(Masked, FunctionCode);
    } else {
      const Exception Masked(MaskPasswordsIn(ExceptionDetail(E), SQL));
      Session.LogException(Masked, FunctionCode);
    }
  } catch (...) {
    // The caller's own error is the one that travels on.
  }
}

}  // namespace kvr
