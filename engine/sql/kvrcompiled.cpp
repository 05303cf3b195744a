#include "engine/sql/kvrcompiled.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <vector>

#include "engine/base/kvrcharset.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrtreeops.h"
#include "engine/values/kvrtype.h"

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

// The children of one node, as the walks below list them.
using TChildList = TKVRWalkStack<TKVRExprToken*, 8>;

// Calls Visit for every node at and below Token, children before their parent, each node's children
// in the order Children lists them. A stack of its own: conditions nest thousands of operations deep.
template <class FChildren, class FVisit>
void PostOrder(TKVRExprToken* Token, const FChildren& Children, const FVisit& Visit) {
  struct TFrame {
    TKVRExprToken* Node;
    bool Expanded;
  };
  // Most trees walked here are a condition of a few tokens: neither list leaves the stack for them.
  TKVRWalkStack<TFrame, 32> Stack;
  Stack.push_back({Token, false});
  TChildList Nodes;
  while (!Stack.empty()) {
    const TFrame Frame = Stack.back();
    Stack.pop_back();
    if (Frame.Node == nullptr) continue;
    if (Frame.Expanded) {
      Visit(Frame.Node);
      continue;
    }
    Stack.push_back({Frame.Node, true});
    Nodes.clear();
    Children(Frame.Node, Nodes);
    for (size_t I = Nodes.size(); I-- > 0;) Stack.push_back({Nodes[I], false});
  }
}

// Every child: operands, then arguments.
void AllChildren(TKVRExprToken* Token, TChildList& Out) {
  Out.push_back(Token->LeftToken());
  Out.push_back(Token->RightToken());
  for (int32_t I = 0; I < Token->NumArguments(); ++I) Out.push_back(Token->ArgumentTokens(I));
}

// The children the condition passes enter: both operands of a binary operation, the arguments of a
// predicate, call or row value, the operand of a unary operation; no other kind is entered.
void ConditionChildren(TKVRExprToken* Token, TChildList& Out) {
  switch (Token->TokenType()) {
    case ttBINARY:
      Out.push_back(Token->LeftToken());
      Out.push_back(Token->RightToken());
      break;
    case ttUNARY:
      Out.push_back(Token->LeftToken());
      break;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t I = 0; I < Token->NumArguments(); ++I) Out.push_back(Token->ArgumentTokens(I));
      break;
    default:
      break;
  }
}

// Calls Visit for every token of the tree, operands and arguments before the token itself.
template <class F>
void WalkTree(TKVRExprToken* Token, const F& Visit) {
  PostOrder(Token, AllChildren, Visit);
}

// Calls Visit for every token of a condition that the condition passes enter, children first.
template <class F>
void WalkCondition(TKVRExprToken* Token, const F& Visit) {
  PostOrder(Token, ConditionChildren, Visit);
}

bool IsJunction(const TKVRExprToken* Token) {
  return Token != nullptr && Token->TokenType() == ttBINARY &&
         (Token->TokenOperator() == toAND || Token->TokenOperator() == toOR);
}

bool IsAnd(const TKVRExprToken* Token) {
  return Token != nullptr && Token->TokenType() == ttBINARY && Token->TokenOperator() == toAND;
}

// Whether each node of the condition holds a column reference (as HasColumnRefs answers), found in
// one pass from the leaves up. The nodes of a usual condition are few: they are kept in a flat list
// searched from its end (a node's children were just added), and moved to a hash map once there are
// more, so that a large condition is still read in constant time per node.
class TKVRColumnRefMap {
 public:
  explicit TKVRColumnRefMap(TKVRExprToken* Root) {
    TChildList Children;
    WalkCondition(Root, [this, &Children](TKVRExprToken* Token) {
      bool Found = Token->TokenType() == ttCOLUMNREF;
      Children.clear();
      ConditionChildren(Token, Children);
      for (size_t I = 0; I < Children.size() && !Found; ++I) Found = (*this)(Children[I]);
      Add(Token, Found);
    });
  }
  bool operator()(const TKVRExprToken* Token) const {
    if (Token == nullptr) return false;
    if (FNumFlat <= MaxFlat) {
      for (size_t I = FNumFlat; I > 0; --I) {
        if (FFlat[I - 1].Token == Token) return FFlat[I - 1].Found;
      }
      return HasColumnRefs(Token);
    }
    const auto Entry = FFound.find(Token);
    return Entry != FFound.end() ? Entry->second : HasColumnRefs(Token);
  }

 private:
  struct TEntry {
    const TKVRExprToken* Token;
    bool Found;
  };
  static constexpr size_t MaxFlat = 16;

  void Add(const TKVRExprToken* Token, bool Found) {
    if (FNumFlat < MaxFlat) {
      FFlat[FNumFlat++] = {Token, Found};
      return;
    }
    if (FNumFlat == MaxFlat) {
      for (const TEntry& Entry : FFlat) FFound[Entry.Token] = Entry.Found;
      ++FNumFlat;  // from now on the map alone answers
    }
    FFound[Token] = Found;
  }

