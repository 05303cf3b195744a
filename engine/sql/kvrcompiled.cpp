#include "engine/sql/kvrcompiled.h"

#include <algorithm>
#include <vector>

#include "engine/base/kvrcharset.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrsqlbuild.h"

namespace kvr {

namespace {

// Clears a flag on every way out of the step that set it.
class TKVRFlagGuard {
 public:
  explicit TKVRFlagGuard(bool& Flag) : FFlag(Flag) { Flag = true; }
  TKVRFlagGuard(const TKVRFlagGuard&) = delete;
  TKVRFlagGuard& operator=(const TKVRFlagGuard&) = delete;
  ~TKVRFlagGuard() { FFlag = false; }

 private:
  bool& FFlag;
};

// Calls Visit for every token of the tree, operands and arguments before the token itself.
template <class F>
void WalkTree(TKVRExprToken* Token, const F& Visit) {
  if (Token == nullptr) return;
  WalkTree(Token->LeftToken(), Visit);
  WalkTree(Token->RightToken(), Visit);
  for (int32_t I = 0; I < Token->NumArguments(); ++I) WalkTree(Token->ArgumentTokens(I), Visit);
  Visit(Token);
}

// Calls Visit for every token of a condition, children first, as the condition passes walk it: both
// operands of a binary operation, the arguments of a predicate, call or row value, the operand of a
// unary operation; no other kind is entered.
template <class F>
void WalkCondition(TKVRExprToken* Token, const F& Visit) {
  if (Token == nullptr) return;
  switch (Token->TokenType()) {
    case ttBINARY:
      WalkCondition(Token->LeftToken(), Visit);
      WalkCondition(Token->RightToken(), Visit);
      break;
    case ttUNARY:
      WalkCondition(Token->LeftToken(), Visit);
      break;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t I = 0; I < Token->NumArguments(); ++I) WalkCondition(Token->ArgumentTokens(I), Visit);
      break;
    default:
      break;
  }
  Visit(Token);
}

// The first FROM source of the query that holds Token, nullptr when there is none.
const TKVRExprToken* FirstSourceOfOwnerQuery(const TKVRExprToken* Token) {
  const TKVRExprToken* Query = Token == nullptr ? nullptr : Token->OwnerQuery();
  if (Query == nullptr || Query->NumArguments() <= 6) return nullptr;
  const TKVRExprToken* From = Query->ArgumentTokens(6);
  if (From == nullptr || From->NumArguments() == 0) return nullptr;
  return From->ArgumentTokens(0);
}

// ---- Names as written in the text ----

// One part of a dotted name in the text: where it stands (0-based), whether it was quoted, and the
// name it reads as.
struct TKVRWrittenPart {
  size_t Start = 0;
  size_t Length = 0;
  bool Quoted = false;
  std::u16string Name;
};

// Reads the part at Pos: a double-quoted name (doubled quotes inside, on one line), a word, or '*'.
bool ReadWrittenPart(const std::u16string& Text, size_t Pos, TKVRWrittenPart& Part) {
  if (Pos >= Text.size()) return false;
  Part = TKVRWrittenPart();
  Part.Start = Pos;
  if (Text[Pos] == u'"') {
    size_t I = Pos + 1;
    for (;;) {
      if (I >= Text.size() || IsLineBreakChar(Text[I])) return false;
      if (Text[I] == u'"') {
        if (I + 1 < Text.size() && Text[I + 1] == u'"') {
          Part.Name += u'"';
          I += 2;
          continue;
        }
        break;
      }
      Part.Name += Text[I++];
    }
    Part.Quoted = true;
    Part.Length = I + 1 - Pos;
    return true;
  }
  if (Text[Pos] == u'*') {
    Part.Name = u"*";
    Part.Length = 1;
    return true;
  }
  if (!IsIdentStartChar(Text[Pos])) return false;
  size_t I = Pos + 1;
  while (I < Text.size() && IsIdentChar(Text[I])) ++I;
  Part.Length = I - Pos;
  Part.Name = Text.substr(Pos, Part.Length);
  return true;
}

// The last part of the dotted name that starts at Pos (the scanner allows blanks around the dots).
bool ReadWrittenName(const std::u16string& Text, size_t Pos, TKVRWrittenPart& Last) {
  if (!ReadWrittenPart(Text, Pos, Last)) return false;
  for (;;) {
    size_t I = Last.Start + Last.Length;
    while (I < Text.size() && IsWhiteSpaceChar(Text[I])) ++I;
    if (I >= Text.size() || Text[I] != u'.') return true;
    ++I;
    while (I < Text.size() && IsWhiteSpaceChar(Text[I])) ++I;
    TKVRWrittenPart Next;
    if (!ReadWrittenPart(Text, I, Next)) return true;
    Last = std::move(Next);
  }
}

}  // namespace

