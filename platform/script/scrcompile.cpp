// The compiler: one pass over the tokens, resolving names as Pascal does (declared before use), into
// the tree of scrnodes.h.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/rtlformat.h"
#include "platform/script/scrnodes.h"
#include "platform/script/scrtree.h"

namespace kvr::scriptimpl {

namespace {

// Nesting of statements and expressions the compiler accepts; the tree's height stays below it, so
// running and freeing a tree never recurses deeper.
constexpr int32_t CompileMaxNesting = 128;

// Carries the first error out of any depth of the parser to CompileProgram. Parsing does not
// resume after a throw, so counters and scopes need no repair on that path.
struct TCompileError {
  std::u16string Message;
  int32_t Line;
  int32_t Column;
};

// One lexical level: the script's top or the body of one routine. SlotCount points to a counter
// kept in the program or the routine, so the count survives when the scope is dropped.
struct TCompileScope {
  TScriptRoutine* Routine = nullptr;  // nullptr: the script's top level
  int32_t Level = 0;
  int32_t* SlotCount = nullptr;
  std::vector<TVarInfo> Vars;
  std::vector<TScriptRoutine*> Routines;
  std::vector<std::pair<std::u16string, TScriptValue>> Consts;
};

// A recursive-descent parser that builds the tree while it reads. As a rule a parsing method finds
// FTok on the first token of its construct and leaves it on the first token behind. Expression
// nodes get their type and class when they are built, and MemberOf uses them to choose between
// binding now and binding at run time. The tree keeps plain pointers to routines, unit entries and
// class members, so these must stay in place as long as the program is used.
class TCompiler {
 public:
  // Loads the first token, so FTok is valid before any parsing. A bad first token throws from
  // here, which is why CompileProgram builds the compiler inside its try block.
  TCompiler(std::u16string_view Source, TScriptUnit& Unit, TProgram& Program)
      : FLex(Source), FUnit(Unit), FProgram(Program) {
    Advance();
  }

  void CompileAll();

 private:
  // ---- tokens ----
  void Advance() {
    // A tkError token carries its message in Text. FTok is replaced before the check, so the error
    // gets the position of the bad token itself.
    FTok = FLex.Next();
    if (FTok.Kind == tkError) Error(FTok.Text);
  }
  [[noreturn]] void Error(const std::u16string& Message) { throw TCompileError{Message, FTok.Line, FTok.Column}; }
  // For errors noticed after the tokens have moved on: the position is taken from the node, not
  // from FTok.
  [[noreturn]] void ErrorAt(const TNode& N, const std::u16string& Message) {
    throw TCompileError{Message, N.Line, N.Column};
  }
  bool IsSym(std::u16string_view S) const { return FTok.Kind == tkSymbol && FTok.Text == S; }
  bool IsWord(std::u16string_view W) const { return FTok.Kind == tkIdent && FTok.Lower == W; }
  void ExpectSym(std::u16string_view S) {
    if (!IsSym(S)) Error(u"'" + std::u16string(S) + u"' expected");
    Advance();
  }
  void ExpectWord(std::u16string_view W) {
    if (!IsWord(W)) Error(u"'" + std::u16string(W) + u"' expected");
    Advance();
  }
  std::u16string ExpectIdent() {
    // Keywords arrive from the lexer as plain identifiers, so they are refused here. The name is
    // returned as written, not in lower case.
    if (FTok.Kind != tkIdent || IsReserved(FTok.Lower)) Error(u"Identifier expected");
    std::u16string Name = FTok.Text;
    Advance();
    return Name;
  }
  static bool IsReserved(const std::u16string& W) {
    // Words such as exit, break, continue, true, false, on and exception are not listed, so a
    // script may declare them as its own names; Statement and Identifier allow for that.
    static constexpr std::u16string_view Words[] = {
        u"and",   u"array", u"begin",     u"case",  u"const",  u"div",   u"do",     u"downto", u"else",
        u"end",   u"except", u"finally",  u"for",   u"function", u"if",  u"in",     u"mod",    u"nil",
        u"not",   u"of",    u"or",        u"procedure", u"program", u"raise", u"repeat", u"shl", u"shr",
        u"then",  u"to",    u"try",       u"until", u"uses",   u"var",   u"while",  u"xor",    u"with",
        u"type",  u"unit",  u"interface", u"implementation", u"forward"};
    for (std::u16string_view X : Words)
      if (W == X) return true;
    return false;
  }
  template <class T>
  std::unique_ptr<T> Make() {
    // The position is that of the current token, so a node has to be made before Advance leaves
    // the first token of its construct.
    auto N = std::make_unique<T>();
    N->Line = FTok.Line;
    N->Column = FTok.Column;
    return N;
  }
  template <class T>
  std::unique_ptr<T> MakeAt(const TNode& At) {
    auto N = std::make_unique<T>();
    N->Line = At.Line;
    N->Column = At.Column;
    return N;
  }

  struct TNest {
    // Counts the live parser frames and so bounds the compiler's own recursion. A begin block
    // costs two, one in Statement and one in Compound: 64 blocks inside each other reach 128, and
    // a statement within the innermost is refused.
    explicit TNest(TCompiler& C) : FC(C) {
      if (++FC.FNesting > CompileMaxNesting) FC.Error(u"Nesting too deep");
    }
    ~TNest() { --FC.FNesting; }
    TCompiler& FC;
  };

  // ---- declarations ----
  // An identifier that starts another declaration of a var or const section, not a statement.
  bool NextIsDeclaration(bool Const) const {
    // Peeks with a copy of the lexer, so FLex and FTok do not move. This matters because a
    // script's body may start without "begin": after "var a: Integer;" the text "b, c: Word"
    // continues the section, while "b := 1" shows ":=" and ends it.
    if (FTok.Kind != tkIdent || IsReserved(FTok.Lower)) return false;
    TScriptLexer Probe = FLex;
    const TToken After = Probe.Next();
    if (After.Kind != tkSymbol) return false;
    return After.Text == u":" || (Const ? After.Text == u"=" : After.Text == u",");
  }
  void Declarations(bool TopLevel);
  void VarSection();
  void ConstSection();
  void RoutineDecl();
  TTypeRef TypeRef(const TScriptClass*& Class);
  const TScriptClass* ClassForType(const TTypeRef& T) {
    return T.Kind == tyObject ? FUnit.FindClass(T.ClassName) : nullptr;
  }
  void Declare(const std::u16string& Name, const TToken& At);
  TVarInfo& AddVar(const std::u16string& Name, const TTypeRef& Type, const TScriptClass* Class, bool IsRef);

  // ---- statements ----
  TStmtPtr Statement();
  void StatementList(std::vector<TStmtPtr>& Out, std::initializer_list<std::u16string_view> Enders);
  std::unique_ptr<TBlockStmt> Compound();
  TStmtPtr IfStatement();
  TStmtPtr WhileStatement();
  TStmtPtr RepeatStatement();
  TStmtPtr ForStatement();
  TStmtPtr CaseStatement();
  TStmtPtr TryStatement();
  TStmtPtr RaiseStatement();
  TStmtPtr SimpleStatement();
  TScriptValue CaseLabel();