  TEntry FFlat[MaxFlat];
  size_t FNumFlat = 0;
  std::unordered_map<const TKVRExprToken*, bool> FFound;
};

// The first FROM source of the query that holds Token, nullptr when there is none.
const TKVRExprToken* FirstSourceOfOwnerQuery(const TKVRExprToken* Token) {
  const TKVRExprToken* Query = Token == nullptr ? nullptr : Token->OwnerQuery();
  if (Query == nullptr || Query->NumArguments() <= 6) return nullptr;
  const TKVRExprToken* From = Query->ArgumentTokens(6);
  if (From == nullptr || From->NumArguments() == 0) return nullptr;
  return From->ArgumentTokens(0);
}

bool IsTextSearch(const TKVRExprToken* Token) {
  return Token != nullptr && Token->TokenType() == ttEXTBINARY &&
         IsTextSearchOperator(Token->TokenOperator());
}

// A text that ends in an asterisk and holds no other one: the wildcard of a prefix match.
bool IsPrefixPattern(std::u16string_view Text) {
  return !Text.empty() && Text.back() == u'*' && Text.find(u'*') == Text.size() - 1;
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

// Whether the text from Pos on goes on with an alias of the select item before it: anything but the
// end, a comma, a closing parenthesis or FROM.
bool AliasFollows(const std::u16string& Text, size_t Pos) {
  while (Pos < Text.size() && (IsWhiteSpaceChar(Text[Pos]) || IsLineBreakChar(Text[Pos]))) ++Pos;
  if (Pos >= Text.size() || Text[Pos] == u',' || Text[Pos] == u')') return false;
  const std::u16string_view Rest(Text.data() + Pos, Text.size() - Pos);
  if (Rest.size() >= 4 && SameTextNoLocale(Rest.substr(0, 4), u"FROM") &&
      (Rest.size() == 4 || !IsIdentChar(Rest[4])))
    return false;
  return true;
}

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
          I += 2;
          continue;
        }
        break;
      }
      ++I;
    }
    // Read back as the scanner does: doubled single quotes, then doubled double quotes made single.
    Part.Name =
        UndoubleChar(u'"', UndoubleChar(u'\'', std::u16string_view(Text).substr(Pos + 1, I - Pos - 1)));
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

// The parts of the dotted name that starts at Pos (the scanner allows blanks around the dots).
bool ReadWrittenName(const std::u16string& Text, size_t Pos, std::vector<TKVRWrittenPart>& Parts) {
  Parts.clear();
  TKVRWrittenPart Part;
  if (!ReadWrittenPart(Text, Pos, Part)) return false;
  Parts.push_back(std::move(Part));
  for (;;) {
    size_t I = Parts.back().Start + Parts.back().Length;
    while (I < Text.size() && IsWhiteSpaceChar(Text[I])) ++I;
    if (I >= Text.size() || Text[I] != u'.') return true;
    ++I;
    while (I < Text.size() && IsWhiteSpaceChar(Text[I])) ++I;
    if (!ReadWrittenPart(Text, I, Part)) return true;
    Parts.push_back(std::move(Part));
  }
}