// ---- Text and compile cycle ----

void TKVRCompiledExpr::SetExpression(std::u16string_view Value) {
  if (Value == FExpression) return;
  FExpression = Value;
  FExpressionLength = StrLength(FExpression);
  Invalidate();
}

void TKVRCompiledExpr::SetCompiled(bool Value) {
  if (FCompiling) return;
  TKVRFlagGuard Compiling(FCompiling);
  if (Value == FCompiled) return;
  Clear();
  if (Value) {
    std::unique_ptr<TKVRExprToken> Tree = ParseTokens();
    if (Tree) {
      AdoptTokens(std::move(Tree));
      try {
        ValidateTokens();
        AfterCompile();
      } catch (...) {
        Clear();
        throw;
      }
    }
  } else {
    AfterDecompile();
  }
  FCompiled = Value;
}

// ---- TKVRExpr ----

void TKVRCompiledExpr::ExprError(const std::u16string& Message, int32_t Line, int32_t Column) {
  RaiseCompileError(TypeName(), Message, FStartLine != 0 ? FStartLine : Line, FStartColumn != 0 ? FStartColumn : Column);
}

void TKVRCompiledExpr::SetTokens(TKVRExprToken* Value) {
  // Read before the old tree goes: Value may lie inside it.
  std::u16string Text;
  if (Value != nullptr && Value->UpperToken() != nullptr) Text = Value->UpperToken()->TokenConstant();
  TKVRExpr::SetTokens(Value);
  FExpression = std::move(Text);
  FExpressionLength = StrLength(FExpression);
  FCompiled = Value != nullptr;
}

void TKVRCompiledExpr::Clear() {
  if (OwnsTokens() && Tokens() != nullptr) {
    WalkTree(Tokens(), [this](TKVRExprToken* Token) { ReleaseToken(Token); });
  }
  TKVRExpr::Clear();
}

void TKVRCompiledExpr::Assign(const TKVRExpr& FromExpr, bool CopyReferences) {
  TKVRExpr::Assign(FromExpr, CopyReferences);
  const auto* From = dynamic_cast<const TKVRCompiledExpr*>(&FromExpr);
  if (From == nullptr || From == this) return;
  FCompiled = CopyReferences && From->FCompiled;
  FExpression = From->FExpression;
  FExpressionLength = From->FExpressionLength;
}

bool TKVRCompiledExpr::Compare(const TKVRExpr& ExprToCompare) const {
  const auto* Other = dynamic_cast<const TKVRCompiledExpr*>(&ExprToCompare);
  if (Other == nullptr) return TKVRExpr::Compare(ExprToCompare);
  auto Trimmed = [](const std::u16string& Text) {
    return StripTrailingStr(StripTrailingChar(Text, u' '), u"\r\n");
  };
  return SameTextNoLocale(Trimmed(FExpression), Trimmed(Other->FExpression));
}

void TKVRCompiledExpr::Save(TKVRMemoryStream& Stream) { Stream.WriteString(FExpression); }

void TKVRCompiledExpr::Load(TKVRMemoryStream& Stream) {
  std::u16string Text;
  Stream.ReadString(Text);
  if (Text == FExpression) return;
  FExpression = std::move(Text);
  FExpressionLength = StrLength(FExpression);
  SetCompiled(false);
}

int64_t TKVRCompiledExpr::GetMemorySize() const {
  return TKVRExpr::GetMemorySize() + StrByteLength(FExpression);
}

// ---- Hooks with an answer in this base ----

std::u16string TKVRCompiledExpr::GetDefaultDatabaseName(const TKVRExprToken* Token) {
  if (Token == nullptr || Token->TokenType() != ttCOLUMNREF) return std::u16string();
  const TKVRExprToken* Source = FirstSourceOfOwnerQuery(Token);
  return Source != nullptr ? Source->DatabaseName() : std::u16string();
}

std::u16string TKVRCompiledExpr::GetDefaultSchemaName(const TKVRExprToken* Token) {
  const TKVRExprToken* Source = FirstSourceOfOwnerQuery(Token);
  return Source != nullptr ? Source->SourceName() : std::u16string();
}