  // ---- expressions ----
  TExprPtr Expression();
  TExprPtr SimpleExpression();
  TExprPtr Term();
  TExprPtr Factor();
  TExprPtr Designator();
  TExprPtr Identifier(const TToken& Name);
  TExprPtr Postfix(TExprPtr Base);
  TExprPtr MemberOf(TExprPtr Base, const TToken& Name);
  // The arguments in ( ) (or [ ] for a method, as an indexed property reads); answers where each began.
  using TArgStarts = std::vector<std::pair<int32_t, int32_t>>;
  TArgStarts Arguments(std::vector<TExprPtr>& Args, bool Required, bool AllowIndex = false);
  void CheckArgs(const TRoutineDecl& Decl, const std::vector<TExprPtr>& Args, const TArgStarts& Starts,
                 const TNode& At);
  TExprPtr CallScript(const TScriptRoutine* Routine, const TToken& Name);
  TExprPtr CallHost(const TRoutineDecl& Decl, const TScriptMethodEvent& Callback, const TScriptClass* Owner,
                    TExprPtr Instance, const TToken& Name);
  TExprPtr Binary(TOperator Op, TExprPtr L, TExprPtr R, const TToken& At);
  TExprPtr VarRef(const TVarInfo& V, int32_t Level, const TToken& At);
  void SetResultType(TExpr& E, const TTypeRef& T);

  // Name lookup in the script's scopes, innermost first.
  const TVarInfo* FindVar(const std::u16string& Lower, int32_t& Level) const;
  TScriptRoutine* FindRoutine(std::u16string_view Name) const;
  const TScriptValue* FindConst(std::u16string_view Name) const;