// Whether the qualifier OldName of Column names one of the Renamed sources rather than an alias:
// the bound source when there is one, else the sources of its query and the queries around it.
bool QualifierNamesSource(const TKVRExprToken* Column, std::u16string_view OldName,
                          const std::vector<const TKVRExprToken*>& Renamed) {
  auto IsRenamed = [&Renamed](const TKVRExprToken* Source) {
    return std::find(Renamed.begin(), Renamed.end(), Source) != Renamed.end();
  };
  if (const TKVRExprToken* Source = Column->SourceToken()) {
    return IsRenamed(Source) && Source->CorrelationName().empty();
  }
  for (const TKVRExprToken* Query = Column->OwnerQuery(); Query != nullptr; Query = Query->OwnerQuery()) {
    const TKVRExprToken* From = Query->NumArguments() > 6 ? Query->ArgumentTokens(6) : nullptr;
    for (int32_t I = 0; From != nullptr && I < From->NumArguments(); ++I) {
      const TKVRExprToken* Source = From->ArgumentTokens(I);
      if (Source == nullptr) continue;
      if (!Source->CorrelationName().empty()) {
        if (SameTextNoLocale(Source->CorrelationName(), OldName)) return false;
      } else if (IsRenamed(Source)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// ---- Text and compile cycle ----

void TKVRCompiledExpr::SetExpression(std::u16string_view Value) {
  if (Value == FExpression) return;
  FExpression = Value;
  FExpressionLength = StrLength(FExpression);
  Invalidate();
}

namespace {

// The first token past the bounds of a tree parsed from text, with the message naming the bound
// (empty when the tree is within them).
std::pair<const TKVRExprToken*, std::u16string> OutOfBounds(const TKVRExprToken& Root) {
  TKVRWalkStack<std::pair<const TKVRExprToken*, int32_t>, 32> Pending;
  Pending.push_back({&Root, 1});
  int64_t Tokens = 0;
  while (!Pending.empty()) {
    const auto [Token, Depth] = Pending.back();
    Pending.pop_back();
    if (Depth > KVRMaxExpressionDepth)
      return {Token, FormatString(SKVRExpressionTooDeep, IntegerToStr(KVRMaxExpressionDepth))};
    if (++Tokens > KVRMaxExpressionTokens)
      return {Token, FormatString(SKVRExpressionTooLarge, IntegerToStr(KVRMaxExpressionTokens))};
    // A chain of operators (a + b + c) nests down its left operands without nesting in the text;
    // every walk takes such a chain in a loop, so its length is no depth.
    if (const TKVRExprToken* Left = Token->LeftToken())
      Pending.push_back({Left, Token->TokenType() == ttBINARY && Left->TokenType() == ttBINARY ? Depth : Depth + 1});
    if (Token->RightToken()) Pending.push_back({Token->RightToken(), Depth + 1});
    for (int32_t I = 0; I < Token->NumArguments(); ++I)
      if (const TKVRExprToken* Argument = Token->ArgumentTokens(I)) Pending.push_back({Argument, Depth + 1});
  }
  return {nullptr, std::u16string()};
}

}  // namespace

void TKVRCompiledExpr::SetCompiled(bool Value) {
  if (FCompiling) return;
  TKVRFlagGuard Compiling(FCompiling);
  if (Value == FCompiled) return;
  Clear();
  if (Value) {
    // Text (any user's) and the tree parsed from it are held to the bounds the walks after it keep.
    if (FExpression.size() > static_cast<size_t>(KVRMaxExpressionLength))
      ExprError(FormatString(SKVRExpressionTooLong, IntegerToStr(KVRMaxExpressionLength)), 1, 1);
    std::unique_ptr<TKVRExprToken> Tree = ParseTokens();
    if (Tree && !FExpression.empty())
      if (const auto [Token, Message] = OutOfBounds(*Tree); Token != nullptr)
        ExprError(Message, Token->Line(), Token->Col());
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
  RaiseCompileError(TypeName(), Message, FStartLine != 0 ? FStartLine : Line,
                    FStartColumn != 0 ? FStartColumn : Column);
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
  if (OwnsTokens() && Tokens() != nullptr && ReleasesTokens()) {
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

void TKVRCompiledExpr::Save(TKVRMemoryStream& Stream) {
  Stream.WriteString(FExpression);
}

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

void TKVRCompiledExpr::Normalize(bool CaseInsensitiveMatch, bool NoPartialMatch) {
  if (!FCompiled || Tokens() == nullptr) return;
  NormalizeToken(Tokens(), CaseInsensitiveMatch, NoPartialMatch);
  TKVRExprToken* Root = Tokens();
  if (Root->TokenType() == ttUNARY && Root->TokenOperator() == toNOT) {
    std::unique_ptr<TKVRExprToken> NewRoot = RemoveNot(Root->ReleaseLeftToken(), true);
    if (NewRoot) NewRoot->SetUpperToken(nullptr);
    // The NOT node that was the root goes with the old tree.
    AdoptTokens(std::move(NewRoot));
  } else if (Root->TokenType() == ttBINARY &&
             (Root->TokenOperator() == toAND || Root->TokenOperator() == toOR)) {
    // The root stays; the rewrite works below it.
    Root->SetLeftToken(RemoveNot(Root->ReleaseLeftToken(), false));
    Root->SetRightToken(RemoveNot(Root->ReleaseRightToken(), false));
  }
}

void TKVRCompiledExpr::NormalizeToken(TKVRExprToken* Root, bool CaseInsensitiveMatch, bool NoPartialMatch) {
  // Each node is handled apart from the others, so a work list serves as well as a walk.
  std::vector<TKVRExprToken*> Pending{Root};
  while (!Pending.empty()) {
    TKVRExprToken* Token = Pending.back();
    Pending.pop_back();
    if (Token != nullptr) NormalizeNode(Token, CaseInsensitiveMatch, NoPartialMatch, Pending);
  }
}

void TKVRCompiledExpr::NormalizeNode(TKVRExprToken* Token, bool CaseInsensitiveMatch, bool NoPartialMatch,
                                     std::vector<TKVRExprToken*>& Pending) {
  switch (Token->TokenType()) {
    case ttBINARY: {
      const bool Comparison = IsComparisonOperator(Token->TokenOperator());
      const bool LeftColumns = Comparison && HasColumnRefs(Token->LeftToken());
      const bool RightColumns = Comparison && HasColumnRefs(Token->RightToken());
      if (!Comparison || LeftColumns == RightColumns) {
        Pending.push_back(Token->LeftToken());
        Pending.push_back(Token->RightToken());
        return;
      }
      if (RightColumns) FlipComparison(*Token);
      TKVRExprToken* Constant = Token->RightToken();
      const TKVRTokenOperator Op = Token->TokenOperator();
      if (Constant == nullptr || Constant->TokenType() != ttCONST || (Op != toEQ && Op != toNE) ||
          Constant->DataType() != dtCharacter)
        return;
      if (!Token->LeftToken()->IgnoreCase()) Token->LeftToken()->SetIgnoreCase(CaseInsensitiveMatch);
      if (Token->PartialLength() != 0 || NoPartialMatch || !IsPrefixPattern(Constant->TokenConstant()))
        return;
      std::u16string Prefix = Constant->TokenConstant().substr(0, Constant->TokenConstant().size() - 1);
      if (!Prefix.empty()) {
        Token->SetPartialLength(StrLength(Prefix));
        Constant->SetTokenConstant(std::move(Prefix));
      } else if (Op == toEQ) {
        // Name = '*' asks for any value at all. Name <> '*' is left as written: turned into the same
        // IS NOT NULL it would select the opposite of what it says.
        std::unique_ptr<TKVRExprToken> Column = Token->ReleaseLeftToken();
        std::unique_ptr<TKVRExprToken> Null = Token->ReleaseRightToken();
        Null->SetDataType(dtNone);
        Null->SetLength(0);
        Null->SetTokenConstant(u"NULL");
        Token->SetTokenType(ttEXTBINARY);
        Token->SetTokenOperator(toISNOTNULL);
        Token->AddArgument(std::move(Column));
        Token->AddArgument(std::move(Null));
      }
      return;
    }
    case ttEXTBINARY:
      if (TKVRExprToken* Tested = Token->NumArguments() > 0 ? Token->ArgumentTokens(0) : nullptr) {
        if (!Tested->IgnoreCase()) Tested->SetIgnoreCase(CaseInsensitiveMatch);
      }
      [[fallthrough]];
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t I = 0; I < Token->NumArguments(); ++I) Pending.push_back(Token->ArgumentTokens(I));
      return;
    case ttUNARY:
      Pending.push_back(Token->LeftToken());
      return;
    default:
      return;
  }
}

// ---- Optimiser ----

void TKVRCompiledExpr::Optimize() {
  if (!FCompiled || Tokens() == nullptr) return;
  AnalyseConditions(Tokens());
  if (ReorderConditions(Tokens())) AnalyseConditions(Tokens());
  BalanceConditionCosts(Tokens());
}

// The comma-separated column names of an index hint, each once: List gets the names of More that it
// lacks, in their order. A name's commas inside double quotes separate nothing. A chain of
// thousands of conditions over a few columns so keeps a hint of a few names.
static void AddHintNames(std::u16string& List, std::u16string_view More) {
  const auto ForEachName = [](std::u16string_view Names, const auto& Take) {
    bool Quoted = false;
    size_t Start = 0;
    for (size_t I = 0; I <= Names.size(); ++I) {
      if (I < Names.size() && Names[I] == u'"') Quoted = !Quoted;
      if (I < Names.size() && (Quoted || Names[I] != u',')) continue;
      if (Take(Names.substr(Start, I - Start))) return;
      Start = I + 1;
    }
  };
  ForEachName(More, [&List, &ForEachName](std::u16string_view Name) {
    bool Present = false;
    ForEachName(std::u16string_view(List), [&](std::u16string_view Known) { return Present = SameTextNoLocale(Known, Name); });
    if (!Present) (List += List.empty() ? u"" : u",") += Name;
    return false;
  });
}

// Where both sides of an AND or OR are met the same way, the node is met that way too.
static void CombineOptimizeNames(TKVRExprToken* Token) {
  const TKVRExprToken* Left = Token->LeftToken();
  const TKVRExprToken* Right = Token->RightToken();
  if (Left->OptimizeType() != Right->OptimizeType() ||
      !SameTextNoLocale(Left->OptimizeName(), Right->OptimizeName())) {
    Token->SetOptimizeName(std::u16string());
    return;
  }
  if (Left->LastOptimizeType() != 0) {
    Token->SetLastOptimizeType(Left->LastOptimizeType());
  } else if (Right->LastOptimizeType() != 0) {
    Token->SetLastOptimizeType(Right->LastOptimizeType());
  }
  Token->SetOptimizeName(Left->OptimizeName());
  const std::u16string& LeftHint = Left->OptimizeHintName();
  const std::u16string& RightHint = Right->OptimizeHintName();
  if (RightHint.empty() || SameTextNoLocale(LeftHint, RightHint)) {
    Token->SetOptimizeHintName(LeftHint);
  } else if (LeftHint.empty()) {
    Token->SetOptimizeHintName(RightHint);
  } else {
    std::u16string Names = LeftHint;
    AddHintNames(Names, RightHint);
    Token->SetOptimizeHintName(std::move(Names));
  }
}

void TKVRCompiledExpr::AnalyseConditions(TKVRExprToken* Root) {
  const TKVRColumnRefMap Columns(Root);
  const std::function<bool(const TKVRExprToken*)> HasColumns = [&Columns](const TKVRExprToken* Token) {
    return Columns(Token);
  };
  // An AND or OR with column references combines what its operands found, so they come first.
  PostOrder(
      Root,
      [&Columns](TKVRExprToken* Token, TChildList& Out) {
        if (IsJunction(Token) && Columns(Token)) {
          Out.push_back(Token->LeftToken());
          Out.push_back(Token->RightToken());
        }
      },
      [this, &HasColumns](TKVRExprToken* Token) { AnalyseCondition(Token, HasColumns); });
}

void TKVRCompiledExpr::AnalyseCondition(TKVRExprToken* Token,
                                        const std::function<bool(const TKVRExprToken*)>& HasColumns) {
  Token->SetOptimizeType(0);
  Token->SetOptimizeName(GetOptimizeTableName());
  Token->SetOptimizeNumber(-1);
  if (FCostOptimization) {
    Token->SetOptimizeCount(GetRowCount());
    Token->SetOptimizeCost(static_cast<int64_t>(GetRowSize()) * Token->OptimizeCount());
  }
  if (!HasColumns(Token)) {
    OptimizeCondition(Token);
    return;
  }
  const TKVRTokenOperator Op = Token->TokenOperator();
  auto Arg = [Token](int32_t Index) {
    return Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
  };
  auto NoColumnsFrom = [&](int32_t First) {
    for (int32_t I = First; I < Token->NumArguments(); ++I) {
      if (HasColumns(Token->ArgumentTokens(I))) return false;
    }
    return true;
  };
  switch (Token->TokenType()) {
    case ttBINARY: {
      TKVRExprToken* Left = Token->LeftToken();
      TKVRExprToken* Right = Token->RightToken();
      if (Op == toAND || Op == toOR) {
        CombineOptimizeNames(Token);
        Token->SetOptimizeType(Op == toAND ? AndOptimizeType(Left->OptimizeType(), Right->OptimizeType())
                                           : OrOptimizeType(Left->OptimizeType(), IsTextSearch(Left),
                                                            Right->OptimizeType(), IsTextSearch(Right)));
        if (FCostOptimization && Token->OptimizeType() == 2) {
          Token->SetOptimizeCount(Left->OptimizeCount() + Right->OptimizeCount());
          Token->SetOptimizeCost(Left->OptimizeCost() + Right->OptimizeCost());
        }
      } else if (IsComparisonOperator(Op) && IsColumnRefOnly(Left) && !HasColumns(Right)) {
        OptimizeCondition(Token);
        CheckIndexThreshold(Token);
      }
      return;
    }
    case ttEXTBINARY: {
      if (!IsColumnRefOnly(Arg(0))) return;
      bool Indexable = false;
      switch (Op) {
        case toBETWEEN:
        case toNOTBETWEEN:
          Indexable = !HasColumns(Arg(1)) && !HasColumns(Arg(2));
          break;
        case toIN:
        case toNOTIN:
          Indexable = NoColumnsFrom(1);
          break;
        case toISNULL:
        case toISNOTNULL:
          Indexable = true;
          break;
        case toLIKE:
        case toNOTLIKE:
          Indexable = !HasColumns(Arg(1));
          break;
        default:
          if (IsTextSearchOperator(Op) && !HasColumns(Arg(1))) OptimizeCondition(Token);
          return;
      }
      if (Indexable) {
        OptimizeCondition(Token);
        CheckIndexThreshold(Token);
      }
      return;
    }
    case ttFUNCREF:
    case ttROWVALUE:
    case ttUNARY:
      OptimizeCondition(Token);
      return;
    default:
      return;
  }
}

void TKVRCompiledExpr::CheckIndexThreshold(TKVRExprToken* Token) {
  if (!FCostOptimization || Token->OptimizeType() != 2) return;
  if (static_cast<double>(Token->OptimizeCount()) <= static_cast<double>(GetRowCount()) * FNoIndexThreshhold)
    return;
  Token->SetLastOptimizeType(2);
  Token->SetOptimizeType(0);
  Token->SetOptimizeName(GetOptimizeTableName());
  Token->SetOptimizeHintName(std::u16string());
  Token->SetOptimizeNumber(-1);
  Token->SetOptimizeCount(GetRowCount());
  Token->SetOptimizeCost(static_cast<int64_t>(GetRowSize()) * Token->OptimizeCount());
}

TKVRExprToken* TKVRCompiledExpr::BetterCondition(TKVRExprToken* A, TKVRExprToken* B) const {
  if (FCostOptimization && A->OptimizeCost() != B->OptimizeCost())
    return A->OptimizeCost() < B->OptimizeCost() ? A : B;
  return B->OptimizeType() >= A->OptimizeType() ? B : A;
}

namespace {

// The best condition of a chain of AND is the last of its best ones in reading order (BetterCondition
// prefers its second operand on a tie, and its preference is a ranking), so it is the answer of a range
// of the chain's conditions laid out in reading order. An AND that ReorderConditions has not settled yet
// lies below no settled AND that swapped its operands, so its conditions are still one range of the
// order the chain had before: a range tree over that order answers each AND in log n, and a swap of two
// conditions updates two of its leaves.
class TKVRConditionRanges {
 public:
  struct TSpan {
    int32_t First = 0;   // first place of the node's conditions
    int32_t Middle = 0;  // first place of its right operand's (an AND)
    int32_t Last = 0;    // one past its last place
    int32_t Depth = 0;   // from the root
  };
  using TBetter = std::function<TKVRExprToken*(TKVRExprToken*, TKVRExprToken*)>;

  TKVRConditionRanges(TKVRExprToken* Root, TBetter Better) : FBetterOf(std::move(Better)) {
    FSpans[Root].Depth = 1;
    PostOrder(
        Root,
        [this](TKVRExprToken* Node, TChildList& Out) {
          if (!IsAnd(Node)) return;
          const int32_t Depth = FSpans[Node].Depth + 1;
          FSpans[Node->LeftToken()].Depth = Depth;
          FSpans[Node->RightToken()].Depth = Depth;
          Out.push_back(Node->LeftToken());
          Out.push_back(Node->RightToken());
        },
        [this](TKVRExprToken* Node) {
          TSpan& Span = FSpans[Node];
          if (IsAnd(Node)) {
            Span.First = FSpans[Node->LeftToken()].First;
            Span.Middle = FSpans[Node->RightToken()].First;
          } else {
            Span.First = static_cast<int32_t>(FConditions.size());
            Span.Middle = Span.First;
            FConditions.push_back(Node);
            FDepths.push_back(Span.Depth);
          }
          Span.Last = static_cast<int32_t>(FConditions.size());
        });
    while (FWidth < static_cast<int32_t>(FConditions.size())) FWidth *= 2;
    FTree.assign(2 * static_cast<size_t>(FWidth), -1);
    for (int32_t I = 0; I < static_cast<int32_t>(FConditions.size()); ++I) FTree[FWidth + I] = I;
    for (int32_t I = FWidth - 1; I > 0; --I) FTree[I] = Combine(FTree[2 * I], FTree[2 * I + 1]);
  }

  // The span an AND or condition of the chain had when the ranges were laid out.
  const TSpan& Span(const TKVRExprToken* Node) const { return FSpans.at(Node); }
  // The place of the best condition of places First to Last - 1.
  int32_t Best(int32_t First, int32_t Last) const {
    int32_t Front = -1;
    int32_t Back = -1;
    for (int32_t L = First + FWidth, R = Last + FWidth; L < R; L /= 2, R /= 2) {
      if (L & 1) Front = Combine(Front, FTree[L++]);
      if (R & 1) Back = Combine(FTree[--R], Back);
    }
    return Combine(Front, Back);
  }
  TKVRExprToken* Condition(int32_t Place) const { return FConditions[Place]; }
  int32_t Depth(int32_t Place) const { return FDepths[Place]; }
  // The conditions at places A and B changed places in the tree.
  void Exchange(int32_t A, int32_t B) {
    std::swap(FConditions[A], FConditions[B]);
    for (const int32_t Place : {A, B})
      for (int32_t I = (Place + FWidth) / 2; I > 0; I /= 2) FTree[I] = Combine(FTree[2 * I], FTree[2 * I + 1]);
  }

 private:
  int32_t Combine(int32_t A, int32_t B) const {
    if (A < 0) return B;
    if (B < 0) return A;
    return FBetterOf(FConditions[A], FConditions[B]) == FConditions[A] ? A : B;
  }

  TBetter FBetterOf;
  std::unordered_map<const TKVRExprToken*, TSpan> FSpans;
  std::vector<TKVRExprToken*> FConditions;
  std::vector<int32_t> FDepths;
  std::vector<int32_t> FTree;
  int32_t FWidth = 1;
};

}  // namespace

bool TKVRCompiledExpr::ReorderConditions(TKVRExprToken* Root) {
  // Each AND settles its own operands before the ones below it are looked at: a work list. The best
  // condition of each operand and its level below the AND (2 for the operand itself) come from the
  // ranges; every node of the chain ends at level 1.
  if (!IsAnd(Root)) {
    Root->SetLevel(1);
    return false;
  }
  TKVRConditionRanges Ranges(Root, [this](TKVRExprToken* A, TKVRExprToken* B) { return BetterCondition(A, B); });
  bool Changed = false;
  std::vector<TKVRExprToken*> Pending{Root};
  while (!Pending.empty()) {
    TKVRExprToken* Token = Pending.back();
    Pending.pop_back();
    Token->SetLevel(1);
    if (!IsAnd(Token)) continue;
    const TKVRConditionRanges::TSpan& Span = Ranges.Span(Token);
    const int32_t LeftPlace = Ranges.Best(Span.First, Span.Middle);
    const int32_t RightPlace = Ranges.Best(Span.Middle, Span.Last);
    TKVRExprToken* Left = Ranges.Condition(LeftPlace);
    TKVRExprToken* Right = Ranges.Condition(RightPlace);
    const int32_t LeftLevel = Ranges.Depth(LeftPlace) - Span.Depth + 1;
    const int32_t RightLevel = Ranges.Depth(RightPlace) - Span.Depth + 1;
    auto Exchange = [&] {
      SwapWith(*Left, *Right);
      Ranges.Exchange(LeftPlace, RightPlace);
    };
    if (BetterCondition(Left, Right) == Left) {
      if (RightLevel < LeftLevel) {
        Exchange();
        SwapOperands(*Token);
        Changed = true;
      }
    } else {
      if (LeftLevel < RightLevel) {
        Exchange();
      } else {
        SwapOperands(*Token);
      }
      Changed = true;
    }
    Pending.push_back(Token->RightToken());
    Pending.push_back(Token->LeftToken());
  }
  return Changed;
}

void TKVRCompiledExpr::GiveUpIndex(TKVRExprToken* Side, int32_t Count) {
  Side->SetLastOptimizeType(Side->OptimizeType());
  Side->SetOptimizeType(0);
  Side->SetOptimizeName(GetOptimizeTableName());
  Side->SetOptimizeHintName(std::u16string());
  Side->SetOptimizeCount(Count);
  Side->SetOptimizeCost(static_cast<int64_t>(Count) * GetRowSize());
}

void TKVRCompiledExpr::BalanceConditionCosts(TKVRExprToken* Root) {
  if (!FCostOptimization) return;
  const TKVRColumnRefMap Columns(Root);
  // Only ANDs and ORs with column references take part, each after its operands.
  std::vector<TKVRExprToken*> Junctions;
  PostOrder(
      Root,
      [&Columns](TKVRExprToken* Token, TChildList& Out) {
        if (IsJunction(Token) && Columns(Token)) {
          Out.push_back(Token->LeftToken());
          Out.push_back(Token->RightToken());
        }
      },
      [&Columns, &Junctions](TKVRExprToken* Token) {
        if (IsJunction(Token) && Columns(Token)) Junctions.push_back(Token);
      });
  for (TKVRExprToken* Token : Junctions) BalanceCondition(Token);
}

void TKVRCompiledExpr::BalanceCondition(TKVRExprToken* Token) {
  const TKVRTokenOperator Op = Token->TokenOperator();
  auto Recompute = [Token, Op]() {
    TKVRExprToken* Left = Token->LeftToken();
    TKVRExprToken* Right = Token->RightToken();
    Token->SetOptimizeCost(Left->OptimizeCost() + Right->OptimizeCost());
    Token->SetOptimizeType(Op == toOR ? OrOptimizeType(Left->OptimizeType(), IsTextSearch(Left),
                                                       Right->OptimizeType(), IsTextSearch(Right))
                                      : AndOptimizeType(Left->OptimizeType(), Right->OptimizeType()));
    CombineOptimizeNames(Token);
  };
  TKVRExprToken* Left = Token->LeftToken();
  TKVRExprToken* Right = Token->RightToken();
  if (Op == toOR || IsTextSearch(Left) || IsTextSearch(Right)) {
    Recompute();
    return;
  }
  const int64_t LeftCost = Left->OptimizeCost();
  const int64_t RightCost = Right->OptimizeCost();
  if (LeftCost < RightCost) {
    if (static_cast<int64_t>(Left->OptimizeCount()) * GetRowSize() < RightCost) {
      GiveUpIndex(Right, Left->OptimizeCount());
      Token->SetOptimizeCount(Left->OptimizeCount());
      Recompute();
    }
  } else if (RightCost < LeftCost) {
    if (static_cast<int64_t>(Right->OptimizeCount()) * GetRowSize() < LeftCost) {
      GiveUpIndex(Left, Right->OptimizeCount());
      Token->SetOptimizeCount(Right->OptimizeCount());
      Token->SetOptimizeCost(Left->OptimizeCost() + Right->OptimizeCost());
      Token->SetOptimizeType(AndOptimizeType(Left->OptimizeType(), Right->OptimizeType()));
      // The condition met through the index comes first.
      SwapOperands(*Token);
      CombineOptimizeNames(Token);
    }
  } else {
    Recompute();
  }
}

void TKVRCompiledExpr::SetupLinkedColumns(const TKVRExprToken* TargetTableToken) {
  if (!FCompiled) return;
  WalkCondition(Tokens(), [TargetTableToken](TKVRExprToken* Token) {
    if (Token->TokenType() == ttCOLUMNREF) {
      if (Token->SourceToken() != nullptr && TargetTableToken != nullptr &&
          Token->SourceToken() != TargetTableToken)
        Token->SetTokenType(ttLINKEDCOLUMNREF);
    } else if (Token->TokenType() == ttLINKEDCOLUMNREF) {
      if (Token->SourceToken() == nullptr || TargetTableToken == nullptr ||
          Token->SourceToken() == TargetTableToken)
        Token->SetTokenType(ttCOLUMNREF);
    }
  });
}

void TKVRCompiledExpr::ResetBitmaps() {
  if (!FCompiled) return;
  WalkCondition(Tokens(), [](TKVRExprToken* Token) { Token->FreeBitmap(); });
}

void TKVRCompiledExpr::RenameSymbols(TKVRTokenType SymbolType, std::u16string_view OldName,
                                     std::u16string_view NewName,
                                     const std::function<TKVRRenameAction(const TKVRExprToken&)>& Choose) {
  Compile();
  // One edit of the text per written reference: a tree may hold several tokens made at one place
  // (the operand of a simple CASE is copied into every WHEN).
  struct TEdit {
    size_t Start;
    size_t Length;
    std::u16string Text;
  };
  std::vector<TEdit> Edits;
  // Replaces the written part of the reference at Token that reads OldName (the name itself, or,
  // counting from the end, the qualifier) by NewName, written in the same way.
  auto EditPart = [&](const TKVRExprToken* Token, size_t FromEnd, bool KeepName) {
    std::vector<TKVRWrittenPart> Parts;
    if (Token->ExprPos() < 1 ||
        !ReadWrittenName(FExpression, static_cast<size_t>(Token->ExprPos() - 1), Parts) ||
        Parts.size() <= FromEnd)
      return;
    const TKVRWrittenPart& Written = Parts[Parts.size() - 1 - FromEnd];
    if (!SameTextNoLocale(Written.Name, OldName)) return;
    for (const TEdit& Edit : Edits) {
      if (Edit.Start == Written.Start) return;
    }
    const bool Quote = Written.Quoted || !IsPlainIdentifier(NewName);
    std::u16string Text = Quote ? QuoteIdentifier(NewName) : std::u16string(NewName);
    if (KeepName && !AliasFollows(FExpression, Written.Start + Written.Length))
      Text += u" AS " + (Written.Quoted ? QuoteIdentifier(Written.Name) : Written.Name);
    Edits.push_back({Written.Start, Written.Length, std::move(Text)});
  };
  std::vector<const TKVRExprToken*> Renamed;
  WalkTree(Tokens(), [&](TKVRExprToken* Token) {
    if (Token->TokenType() != SymbolType || !SameTextNoLocale(Token->Name(), OldName)) return;
    const TKVRRenameAction Action = Choose ? Choose(*Token) : raRename;
    if (Action == raSkip) return;
    Token->SetName(std::u16string(NewName));
    Renamed.push_back(Token);
    EditPart(Token, 0, Action == raRenameKeepingName);
  });
  // A renamed table also renames the columns qualified by its name (not those of an alias).
  if (SymbolType == ttTABLEREF && !Renamed.empty()) {
    WalkTree(Tokens(), [&](TKVRExprToken* Token) {
      if ((Token->TokenType() != ttCOLUMNREF && Token->TokenType() != ttLINKEDCOLUMNREF) ||
          !SameTextNoLocale(Token->SourceName(), OldName) || !QualifierNamesSource(Token, OldName, Renamed))
        return;
      Token->SetSourceName(std::u16string(NewName));
      EditPart(Token, 1, false);
    });
  }
  if (Edits.empty()) return;
  std::sort(Edits.begin(), Edits.end(), [](const TEdit& A, const TEdit& B) { return A.Start < B.Start; });
  const std::u16string Old = FExpression;
  for (auto Edit = Edits.rbegin(); Edit != Edits.rend(); ++Edit)
    FExpression.replace(Edit->Start, Edit->Length, Edit->Text);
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
      for (size_t I = Edit.Start; I < Pos && I < Old.size() && SameLine; ++I)
        SameLine = !IsLineBreakChar(Old[I]);
      if (SameLine) ColumnShift += Delta;
    }
    Token->SetExprPos(Token->ExprPos() + Shift);
    Token->SetCol(Token->Col() + ColumnShift);
  });
}

}  // namespace kvr