std::u16string TKVRCompiledExpr::GetDefaultTableName(const TKVRExprToken* Token) {
  const TKVRExprToken* Source = FirstSourceOfOwnerQuery(Token);
  return Source != nullptr ? Source->Name() : std::u16string();
}

void TKVRCompiledExpr::OptimizeCondition(TKVRExprToken* Token) {
  Token->SetOptimizeType(0);
  Token->SetOptimizeCount(0);
  Token->SetOptimizeCost(0);
  Token->SetOptimizeName(std::u16string());
  Token->SetOptimizeHintName(std::u16string());
}

// ---- Work on the compiled tree ----

void TKVRCompiledExpr::SetupLinkedColumns(const TKVRExprToken* TargetTableToken) {
  if (!FCompiled) return;
  WalkCondition(Tokens(), [TargetTableToken](TKVRExprToken* Token) {
    if (Token->TokenType() == ttCOLUMNREF) {
      if (Token->SourceToken() != nullptr && TargetTableToken != nullptr && Token->SourceToken() != TargetTableToken)
        Token->SetTokenType(ttLINKEDCOLUMNREF);
    } else if (Token->TokenType() == ttLINKEDCOLUMNREF) {
      if (Token->SourceToken() == nullptr || TargetTableToken == nullptr || Token->SourceToken() == TargetTableToken)
        Token->SetTokenType(ttCOLUMNREF);
    }
  });
}

void TKVRCompiledExpr::ResetBitmaps() {
  if (!FCompiled) return;
  WalkCondition(Tokens(), [](TKVRExprToken* Token) { Token->FreeBitmap(); });
}

void TKVRCompiledExpr::RenameSymbols(TKVRTokenType SymbolType, std::u16string_view OldName,
                                     std::u16string_view NewName) {
  Compile();
  // One edit of the text per written reference: a tree may hold several tokens made at one place
  // (the operand of a simple CASE is copied into every WHEN).
  struct TEdit {
    size_t Start;
    size_t Length;
    std::u16string Text;
  };
  std::vector<TEdit> Edits;
  WalkTree(Tokens(), [&](TKVRExprToken* Token) {
    if (Token->TokenType() != SymbolType || !SameTextNoLocale(Token->Name(), OldName)) return;
    Token->SetName(std::u16string(NewName));
    if (Token->ExprPos() < 1) return;
    TKVRWrittenPart Written;
    if (!ReadWrittenName(FExpression, static_cast<size_t>(Token->ExprPos() - 1), Written) ||
        !SameTextNoLocale(Written.Name, OldName))
      return;
    for (const TEdit& Edit : Edits) {
      if (Edit.Start == Written.Start) return;
    }
    const bool Quote = Written.Quoted || !IsPlainIdentifier(NewName);
    Edits.push_back({Written.Start, Written.Length, Quote ? QuoteString(NewName, u'"') : std::u16string(NewName)});
  });
  if (Edits.empty()) return;
  std::sort(Edits.begin(), Edits.end(), [](const TEdit& A, const TEdit& B) { return A.Start < B.Start; });
  const std::u16string Old = FExpression;
  for (auto Edit = Edits.rbegin(); Edit != Edits.rend(); ++Edit) FExpression.replace(Edit->Start, Edit->Length, Edit->Text);
  FExpressionLength = StrLength(FExpression);
  // Keep the tree's places on the changed text: a token moves by the edits before it, and its column
  // by those of them on its own line (an edit never spans a line break).
  WalkTree(Tokens(), [&](TKVRExprToken* Token) {
    if (Token->ExprPos() < 1) return;
    const size_t Pos = static_cast<size_t>(Token->ExprPos() - 1);
    int32_t Shift = 0;
    int32_t ColumnShift = 0;
    for (const TEdit& Edit : Edits) {
      if (Edit.Start >= Pos) break;
      const int32_t Delta = static_cast<int32_t>(Edit.Text.size()) - static_cast<int32_t>(Edit.Length);
      Shift += Delta;
      bool SameLine = true;
      for (size_t I = Edit.Start; I < Pos && I < Old.size() && SameLine; ++I) SameLine = !IsLineBreakChar(Old[I]);
      if (SameLine) ColumnShift += Delta;
    }
    Token->SetExprPos(Token->ExprPos() + Shift);
    Token->SetCol(Token->Col() + ColumnShift);
  });
}

}  // namespace kvr