  // Stands just behind FTok, so the next token of a copy is the one after the current token.
  // Lookahead is done with such copies.
  TScriptLexer FLex;
  TToken FTok;
  TScriptUnit& FUnit;
  TProgram& FProgram;
  // The innermost scope is last and index 0 is the script's top level. Adding a scope can move the
  // others, so references to them do not survive it.
  std::vector<TCompileScope> FScopes;
  int32_t FNesting = 0;
  // Loops open around the current statement in the present routine; break and continue need at
  // least one.
  int32_t FLoops = 0;
  // Except parts open around the current statement; a raise without a value needs at least one.
  // Finally parts do not count.
  int32_t FHandlers = 0;
};

void TCompiler::CompileAll() {
  TCompileScope Top;
  Top.Level = 0;
  Top.SlotCount = &FProgram.GlobalSlots;
  FScopes.push_back(std::move(Top));
  if (IsWord(u"program")) {
    Advance();
    ExpectIdent();
    ExpectSym(u";");
  }
  if (IsWord(u"uses")) {
    // Any uses clause fails. Stepping past the word first puts the error on the unit's name; the
    // quotes stay empty if no identifier follows.
    Advance();
    Error(u"Unit '" + (FTok.Kind == tkIdent ? FTok.Text : std::u16string()) + u"' not found");
  }
  // Has to run before the body, since initialisers of global variables are appended to Main here
  // and the body's statements must come after them.
  Declarations(true);
  // The body: "begin ... end." or statements up to the end of the text.
  StatementList(FProgram.Main, {});
  // Copied only after the body, because "on" handlers inside it can still add variables to this
  // scope.
  FProgram.Globals = FScopes.front().Vars;
  // The list holds routines of all levels, so forwards nested in other routines are checked here
  // as well. Only the line was recorded, hence column 1.
  for (auto& R : FProgram.Routines)
    if (R->Body == nullptr) throw TCompileError{u"Unsatisfied forward declaration: '" + R->Decl.Name + u"'", R->Line, 1};
}

void TCompiler::Declarations(bool TopLevel) {
  // Sections may come in any order and repeat. The loop stops at the first word that opens none,
  // which begins the body. Within a routine "type" also stops it, and RoutineDecl then reports
  // that 'begin' is expected.
  for (;;) {
    if (IsWord(u"var")) {
      Advance();
      VarSection();
    } else if (IsWord(u"const")) {
      Advance();
      ConstSection();
    } else if (IsWord(u"procedure") || IsWord(u"function")) {
      RoutineDecl();
    } else if (IsWord(u"uses") || (IsWord(u"type") && TopLevel)) {
      Error(IsWord(u"uses") ? u"Units are not available" : u"Type declarations are not supported");
    } else {
      return;
    }
  }
}

void TCompiler::Declare(const std::u16string& Name, const TToken& At) {
  // Only checks, the caller adds the name afterwards. Just the innermost scope is searched: a
  // local may hide an outer name, but it may not repeat a parameter, as parameters live in the
  // same scope as the locals.
  const std::u16string Lower = LowerAscii(Name);
  TCompileScope& S = FScopes.back();
  bool Clash = false;
  for (const TVarInfo& V : S.Vars) Clash |= SameName(V.Name, Lower);
  for (const TScriptRoutine* R : S.Routines) Clash |= SameName(R->Decl.Name, Lower);
  for (const auto& C : S.Consts) Clash |= SameName(C.first, Lower);
  if (Clash) throw TCompileError{u"Identifier redeclared: '" + Name + u"'", At.Line, At.Column};
}

TVarInfo& TCompiler::AddVar(const std::u16string& Name, const TTypeRef& Type, const TScriptClass* Class, bool IsRef) {
  // Slots are numbered in order of declaration and are not given back. The returned reference is
  // good only until the next variable is added to this scope, since Vars may then move.
  TCompileScope& S = FScopes.back();
  TVarInfo V;
  V.Name = Name;
  V.Type = Type;
  V.Class = Class;
  V.IsRef = IsRef;
  V.Slot = (*S.SlotCount)++;
  S.Vars.push_back(std::move(V));
  return S.Vars.back();
}

TTypeRef TCompiler::TypeRef(const TScriptClass*& Class) {
  if (FTok.Kind != tkIdent) Error(u"Type expected");
  if (IsWord(u"array")) Error(u"Arrays are not supported");
  // A name that comes back as tyObject must be a class known to the unit, so on return Class is
  // set for object types and nullptr for the others. The errors are raised before Advance and
  // therefore point at the type's name.
  TTypeRef T = BasicTypeFromName(FTok.Text);
  Class = nullptr;
  if (T.Kind == tyObject) {
    Class = FUnit.FindClass(T.ClassName);
    if (Class == nullptr) Error(u"Undeclared identifier: '" + FTok.Text + u"'");
  }
  Advance();
  return T;
}

void TCompiler::VarSection() {
  do {
    std::vector<std::pair<std::u16string, TToken>> Names;
    for (;;) {
      const TToken At = FTok;
      std::u16string Name = ExpectIdent();
      Declare(Name, At);
      // Declare can't see the names of this list, because they enter the scope only after their
      // type is read. This loop catches "a, a: Integer".
      for (const auto& N : Names)
        if (SameName(N.first, Name)) throw TCompileError{u"Identifier redeclared: '" + Name + u"'", At.Line, At.Column};
      Names.emplace_back(std::move(Name), At);
      if (!IsSym(u",")) break;
      Advance();
    }
    ExpectSym(u":");
    const TScriptClass* Class = nullptr;
    const TTypeRef T = TypeRef(Class);
    TExprPtr Init;
    if (IsSym(u"=")) {
      if (Names.size() != 1) Error(u"Only one variable can be initialized");
      Advance();
      // Parsed before the variable is added, so the name being declared is not visible in its own
      // initialiser.
      Init = Expression();
    }
    ExpectSym(u";");
    for (auto& N : Names) {
      TVarInfo& V = AddVar(N.first, T, Class, false);
      if (Init) {
        if (FScopes.back().Level != 0) ErrorAt(*Init, u"Only global variables can be initialized");
        // Global initialisers run before the body, in declaration order.
        auto A = MakeAt<TAssignStmt>(*Init);
        A->Target = VarRef(V, 0, N.second);
        // Moving is possible only because an initialised declaration has exactly one name, as
        // checked above.
        A->Value = std::move(Init);
        FProgram.Main.push_back(std::move(A));
      }
    }
  } while (NextIsDeclaration(false));
}

void TCompiler::ConstSection() {
  do {
    const TToken At = FTok;
    std::u16string Name = ExpectIdent();
    Declare(Name, At);
    if (IsSym(u":")) {
      Advance();
      const TScriptClass* Class = nullptr;
      TypeRef(Class);
    }
    ExpectSym(u"=");
    TExprPtr E = Expression();
    // Binary and Factor fold operations on constants, so "2 * 8" arrives as one constant node. An
    // operation whose folding failed, such as a division by zero, remains an operator node and is
    // refused here.
    auto* C = dynamic_cast<TConstExpr*>(E.get());
    if (C == nullptr) ErrorAt(*E, u"Constant expression expected");
    FScopes.back().Consts.emplace_back(std::move(Name), C->Value);
    ExpectSym(u";");
  } while (NextIsDeclaration(true));
}

void TCompiler::RoutineDecl() {
  const bool IsFunction = IsWord(u"function");
  const int32_t DeclLine = FTok.Line;
  Advance();
  const TToken NameAt = FTok;
  const std::u16string Name = ExpectIdent();
  TCompileScope& Outer = FScopes.back();
  // Levels run from 0, the top, to TRunner::MaxLevels - 1; a routine that would need a higher one
  // is refused before anything is recorded.
  if (Outer.Level + 1 >= TRunner::MaxLevels) Error(u"Nesting too deep");
  // A forward declaration earlier in this scope is completed here.
  TScriptRoutine* R = nullptr;
  for (TScriptRoutine* Prior : Outer.Routines)
    if (SameName(Prior->Decl.Name, Name) && Prior->Body == nullptr) R = Prior;
  const bool Completing = R != nullptr;
  if (!Completing) {
    Declare(Name, NameAt);
    // Held by unique_ptr, so R and the pointers in scopes and call nodes stay valid while the list
    // grows.
    FProgram.Routines.push_back(std::make_unique<TScriptRoutine>());
    R = FProgram.Routines.back().get();
    R->Decl.Name = Name;
    R->Decl.IsFunction = IsFunction;
    R->Level = Outer.Level + 1;
    R->Line = DeclLine;
  }
  // Parsed apart from R, so that when a forward is completed its earlier heading is still there to
  // compare with.
  TScriptRoutine Heading;  // what this text declares, compared with the forward one
  Heading.Decl.Name = Name;
  Heading.Decl.IsFunction = IsFunction;
  std::vector<const TScriptClass*> ParamClasses;
  if (IsSym(u"(")) {
    Advance();
    while (!IsSym(u")")) {
      bool IsVar = false;
      if (IsWord(u"var") || IsWord(u"out") || IsWord(u"const")) {
        // "out" is treated like "var"; a "const" parameter is passed like a plain one.
        IsVar = !IsWord(u"const");
        Advance();
      }
      std::vector<std::u16string> Names;
      for (;;) {
        Names.push_back(ExpectIdent());
        if (!IsSym(u",")) break;
        Advance();
      }
      TTypeRef T;
      const TScriptClass* Class = nullptr;
      if (IsSym(u":")) {
        Advance();
        T = TypeRef(Class);
      }
      // All names of one group share its type and mode: "var a, b: Integer" gives two var
      // parameters. ParamClasses grows in step with Params, so both use the same index.
      for (auto& N : Names) {
        for (const TParamDecl& P : Heading.Decl.Params)
          if (SameName(P.Name, N)) Error(u"Identifier redeclared: '" + N + u"'");
        Heading.Decl.Params.push_back({std::move(N), T, IsVar, false, {}});
        ParamClasses.push_back(Class);
      }
      if (IsSym(u";"))
        Advance();
      else if (!IsSym(u")"))
        Error(u"')' expected");
    }
    Advance();
  }
  const TScriptClass* ResultClass = nullptr;
  if (IsFunction) {
    ExpectSym(u":");
    Heading.Decl.Result = TypeRef(ResultClass);
  }
  ExpectSym(u";");
  if (Completing) {
    bool Same = R->Decl.IsFunction == IsFunction && R->Decl.Params.size() == Heading.Decl.Params.size();
    for (size_t I = 0; Same && I < R->Decl.Params.size(); ++I)
      Same = R->Decl.Params[I].IsVar == Heading.Decl.Params[I].IsVar &&
             R->Decl.Params[I].Type.Kind == Heading.Decl.Params[I].Type.Kind;
    if (!Same) Error(u"Declaration of '" + Name + u"' differs from previous declaration");
  } else {
    R->Decl = Heading.Decl;
    R->ResultClass = ResultClass;
    // Entered before the body is compiled, so the routine can call itself, and after a forward
    // declaration others can call it too.
    Outer.Routines.push_back(R);
  }
  if (IsWord(u"forward")) {
    if (Completing) Error(u"Identifier redeclared: '" + Name + u"'");
    Advance();
    ExpectSym(u";");
    return;
  }
  // The body's scope: parameters, then the result, then locals.
  TCompileScope Inner;
  Inner.Routine = R;
  Inner.Level = R->Level;
  R->SlotCount = 0;
  Inner.SlotCount = &R->SlotCount;
  // Outer must not be used from here on: growing FScopes may have moved the scope it refers to.
  FScopes.push_back(std::move(Inner));
  R->ParamVars.clear();
  // Parameters take the first slots in order, then comes the result, then the locals. For a
  // function of two parameters they are slots 0 and 1, the result is slot 2, and locals start at
  // 3.
  for (size_t I = 0; I < R->Decl.Params.size(); ++I) {
    const TParamDecl& P = R->Decl.Params[I];
    R->ParamVars.push_back(AddVar(P.Name, P.Type, I < ParamClasses.size() ? ParamClasses[I] : nullptr, P.IsVar));
  }
  if (IsFunction) {
    TVarInfo& Res = AddVar(u"Result", R->Decl.Result, R->ResultClass, false);
    R->ResultSlot = Res.Slot;
  }
  Declarations(false);
  const int32_t SavedLoops = FLoops;
  FLoops = 0;
  if (!IsWord(u"begin")) Error(u"'begin' expected");
  R->Body = Compound();
  // Taken after Compound, so variables added by "on" handlers in the body are included.
  R->Vars = FScopes.back().Vars;
  FLoops = SavedLoops;
  ExpectSym(u";");
  FScopes.pop_back();
}

// ---- statements ----

void TCompiler::StatementList(std::vector<TStmtPtr>& Out, std::initializer_list<std::u16string_view> Enders) {
  // An empty list of enders means the script's top level, which runs to the end of the text.
  // Otherwise the ender is left unread for the caller to check and consume.
  auto AtEnder = [&] {
    if (Enders.size() == 0) return FTok.Kind == tkEnd;
    for (std::u16string_view W : Enders)
      if (IsWord(W)) return true;
    return false;
  };
  for (;;) {
    if (AtEnder() || FTok.Kind == tkEnd) return;  // the caller reports a missing ender
    if (IsSym(u";")) {
      Advance();
      continue;
    }
    // Noted before the statement is read, as the "begin" is gone afterwards. A "." is accepted
    // only behind a block at the top level.
    const bool TopBegin = Enders.size() == 0 && IsWord(u"begin");
    TStmtPtr S = Statement();
    if (S) Out.push_back(std::move(S));
    if (TopBegin && IsSym(u".")) return;  // "end." ends the script; what follows is ignored
    // Tested before the semicolon is demanded, so the last statement of a list needs none.
    if (AtEnder()) return;
    if (!IsSym(u";")) Error(u"';' expected");
  }
}

std::unique_ptr<TBlockStmt> TCompiler::Compound() {
  TNest Nest(*this);
  auto B = Make<TBlockStmt>();
  B->Silent = true;
  ExpectWord(u"begin");
  StatementList(B->Body, {u"end"});
  ExpectWord(u"end");
  return B;
}

TStmtPtr TCompiler::Statement() {
  TNest Nest(*this);
  if (FTok.Kind == tkIdent) {
    // Refers to the current token, so it changes with Advance. The flow branch therefore stores
    // its kind before it advances, and the checks further down are reached only if nothing was
    // read.
    const std::u16string& W = FTok.Lower;
    if (W == u"begin") return Compound();
    if (W == u"if") return IfStatement();
    if (W == u"while") return WhileStatement();
    if (W == u"repeat") return RepeatStatement();
    if (W == u"for") return ForStatement();
    if (W == u"case") return CaseStatement();
    if (W == u"try") return TryStatement();
    if (W == u"raise") return RaiseStatement();
    if (W == u"exit" || W == u"break" || W == u"continue") {
      int32_t Level = 0;
      // These three words are not reserved. If the script has a variable or routine of that name,
      // the word is compiled as an ordinary statement instead.
      if (FindVar(W, Level) == nullptr && FindRoutine(W) == nullptr) {
        auto F = Make<TFlowStmt>();
        F->Flow = W == u"exit" ? flExit : (W == u"break" ? flBreak : flContinue);
        if (F->Flow != flExit && FLoops == 0) Error(u"'" + FTok.Text + u"' outside a loop");
        Advance();
        if (F->Flow == flExit && IsSym(u"(")) Error(u"Exit takes no value here");
        return F;
      }
    }
    // Ends an empty statement without reading the word, which belongs to the enclosing construct.
    // A stray "end" at the top level thus leads StatementList to report a missing ';'.
    if (W == u"end" || W == u"until" || W == u"else" || W == u"except" || W == u"finally")
      return Make<TEmptyStmt>();
    if (IsReserved(W)) Error(u"Statement expected but '" + FTok.Text + u"' found");
    return SimpleStatement();
  }
  // Null means that the text ran out; callers that need a body turn it into "Statement expected".
  if (FTok.Kind == tkEnd) return nullptr;
  if (IsSym(u";")) return Make<TEmptyStmt>();
  if (IsSym(u"(")) return SimpleStatement();
  Error(u"Statement expected");
}

TStmtPtr TCompiler::SimpleStatement() {
  const TToken At = FTok;
  // "FunctionName := value" inside that function sets its result.
  if (FTok.Kind == tkIdent) {
    // Walks outwards, so a nested routine can also set the result of a function around it. Index 0
    // is left out, as the top level belongs to no routine.
    for (size_t I = FScopes.size(); I-- > 1;) {
      const TScriptRoutine* R = FScopes[I].Routine;
      if (R != nullptr && R->Decl.IsFunction && SameName(R->Decl.Name, FTok.Text)) {
        int32_t Level = 0;
        const TVarInfo* Shadow = FindVar(FTok.Lower, Level);
        // A variable declared in that function or deeper hides its name, so the text is then an
        // ordinary assignment to the variable.
        if (Shadow != nullptr && Level >= R->Level) break;
        TScriptLexer Probe = FLex;
        // Without ":=" the name is a call of the function, possibly a recursive one, and goes
        // through Designator.
        if (Probe.Next().Text != u":=") break;
        Advance();
        Advance();
        auto A = std::make_unique<TAssignStmt>();
        A->Line = At.Line;
        A->Column = At.Column;
        // Described from the routine instead of being looked up as "Result", because a nested
        // function has a Result of its own that would be found first.
        TVarInfo Res;
        Res.Name = R->Decl.Name;
        Res.Type = R->Decl.Result;
        Res.Class = R->ResultClass;
        Res.Slot = R->ResultSlot;
        A->Target = VarRef(Res, R->Level, At);
        A->Value = Expression();
        return A;
      }
    }
  }
  TExprPtr E = Designator();
  if (IsSym(u":=")) {
    // Both checks come before ":=" is consumed and use the position of the target, where the
    // mistake is.
    if (!E->IsLValue()) ErrorAt(*E, u"Left side cannot be assigned to");
    if (auto* P = dynamic_cast<TPropExpr*>(E.get()); P != nullptr && !P->Member->Setter)
      ErrorAt(*E, u"Cannot assign to a read-only property");
    Advance();
    auto A = std::make_unique<TAssignStmt>();
    A->Line = At.Line;
    A->Column = At.Column;
    A->Target = std::move(E);
    A->Value = Expression();
    return A;
  }
  // A member bound at run time counts as a call even without parentheses, since it can't be told
  // yet whether it is a method.
  const bool IsCall = dynamic_cast<TScriptCallExpr*>(E.get()) != nullptr ||
                      dynamic_cast<THostCallExpr*>(E.get()) != nullptr ||
                      dynamic_cast<TDynMemberExpr*>(E.get()) != nullptr;
  if (!IsCall) {
    // A lone "x;" is an expression that does nothing; with anything else behind it an assignment
    // was probably meant, so the message asks for ':='.
    if (FTok.Kind == tkEnd || IsSym(u";") || IsWord(u"end")) ErrorAt(*E, u"Statement expected");
    Error(u"':=' expected");
  }
  auto C = std::make_unique<TCallStmt>();
  C->Line = At.Line;
  C->Column = At.Column;
  C->Call = std::move(E);
  return C;
}

TStmtPtr TCompiler::IfStatement() {
  auto S = Make<TIfStmt>();
  Advance();
  S->Condition = Expression();
  ExpectWord(u"then");
  if (IsWord(u"else")) {
    S->Then = Make<TEmptyStmt>();
  } else {
    S->Then = Statement();
    if (!S->Then) Error(u"Statement expected");
  }
  // The statement after "then" has already taken any "else" it could, so in "if a then if b then x
  // else y" the else belongs to the inner if.
  if (IsWord(u"else")) {
    Advance();
    S->Else = Statement();
    if (!S->Else) Error(u"Statement expected");
  }
  return S;
}

TStmtPtr TCompiler::WhileStatement() {
  auto S = Make<TWhileStmt>();
  Advance();
  S->Condition = Expression();
  ExpectWord(u"do");
  // Raised only around the body: the condition was read outside the loop.
  ++FLoops;
  S->Body = Statement();
  --FLoops;
  if (!S->Body) Error(u"Statement expected");
  return S;
}

TStmtPtr TCompiler::RepeatStatement() {
  auto S = Make<TRepeatStmt>();
  Advance();
  ++FLoops;
  StatementList(S->Body, {u"until"});
  --FLoops;
  ExpectWord(u"until");
  S->Condition = Expression();
  return S;
}

TStmtPtr TCompiler::ForStatement() {
  auto S = Make<TForStmt>();
  Advance();
  const TToken At = FTok;
  if (FTok.Kind != tkIdent) Error(u"Identifier expected");
  S->Variable = Designator();
  // Properties, calls and the like are refused, since the loop needs a variable it can store its
  // counter in.
  if (!S->Variable->IsVariable()) ErrorAt(*S->Variable, u"For loop control variable must be a variable");
  ExpectSym(u":=");
  S->From = Expression();
  if (IsWord(u"downto")) {
    S->Down = true;
    Advance();
  } else {
    ExpectWord(u"to");
  }
  S->To = Expression();
  ExpectWord(u"do");
  ++FLoops;
  S->Body = Statement();
  --FLoops;
  if (!S->Body) Error(u"Statement expected");
  (void)At;
  return S;
}

TScriptValue TCompiler::CaseLabel() {
  // Reads no relational operator, but folded arithmetic such as "Base + 1" works when Base is a
  // constant.
  TExprPtr E = SimpleExpression();
  auto* C = dynamic_cast<TConstExpr*>(E.get());
  if (C == nullptr) ErrorAt(*E, u"Constant expression expected");
  return C->Value;
}

TStmtPtr TCompiler::CaseStatement() {
  auto S = Make<TCaseStmt>();
  Advance();
  S->Selector = Expression();
  ExpectWord(u"of");
  while (!IsWord(u"end") && !IsWord(u"else")) {
    if (IsSym(u";")) {
      Advance();
      continue;
    }
    TCaseBranch B;
    for (;;) {
      TScriptValue Low = CaseLabel();
      // A single label is a range with equal ends: "1, 3..5:" is stored as (1, 1) and (3, 5).
      TScriptValue High = Low;
      if (IsSym(u"..")) {
        Advance();
        High = CaseLabel();
      }
      B.Ranges.emplace_back(std::move(Low), std::move(High));
      if (!IsSym(u",")) break;
      Advance();
    }
    ExpectSym(u":");
    B.Body = Statement();
    if (!B.Body) Error(u"Statement expected");
    S->Branches.push_back(std::move(B));
    // The semicolon may be missing only before "end" or "else". Further ones between branches are
    // skipped at the top of the loop.
    if (!IsSym(u";") && !IsWord(u"end") && !IsWord(u"else")) Error(u"';' expected");
  }
  if (IsWord(u"else")) {
    Advance();
    S->HasElse = true;
    StatementList(S->Else, {u"end"});
  }
  ExpectWord(u"end");
  return S;
}

TStmtPtr TCompiler::TryStatement() {
  auto S = Make<TTryStmt>();
  Advance();
  StatementList(S->Body, {u"except", u"finally"});
  if (IsWord(u"finally")) {
    S->IsFinally = true;
    Advance();
    StatementList(S->Handler, {u"end"});
  } else {
    ExpectWord(u"except");
    // Counted only for the except part, so a bare raise in the try body or a finally part needs an
    // except around the whole statement.
    ++FHandlers;
    if (IsWord(u"on")) {
      Advance();
      std::u16string Name;
      TToken NameAt = FTok;
      if (FTok.Kind == tkIdent && !IsReserved(FTok.Lower)) {
        // Tells "on E: Exception do" from "on Exception do": only a following ":" makes the
        // identifier a variable name.
        TScriptLexer Probe = FLex;
        if (Probe.Next().Text == u":") {
          Name = ExpectIdent();
          ExpectSym(u":");
        }
      }
      if (!IsWord(u"exception")) Error(u"Only 'Exception' can be handled");
      Advance();
      ExpectWord(u"do");
      if (!Name.empty()) {
        // The name holds the error only inside its handler: the slot stays, the name goes after.
        Declare(Name, NameAt);
        TVarInfo& V = AddVar(Name, TTypeRef{tyObject, u"Exception"}, FUnit.FindClass(u"Exception"), false);
        S->OnLevel = FScopes.back().Level;
        S->OnSlot = V.Slot;
        // Kept as an index because the handler's body may hold another "on" with its own variable;
        // that can move Vars and leave V dangling. With the name cleared, later handlers in the
        // scope may use it again and get a fresh slot.
        const size_t Index = FScopes.back().Vars.size() - 1;
        S->OnBody = Statement();
        FScopes.back().Vars[Index].Name.clear();
      } else {
        S->OnBody = Statement();
      }
      if (!S->OnBody) Error(u"Statement expected");
      if (IsSym(u";")) Advance();
      if (IsWord(u"on")) Error(u"Only one 'on' handler is supported");
      if (IsWord(u"else")) {
        Advance();
        // The statements after "else" share the Handler list with the plain except form; without
        // an "else" that list stays empty here.
        StatementList(S->Handler, {u"end"});
      }
    } else {
      StatementList(S->Handler, {u"end"});
    }
    --FHandlers;
  }
  ExpectWord(u"end");
  return S;
}

TStmtPtr TCompiler::RaiseStatement() {
  auto S = Make<TRaiseStmt>();
  Advance();
  // Each of these tokens can directly follow a statement, so nothing is left to raise but the
  // current error.
  if (IsSym(u";") || IsWord(u"end") || FTok.Kind == tkEnd || IsWord(u"else") || IsWord(u"until") ||
      IsWord(u"except") || IsWord(u"finally")) {
    if (FHandlers == 0) Error(u"'raise' without an error outside an except block");
    return S;
  }
  // raise Exception.Create('text'), or raise 'text'.
  if (IsWord(u"exception")) {
    // Exception and Create are matched as words, not looked up in the unit; only the message is
    // kept in the node.
    Advance();
    ExpectSym(u".");
    ExpectWord(u"create");
    ExpectSym(u"(");
    S->Message = Expression();
    ExpectSym(u")");
  } else {
    S->Message = Expression();
  }
  return S;
}

// ---- expressions ----

TExprPtr TCompiler::Binary(TOperator Op, TExprPtr L, TExprPtr R, const TToken& At) {
  auto B = std::make_unique<TBinaryExpr>();
  B->Line = At.Line;
  B->Column = At.Column;
  B->Op = Op;
  // TNest does not see long chains: "a + b + c + d" is read in a loop, yet each operator puts one
  // more level on the tree. Depth is tracked separately to keep that height bounded.
  B->Depth = 1 + std::max(L->Depth, R->Depth);
  if (B->Depth > CompileMaxNesting) Error(u"Expression too complex");
  // Every operator from opEq onwards in TOperator gets a Boolean result, so a new arithmetic one
  // has to be placed before it.
  if (Op >= opEq) B->Type = tyBoolean;
  B->Left = std::move(L);
  B->Right = std::move(R);
  // Operations of two constants are folded, so that constants and case labels may be expressions.
  if (dynamic_cast<TConstExpr*>(B->Left.get()) != nullptr && dynamic_cast<TConstExpr*>(B->Right.get()) != nullptr) {
    auto C = MakeAt<TConstExpr>(*B);
    try {
      // ApplyBinary leaves its result in the left value, so it works on a copy. If it throws, B
      // still has both operands unchanged and is returned as it is.
      C->Value = static_cast<TConstExpr&>(*B->Left).Value;
      ApplyBinary(Op, C->Value, static_cast<TConstExpr&>(*B->Right).Value);
    } catch (const EScriptError&) {
      return B;  // the error belongs to the run (division by zero)
    }
    C->Type = B->Type;
    return C;
  }
  return B;
}

TExprPtr TCompiler::Expression() {
  TNest Nest(*this);
  TExprPtr L = SimpleExpression();
  static constexpr std::pair<std::u16string_view, TOperator> Rel[] = {
      {u"=", opEq}, {u"<>", opNe}, {u"<", opLt}, {u"<=", opLe}, {u">", opGt}, {u">=", opGe}};
  // At most one relational operator is read, and "and" and "or" bind tighter. "a > 0 and b > 0" is
  // taken as "a > (0 and b)" with "> 0" left over, so such comparisons need parentheses.
  for (const auto& [Sym, Op] : Rel) {
    if (IsSym(Sym)) {
      const TToken At = FTok;
      Advance();
      return Binary(Op, std::move(L), SimpleExpression(), At);
    }
  }
  return L;
}

TExprPtr TCompiler::SimpleExpression() {
  TExprPtr L = Term();
  // The loop groups from the left: "10 - 4 - 3" is (10 - 4) - 3, which is 3. The node gets the
  // position of the operator, so a later error points there.
  for (;;) {
    TOperator Op;
    if (IsSym(u"+"))
      Op = opAdd;
    else if (IsSym(u"-"))
      Op = opSub;
    else if (IsWord(u"or"))
      Op = opOr;
    else if (IsWord(u"xor"))
      Op = opXor;
    else
      return L;
    const TToken At = FTok;
    Advance();
    L = Binary(Op, std::move(L), Term(), At);
  }
}

TExprPtr TCompiler::Term() {
  TExprPtr L = Factor();
  // Same scheme one level tighter: "20 div 2 * 5" is (20 div 2) * 5, which is 50. "and" and the
  // shifts belong to this level.
  for (;;) {
    TOperator Op;
    if (IsSym(u"*"))
      Op = opMul;
    else if (IsSym(u"/"))
      Op = opDivide;
    else if (IsWord(u"div"))
      Op = opIntDiv;
    else if (IsWord(u"mod"))
      Op = opMod;
    else if (IsWord(u"and"))
      Op = opAnd;
    else if (IsWord(u"shl"))
      Op = opShl;
    else if (IsWord(u"shr"))
      Op = opShr;
    else
      return L;
    const TToken At = FTok;
    Advance();
    L = Binary(Op, std::move(L), Factor(), At);
  }
}

TExprPtr TCompiler::Factor() {
  // Factor calls itself for signs and "not" without passing through Expression, so it needs a
  // guard of its own. A pair of parentheses costs two levels, one here and one in Expression.
  TNest Nest(*this);
  const TToken At = FTok;
  if (FTok.Kind == tkInteger || FTok.Kind == tkFloat || FTok.Kind == tkString) {
    auto C = Make<TConstExpr>();
    if (FTok.Kind == tkInteger) {
      C->Value = TScriptValue::FromInteger(FTok.IntValue);
      C->Type = tyInteger;
    } else if (FTok.Kind == tkFloat) {
      C->Value = TScriptValue::FromFloat(FTok.FloatValue);
      C->Type = tyFloat;
    } else {
      C->Value = TScriptValue::FromString(FTok.Text);
      C->Type = tyString;
    }
    Advance();
    if (C->Type == tyString && IsSym(u"[")) return Postfix(std::move(C));
    return C;
  }
  if (IsWord(u"not") || IsSym(u"-") || IsSym(u"+")) {
    const TOperator Op = IsWord(u"not") ? opNot : (IsSym(u"-") ? opNeg : opPlus);
    Advance();
    // The operator takes just the next factor, so "-a * b" is read as (-a) * b.
    TExprPtr Operand = Factor();
    if (Op == opNeg) {
      // A negative literal stays a constant (also the smallest integer).
      if (auto* C = dynamic_cast<TConstExpr*>(Operand.get()); C != nullptr && C->Value.IsNumber()) {
        if (C->Value.Kind() == svInteger)
          C->Value = TScriptValue::FromInteger(static_cast<int64_t>(0ULL - static_cast<uint64_t>(C->Value.IntValue())));
        else
          C->Value = TScriptValue::FromFloat(-C->Value.FloatValue());
        C->Line = At.Line;
        C->Column = At.Column;
        return Operand;
      }
    }
    auto U = std::make_unique<TUnaryExpr>();
    U->Line = At.Line;
    U->Column = At.Column;
    U->Op = Op;
    U->Depth = Operand->Depth + 1;
    if (U->Depth > CompileMaxNesting) Error(u"Expression too complex");
    U->Type = Op == opNot ? Operand->Type : Operand->Type;
    U->Operand = std::move(Operand);
    // Covers "not", "+" and what the branch above let through. The value is copied before
    // ApplyUnary, so when that throws, U keeps its operand and the error appears when the script
    // runs.
    if (auto* C = dynamic_cast<TConstExpr*>(U->Operand.get())) {
      auto Folded = MakeAt<TConstExpr>(*U);
      try {
        Folded->Value = C->Value;
        ApplyUnary(Op, Folded->Value);
        Folded->Type = U->Type;
        return Folded;
      } catch (const EScriptError&) {
      }
    }
    return U;
  }
  if (IsSym(u"(")) {
    Advance();
    TExprPtr E = Expression();
    ExpectSym(u")");
    // Lets a member or an index follow the closing parenthesis, as in "(a + b)[1]".
    return Postfix(std::move(E));
  }
  if (FTok.Kind == tkIdent) return Designator();
  if (FTok.Kind == tkEnd) Error(u"Expression expected but end of script found");
  Error(u"Expression expected but '" + FTok.Text + u"' found");
}

TExprPtr TCompiler::Designator() {
  if (FTok.Kind != tkIdent) Error(u"Identifier expected");
  const TToken Name = FTok;
  // "nil" is reserved so that it can't be declared, but it is still a value and has to pass here.
  if (IsReserved(Name.Lower) && Name.Lower != u"nil") Error(u"Expression expected but '" + Name.Text + u"' found");
  // The name is consumed first, because Identifier may go straight on to the argument list and
  // expects FTok behind the name.
  Advance();
  return Postfix(Identifier(Name));
}

const TVarInfo* TCompiler::FindVar(const std::u16string& Lower, int32_t& Level) const {
  // The innermost scope that knows the name decides. Level is written only on success. The pointer
  // leads into Vars and must be used before another variable is added.
  for (size_t I = FScopes.size(); I-- > 0;) {
    for (const TVarInfo& V : FScopes[I].Vars)
      if (SameName(V.Name, Lower)) {
        Level = FScopes[I].Level;
        return &V;
      }
    // A routine or constant of this scope hides what is further out.
    for (const TScriptRoutine* R : FScopes[I].Routines)
      if (SameName(R->Decl.Name, Lower)) return nullptr;
    for (const auto& C : FScopes[I].Consts)
      if (SameName(C.first, Lower)) return nullptr;
  }
  return nullptr;
}

TScriptRoutine* TCompiler::FindRoutine(std::u16string_view Name) const {
  // Mirrors FindVar and FindConst: the nearest declaration wins, and if it is of another kind the
  // search ends with nullptr. The three must agree on this, or a hidden outer name would come
  // through.
  for (size_t I = FScopes.size(); I-- > 0;) {
    for (const TVarInfo& V : FScopes[I].Vars)
      if (SameName(V.Name, Name)) return nullptr;
    for (TScriptRoutine* R : FScopes[I].Routines)
      if (SameName(R->Decl.Name, Name)) return R;
    for (const auto& C : FScopes[I].Consts)
      if (SameName(C.first, Name)) return nullptr;
  }
  return nullptr;
}

const TScriptValue* TCompiler::FindConst(std::u16string_view Name) const {
  for (size_t I = FScopes.size(); I-- > 0;) {
    for (const TVarInfo& V : FScopes[I].Vars)
      if (SameName(V.Name, Name)) return nullptr;
    for (const TScriptRoutine* R : FScopes[I].Routines)
      if (SameName(R->Decl.Name, Name)) return nullptr;
    for (const auto& C : FScopes[I].Consts)
      if (SameName(C.first, Name)) return &C.second;
  }
  return nullptr;
}

TExprPtr TCompiler::VarRef(const TVarInfo& V, int32_t Level, const TToken& At) {
  auto E = std::make_unique<TVarExpr>();
  E->Line = At.Line;
  E->Column = At.Column;
  // Level and slot together address the variable; the name is not kept in the node. IsRefSlot
  // marks var parameters.
  E->Level = Level;
  E->Slot = V.Slot;
  E->IsRefSlot = V.IsRef;
  E->DeclType = V.Type.Kind;
  E->DeclClass = V.Class;
  E->Type = V.Type.Kind;
  E->Class = V.Class;
  return E;
}

void TCompiler::SetResultType(TExpr& E, const TTypeRef& T) {
  E.Type = T.Kind;
  if (T.Kind == tyObject) {
    E.Class = FUnit.FindClass(T.ClassName);
    // MemberOf takes the dynamic path for such a type instead of refusing the member.
    if (E.Class == nullptr) E.Type = tyVariant;  // bound at run time
  }
}

TExprPtr TCompiler::Identifier(const TToken& Name) {
  if (Name.Lower == u"nil") {
    auto C = std::make_unique<TConstExpr>();
    C->Line = Name.Line;
    C->Column = Name.Column;
    C->Value = TScriptValue::FromObject(nullptr, nullptr);
    return C;
  }
  if (Name.Lower == u"true" || Name.Lower == u"false") {
    // True and False are plain names, so a declaration in the script hides them; the constant is
    // made only if all three lookups fail.
    if (FindConst(Name.Lower) == nullptr && FindRoutine(Name.Lower) == nullptr) {
      int32_t L = 0;
      if (FindVar(Name.Lower, L) == nullptr) {
        auto C = std::make_unique<TConstExpr>();
        C->Line = Name.Line;
        C->Column = Name.Column;
        C->Value = TScriptValue::FromBoolean(Name.Lower == u"true");
        C->Type = tyBoolean;
        return C;
      }
    }
  }
  int32_t Level = 0;
  // Names of the script come before those of the unit, so a script may declare a name that the
  // host also offers.
  if (const TVarInfo* V = FindVar(Name.Lower, Level)) return VarRef(*V, Level, Name);
  if (const TScriptValue* K = FindConst(Name.Lower)) {
    auto C = std::make_unique<TConstExpr>();
    C->Line = Name.Line;
    C->Column = Name.Column;
    C->Value = *K;
    return C;
  }
  if (const TScriptRoutine* R = FindRoutine(Name.Lower)) return CallScript(R, Name);
  const TScriptUnit::TEntry* E = FUnit.FindEntry(Name.Text);
  if (E == nullptr) {
    if (FUnit.FindClass(Name.Text) != nullptr)
      throw TCompileError{u"A class name is not a value: '" + Name.Text + u"'", Name.Line, Name.Column};
    throw TCompileError{u"Undeclared identifier: '" + Name.Text + u"'", Name.Line, Name.Column};
  }
  switch (E->Kind) {
    case TScriptUnit::TEntry::ekObject: {
      auto C = std::make_unique<TConstExpr>();
      C->Line = Name.Line;
      C->Column = Name.Column;
      // The object is taken from the entry now and stored in the node as a constant, so the
      // compiled program stays tied to this very object.
      const TScriptClass* Class = ClassOfObject(FUnit, E->Object, E->ClassName);
      C->Value = TScriptValue::FromObject(E->Object, Class);
      C->Type = tyObject;
      C->Class = Class;
      return C;
    }
    case TScriptUnit::TEntry::ekVariable: {
      auto V = std::make_unique<TUnitVarExpr>();
      V->Line = Name.Line;
      V->Column = Name.Column;
      // Unlike an object, a variable is kept as a pointer to its entry, not as a value read during
      // compilation.
      V->Entry = const_cast<TScriptUnit::TEntry*>(E);
      return V;
    }
    case TScriptUnit::TEntry::ekRoutine:
      return CallHost(E->Decl, E->Callback, nullptr, nullptr, Name);
  }
  Error(u"Undeclared identifier: '" + Name.Text + u"'");
}

TCompiler::TArgStarts TCompiler::Arguments(std::vector<TExprPtr>& Args, bool Required, bool AllowIndex) {
  TArgStarts Starts;
  // Square brackets open a list only where the caller allows it. Close then matches the bracket
  // that was read, so "(1]" is refused.
  const bool Index = AllowIndex && IsSym(u"[");
  if (!IsSym(u"(") && !Index) {
    if (Required) Error(u"'(' expected");
    return Starts;
  }
  const std::u16string_view Close = Index ? u"]" : u")";
  Advance();
  // Answers "F()" like "F": no arguments. Whether that is enough is left to CheckArgs.
  if (IsSym(Close)) {
    Advance();
    return Starts;
  }
  for (;;) {
    // Recorded before the expression is read. The node's own position won't do, because that of "a
    // + b" is its operator.
    Starts.emplace_back(FTok.Line, FTok.Column);
    Args.push_back(Expression());
    if (IsSym(Close)) break;
    ExpectSym(u",");
  }
  Advance();
  return Starts;
}

void TCompiler::CheckArgs(const TRoutineDecl& Decl, const std::vector<TExprPtr>& Args, const TArgStarts& Starts,
                          const TNode& At) {
  const size_t Count = Args.size();
  // With three parameters of which one is required, one to three arguments pass. A var parameter
  // further takes only something that IsVariable accepts.
  if (Count < static_cast<size_t>(Decl.RequiredCount())) ErrorAt(At, u"Not enough actual parameters");
  if (Count > Decl.Params.size()) ErrorAt(At, u"Too many actual parameters");
  for (size_t I = 0; I < Count; ++I)
    if (Decl.Params[I].IsVar && !Args[I]->IsVariable())
      throw TCompileError{u"Variable required", Starts[I].first, Starts[I].second};
}

TExprPtr TCompiler::CallScript(const TScriptRoutine* Routine, const TToken& Name) {
  auto C = std::make_unique<TScriptCallExpr>();
  C->Line = Name.Line;
  C->Column = Name.Column;
  // The routine may still lack its body, in a recursive call or after a forward declaration; the
  // pointer sees the body once it is set.
  C->Routine = Routine;
  const TArgStarts Starts = Arguments(C->Args, false);
  CheckArgs(Routine->Decl, C->Args, Starts, *C);
  for (const auto& A : C->Args) C->Depth = std::max(C->Depth, A->Depth + 1);
  if (Routine->Decl.IsFunction) {
    C->Type = Routine->Decl.Result.Kind;
    C->Class = Routine->ResultClass;
  }
  return C;
}

TExprPtr TCompiler::CallHost(const TRoutineDecl& Decl, const TScriptMethodEvent& Callback, const TScriptClass* Owner,
                             TExprPtr Instance, const TToken& Name) {
  auto C = std::make_unique<THostCallExpr>();
  C->Line = Name.Line;
  C->Column = Name.Column;
  // Declaration and callback are referenced, not copied; they belong to the unit or the class.
  C->Decl = &Decl;
  C->Callback = &Callback;
  C->Owner = Owner;
  // The depth has to be read before the instance is moved into the node.
  if (Instance) C->Depth = Instance->Depth + 1;
  C->Instance = std::move(Instance);
  // Only methods, which have an Owner, accept "[ ]". After a plain routine the bracket is left to
  // Postfix, which indexes the result.
  const TArgStarts Starts = Arguments(C->Args, false, Owner != nullptr);
  CheckArgs(Decl, C->Args, Starts, *C);
  for (const auto& A : C->Args) C->Depth = std::max(C->Depth, A->Depth + 1);
  if (C->Depth > CompileMaxNesting) Error(u"Expression too complex");
  if (Decl.IsFunction) SetResultType(*C, Decl.Result);
  return C;
}

TExprPtr TCompiler::MemberOf(TExprPtr Base, const TToken& Name) {
  if (Base->Class != nullptr && Base->Type == tyObject) {
    // With a known class the member is resolved here, so a misspelt name is already an error at
    // compile time.
    const TScriptClass::TMember* M = Base->Class->FindMember(Name.Text);
    if (M == nullptr)
      throw TCompileError{u"Unknown member '" + Name.Text + u"' of class '" + Base->Class->Name() + u"'", Name.Line,
                          Name.Column};
    // Taken before Base is moved: the order in which call arguments are evaluated is not fixed, so
    // Base->Class must not be read within the call itself.
    const TScriptClass* Owner = Base->Class;
    if (M->IsMethod) return CallHost(M->Decl, M->Callback, Owner, std::move(Base), Name);
    auto P = std::make_unique<TPropExpr>();
    P->Line = Name.Line;
    P->Column = Name.Column;
    P->Depth = Base->Depth + 1;
    P->Instance = std::move(Base);
    P->Member = M;
    return P;
  }
  if (Base->Type != tyVariant && Base->Type != tyObject)
    throw TCompileError{u"Record, object or class type required", Name.Line, Name.Column};
  // The class is unknown, so only the name is stored and the member is found when the script runs.
  auto D = std::make_unique<TDynMemberExpr>();
  D->Line = Name.Line;
  D->Column = Name.Column;
  D->Depth = Base->Depth + 1;
  D->Instance = std::move(Base);
  D->Name = Name.Text;
  if (IsSym(u"(")) {
    // Keeps "X.Name()" apart from "X.Name", which have the same empty argument list.
    D->HasArgs = true;
    Arguments(D->Args, true);
    for (const auto& A : D->Args) D->Depth = std::max(D->Depth, A->Depth + 1);
  }
  return D;
}

TExprPtr TCompiler::Postfix(TExprPtr Base) {
  for (;;) {
    // Chains like a.b.c grow the tree in this loop without any recursion, so the height is checked
    // at every link.
    if (Base->Depth > CompileMaxNesting) Error(u"Expression too complex");
    if (IsSym(u".")) {
      Advance();
      // Reserved words are accepted behind a dot, so a member may be called End or Type.
      if (FTok.Kind != tkIdent) Error(u"Identifier expected");
      const TToken Name = FTok;
      Advance();
      Base = MemberOf(std::move(Base), Name);
    } else if (IsSym(u"[")) {
      const TToken At = FTok;
      Advance();
      auto X = std::make_unique<TIndexExpr>();
      X->Line = At.Line;
      X->Column = At.Column;
      X->Index = Expression();
      ExpectSym(u"]");
      // Computed while Base is still here; it moves into the index node just below. The new node
      // then becomes the base for whatever follows.
      X->Depth = 1 + std::max(Base->Depth, X->Index->Depth);
      X->Type = tyString;
      X->Base = std::move(Base);
      Base = std::move(X);
    } else {
      return Base;
    }
  }
}

}  // namespace

std::unique_ptr<TProgram> CompileProgram(std::u16string Source, TScriptUnit& Unit, std::u16string& ErrorMsg,
                                         int32_t& ErrorLine, int32_t& ErrorColumn) {
  auto P = std::make_unique<TProgram>();
  try {
    TCompiler C(Source, Unit, *P);
    C.CompileAll();
  } catch (const TCompileError& E) {
    ErrorMsg = E.Message;
    ErrorLine = E.Line;
    ErrorColumn = E.Column;
    return nullptr;
  }
  // Moved only once the compiler is gone, because it reads through a view of this string.
  P->Source = std::move(Source);
  // Notes each unit from the given one up through its parents, with its generation at this moment.
  // The standard unit is added at the end if the chain does not lead to it by itself.
  for (const TScriptUnit* U = &Unit; U != nullptr;) {
    P->Units.emplace_back(U, U->Generation());
    const TScriptUnit* Next = U->Parent();
    if (Next == nullptr && U != &StandardUnit()) Next = &StandardUnit();
    U = Next;
  }
  ErrorMsg.clear();
  ErrorLine = 0;
  ErrorColumn = 0;
  return P;
}

}  // namespace kvr::scriptimpl
