// The compiler: recursive descent over the token list into a Program, with
// names resolved (parameters, captured outer parameters, fields of the
// compile area, memory variables) and constants folded.
//
// Precedence, lowest first: := ; .OR. ; .AND. ; .NOT. ! ; relations
// = == != <> # < <= > >= $ ; + - ; * / % ; ** ^ ; unary + - ; postfix [ ].
#include <algorithm>

#include "host/rdd/areas.h"
#include "host/expr/engine.h"
#include "host/expr/lexer.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"

namespace orb::expr::detail {
namespace {

// Limits the height of a program's node tree, separately from the kMaxNesting limit on nested
// text. A chain such as x + x + x nests nothing but grows one level per operator, so 2000 such
// terms reach height 2000 and the 2001st is refused.
constexpr int kMaxTreeHeight = 2000;

// Name resolution state for one program under construction. A block literal opens a new Scope
// whose parent is the enclosing one. params and captureNames are searched by position, and that
// position becomes the operand of the kParam or kCapture node, so their order must not change once
// nodes exist.
struct Scope {
  Program* prog = nullptr;
  std::vector<std::string> params;        // upper case
  std::vector<std::string> captureNames;  // upper case
  Scope* parent = nullptr;
};

// A code of 0 means that no error has been recorded, so an error must carry a nonzero code to
// count as one.
struct Failure {
  ErrCode code = 0;
  std::uint32_t pos = 0;
  std::string message;
};

// Only the first ten characters count, without regard to case, so CUSTOMER_NAME and CUSTOMER_NR
// match because both shorten to CUSTOMER_N.
bool sameName(std::string_view a, std::string_view b) {
  return equalsIgnoreCase(a.substr(0, 10), b.substr(0, 10));
}

// Each parse method returns a node index in the current program, or -1 once an error has been
// recorded in failure_. Callers must test for a negative index before using it, since heights_ and
// nodes are indexed with it directly. The methods call one another from the loosest binding
// operator down to parsePrimary, which starts again at the top for parentheses, arrays and blocks.
class Parser {
 public:
  Parser(std::vector<Token> toks, WorkArea* area, std::uint16_t areaNumber, bool stored)
      : toks_(std::move(toks)), area_(area), areaNumber_(areaNumber), stored_(stored) {}

  // Expects an empty Program and a fresh parser. On success p.root is set; on failure the reason
  // is in failure(). scope_ points at a local variable here, so no other parse method may run
  // after this one returns.
  bool parseTop(Program& p) {
    Scope scope{&p, {}, {}, nullptr};
    scope_ = &scope;
    // A whole-text block literal compiles to that block itself.
    if (peek().kind == Tok::kLBrace && peek(1).kind == Tok::kPipe) {
      // The block reading is only a trial. In "{|x| x}, 5" the brace is followed by more text, so
      // the position is restored and the block is parsed again as an ordinary operand.
      std::size_t save = i_;
      ++i_;
      if (parseBlockBody(scope) && peek().kind == Tok::kRBrace && peek(1).kind == Tok::kEnd) return true;
      // A real error inside the block is reported as it stands; a second attempt would meet the
      // same tokens and failure_ would already be set.
      if (failed()) return false;
      i_ = save;
      // The trial has left nodes, constants and a parameter count behind. The program, the
      // parameter names and the heights must be emptied together, because heights_ is indexed by
      // node number. This also clears the text and area that the caller stored in the program.
      p = Program{};
      scope.params.clear();
      heights_.clear();
    }
    int root = parseList(Tok::kEnd);
    if (root < 0) return false;
    if (peek().kind != Tok::kEnd) return fail(kCompileSyntax, peek().pos, "Syntax error");
    p.root = root;
    return true;
  }

  const Failure& failure() const { return failure_; }

 private:
  // Looking past the end gives the last token again, so lookahead needs no bounds checks at the
  // call sites. The token list must not be empty, since the size minus one would wrap around.
  const Token& peek(std::size_t k = 0) const {
    return toks_[std::min(i_ + k, toks_.size() - 1)];
  }
  bool accept(Tok k) {
    if (peek().kind != k) return false;
    ++i_;
    return true;
  }
  bool failed() const { return failure_.code != 0; }
  // Keeps the first error only, so an enclosing method that fails afterwards cannot replace the
  // more precise position and message. Returning false lets callers write return fail(...).
  bool fail(ErrCode code, std::uint32_t pos, std::string message) {
    if (!failed()) failure_ = {code, pos, std::move(message)};
    return false;
  }
  int failNode(ErrCode code, std::uint32_t pos, std::string message) {
    fail(code, pos, std::move(message));
    return -1;
  }

  // Nesting guard: one level per parenthesis, brace, call, index or
  // unary operator the text nests.
  struct Depth {
    // The counter goes back down in the destructor, so the early returns on errors need no cleanup
    // of their own.
    Parser& p;
    explicit Depth(Parser& parser) : p(parser) { ++p.depth_; }
    ~Depth() { --p.depth_; }
  };
  // Call it right after constructing a Depth, so that the new level is already counted. fail()
  // returns false, so the negation makes this return true when the limit is exceeded, with the
  // error already recorded.
  bool tooDeep() {
    if (depth_ <= kMaxNesting) return false;
    return !fail(kCompileTooComplex, peek().pos, "Expression too complex");
  }

  // Nodes, constants, names and fields go to the innermost block being parsed. The result changes
  // whenever scope_ does, so an index obtained in one program means nothing in another.
  Program& prog() { return *scope_->prog; }

  int addNode(Op op, std::uint32_t pos, std::initializer_list<int> children, std::int32_t a = 0) {
    return addNodeV(op, pos, std::vector<int>(children), a);
  }
  // Appends a node and copies its child indexes into one consecutive run of kids, described by
  // first and count. The children must already exist in the same program. The returned index stays
  // the same even when folding turns the node into a constant.
  int addNodeV(Op op, std::uint32_t pos, const std::vector<int>& children, std::int32_t a = 0) {
    Program& p = prog();
    Node n;
    n.op = op;
    n.a = a;
    n.pos = pos;
    n.first = static_cast<std::uint32_t>(p.kids.size());
    n.count = static_cast<std::uint16_t>(children.size());
    int h = 0;
    for (int c : children) {
      p.kids.push_back(static_cast<std::uint32_t>(c));
      h = std::max(h, heights_[static_cast<std::size_t>(c)]);
    }
    p.nodes.push_back(n);
    // heights_ must grow in step with nodes, one entry per node, because later parents look up
    // their children's heights by node index.
    heights_.push_back(h + 1);
    const int id = static_cast<int>(p.nodes.size()) - 1;
    // The limit is tested before folding, so the height counted here is that of the unfolded node.
    if (h + 1 > kMaxTreeHeight) return failNode(kCompileTooComplex, pos, "Expression too complex");
    return fold(id);
  }
  // The constant is stored first, and the node's operand is its index in consts. Equal constants
  // are not merged; each use gets an entry of its own.
  int addConst(Value v, std::uint32_t pos) {
    prog().consts.push_back(std::move(v));
    return addNode(Op::kConst, pos, {}, static_cast<std::int32_t>(prog().consts.size() - 1));
  }

  // Replaces a node whose children are all constants by its value.
  int fold(int id) {
    Program& p = prog();
    const Node& n = p.nodes[static_cast<std::size_t>(id)];
    if (n.op == Op::kConst || n.count == 0) return id;
    switch (n.op) {
      case Op::kNeg: case Op::kPlus: case Op::kNot: case Op::kAdd: case Op::kSub: case Op::kMul:
      case Op::kMod: case Op::kExactEq: case Op::kContains: case Op::kAnd: case Op::kOr: case Op::kList:
        break;
      // The == operator is in the group above, so "a" == "b" may be folded while "a" = "b" stays a
      // node to be evaluated later. A relation between two numeric constants may be folded as
      // well.
      case Op::kEq: case Op::kNe: case Op::kLt: case Op::kLe: case Op::kGt: case Op::kGe:
        // String relations depend on SET EXACT at evaluation time.
        for (std::uint16_t k = 0; k < n.count; ++k) {
          const Node& c = p.nodes[p.kids[n.first + k]];
          if (c.op != Op::kConst || p.consts[static_cast<std::size_t>(c.a)].isString()) return id;
        }
        break;
      // A library call is folded only if isPureLibrary accepts the function, because its result
      // would otherwise be fixed at compile time. Host calls fall to the default and stay calls.
      case Op::kCallLib:
        if (!isPureLibrary(p.libs[static_cast<std::size_t>(n.a)])) return id;
        break;
      // Operators not listed above stay as nodes even with constant operands, so 10 / 2 remains a
      // kDiv node.
      default:
        return id;
    }
    for (std::uint16_t k = 0; k < n.count; ++k)
      if (p.nodes[p.kids[n.first + k]].op != Op::kConst) return id;
    Value v;
    // If the operation cannot be computed now, the node is kept and no compile error is raised
    // here.
    if (!foldNode(p, id, v)) return id;
    const std::uint32_t pos = n.pos;
    // The folded node stays in place as a constant (children become unused).
    p.consts.push_back(std::move(v));
    Node& m = p.nodes[static_cast<std::size_t>(id)];
    m.op = Op::kConst;
    m.count = 0;
    m.a = static_cast<std::int32_t>(p.consts.size() - 1);
    m.pos = pos;
    // A folded node counts as a leaf again, so a long sum of constants that folds at each step
    // does not climb towards kMaxTreeHeight.
    heights_[static_cast<std::size_t>(id)] = 1;
    return id;
  }

  // expr {, expr} up to (not consuming) the closing token.
  int parseList(Tok close) {
    std::vector<int> items;
    const std::uint32_t pos = peek().pos;
    for (;;) {
      int e = parseAssign();
      if (e < 0) return -1;
      items.push_back(e);
      if (!accept(Tok::kComma)) break;
    }
    if (peek().kind != close) {
      if (peek().kind == Tok::kEnd)
        return failNode(kCompileSyntax, peek().pos, close == Tok::kRParen ? "Unbalanced parentheses" : "Syntax error");
      return failNode(kCompileSyntax, peek().pos, "Syntax error");
    }
    // A single item is returned without a wrapper, so parentheses leave no node in the tree: (a +
    // b) is just the kAdd node. Only a comma creates a kList.
    if (items.size() == 1) return items[0];
    return addNodeV(Op::kList, pos, items);
  }

  // The right side calls this method again, which makes assignment group from the right: a := b :=
  // 1 is a := (b := 1).
  int parseAssign() {
    int left = parseOr();
    if (left < 0) return -1;
    if (peek().kind == Tok::kAssign) {
      const std::uint32_t pos = peek().pos;
      ++i_;
      // The target has already been parsed as an expression, so its node kind decides whether it
      // can be assigned to. x[2] := 1 passes as kIndex, while x + 1 := 2 ends in kAdd and is
      // refused.
      const Op lop = prog().nodes[static_cast<std::size_t>(left)].op;
      if (lop != Op::kField && lop != Op::kAliasField && lop != Op::kMemVar && lop != Op::kParam &&
          lop != Op::kCapture && lop != Op::kIndex)
        return failNode(kCompileSyntax, pos, "Invalid assignment");
      if (stored_) return failNode(kCompileNotAllowed, pos, "assignment is not allowed in a stored expression");
      int right = parseAssign();
      if (right < 0) return -1;
      return addNode(Op::kAssign, pos, {left, right});
    }
    return left;
  }

  // The binary operator methods share this shape: parse one operand of the next tighter level,
  // then keep making the result so far the left child. a .OR. b .OR. c becomes (a .OR. b) .OR. c,
  // and a negative left ends the loop and is passed up.
  int parseOr() {
    int left = parseAnd();
    while (left >= 0 && peek().kind == Tok::kOr) {
      const std::uint32_t pos = peek().pos;
      ++i_;
      int right = parseAnd();
      if (right < 0) return -1;
      left = addNode(Op::kOr, pos, {left, right});
    }
    return left;
  }

  int parseAnd() {
    int left = parseNot();
    while (left >= 0 && peek().kind == Tok::kAnd) {
      const std::uint32_t pos = peek().pos;
      ++i_;
      int right = parseNot();
      if (right < 0) return -1;
      left = addNode(Op::kAnd, pos, {left, right});
    }
    return left;
  }

  // Sits above the relations, so .NOT. a = b negates the whole comparison. It calls itself for
  // repeated .NOT. and therefore takes a nesting level each time.
  int parseNot() {
    if (peek().kind == Tok::kNot) {
      Depth d(*this);
      if (tooDeep()) return -1;
      const std::uint32_t pos = peek().pos;
      ++i_;
      int e = parseNot();
      if (e < 0) return -1;
      return addNode(Op::kNot, pos, {e});
    }
    return parseRelation();
  }

  // kConst serves as the "not a relation" answer, since it is not an operator that a token could
  // stand for. parseRelation stops its loop on it.
  static Op relationOp(Tok k) {
    switch (k) {
      case Tok::kEq: return Op::kEq;
      case Tok::kExactEq: return Op::kExactEq;
      case Tok::kNe: return Op::kNe;
      case Tok::kLt: return Op::kLt;
      case Tok::kLe: return Op::kLe;
      case Tok::kGt: return Op::kGt;
      case Tok::kGe: return Op::kGe;
      case Tok::kDollar: return Op::kContains;
      default: return Op::kConst;
    }
  }

  int parseRelation() {
    int left = parseAdditive();
    while (left >= 0) {
      const Op op = relationOp(peek().kind);
      if (op == Op::kConst) break;
      const std::uint32_t pos = peek().pos;
      ++i_;
      int right = parseAdditive();
      if (right < 0) return -1;
      left = addNode(op, pos, {left, right});
    }
    return left;
  }

  int parseAdditive() {
    int left = parseMultiplicative();
    while (left >= 0 && (peek().kind == Tok::kPlus || peek().kind == Tok::kMinus)) {
      const Op op = peek().kind == Tok::kPlus ? Op::kAdd : Op::kSub;
      const std::uint32_t pos = peek().pos;
      ++i_;
      int right = parseMultiplicative();
      if (right < 0) return -1;
      left = addNode(op, pos, {left, right});
    }
    return left;
  }

  int parseMultiplicative() {
    int left = parsePower();
    while (left >= 0 &&
           (peek().kind == Tok::kStar || peek().kind == Tok::kSlash || peek().kind == Tok::kPercent)) {
      const Op op = peek().kind == Tok::kStar ? Op::kMul : peek().kind == Tok::kSlash ? Op::kDiv : Op::kMod;
      const std::uint32_t pos = peek().pos;
      ++i_;
      int right = parsePower();
      if (right < 0) return -1;
      left = addNode(op, pos, {left, right});
    }
    return left;
  }

  // Powers group from the left, so 2 ** 3 ** 2 is (2 ** 3) ** 2, that is 64 and not 512. A sign
  // binds tighter than the power, so -2 ** 2 is (-2) ** 2, and 2 ** -1 is accepted.
  int parsePower() {
    int left = parseUnary();
    while (left >= 0 && peek().kind == Tok::kPower) {
      const std::uint32_t pos = peek().pos;
      ++i_;
      int right = parseUnary();
      if (right < 0) return -1;
      left = addNode(Op::kPow, pos, {left, right});
    }
    return left;
  }

  int parseUnary() {
    if (peek().kind == Tok::kMinus || peek().kind == Tok::kPlus) {
      Depth d(*this);
      if (tooDeep()) return -1;
      const Op op = peek().kind == Tok::kMinus ? Op::kNeg : Op::kPlus;
      const std::uint32_t pos = peek().pos;
      ++i_;
      int e = parseUnary();
      if (e < 0) return -1;
      return addNode(op, pos, {e});
    }
    return parsePostfix();
  }

  int parsePostfix() {
    int e = parsePrimary();
    while (e >= 0 && peek().kind == Tok::kLBracket) {
      ++i_;
      // The level is held only while one pair of brackets is parsed, so a[1][2][3] does not add up
      // nesting levels. Its tree still grows by one per index, which addNodeV checks.
      Depth d(*this);
      if (tooDeep()) return -1;
      // a[i, j] is a[i][j]
      for (;;) {
        const std::uint32_t pos = peek().pos;
        int index = parseAssign();
        if (index < 0) return -1;
        e = addNode(Op::kIndex, pos, {e, index});
        if (e < 0) return -1;
        if (!accept(Tok::kComma)) break;
      }
      if (!accept(Tok::kRBracket)) return failNode(kCompileSyntax, peek().pos, "Syntax error");
    }
    return e;
  }

  // Chooses the value type and the display width from the literal's spelling. Without a decimal
  // point the text must consist of digits only, because each character is converted by subtracting
  // '0'.
  int parseNumber(const Token& t) {
    const std::string& s = t.text;
    const std::size_t dot = s.find('.');
    if (dot == std::string::npos) {
      // Eighteen digits fit into a signed 64-bit integer, so the loop cannot overflow. The width
      // is at least 10: 42 gets 10, and a 15-digit number gets 15. Longer literals become floating
      // point below and may lose digits.
      if (s.size() <= 18) {
        std::int64_t v = 0;
        for (char c : s) v = v * 10 + (c - '0');
        return addConst(Value::integer(v, static_cast<std::uint16_t>(std::max<std::size_t>(10, s.size()))),
                        t.pos);
      }
      return addConst(Value::number(std::strtod(s.c_str(), nullptr),
                                    static_cast<std::uint16_t>(std::min<std::size_t>(s.size(), 255)), 0),
                      t.pos);
    }
    // A missing integer part still counts as one digit. 3.14 gives width 4 with 2 decimals, and .5
    // gives width 1 + 1 + 1 = 3 with 1 decimal.
    const std::size_t intDigits = std::max<std::size_t>(dot, 1);
    const std::size_t dec = s.size() - dot - 1;
    const std::size_t width = std::min<std::size_t>(intDigits + 1 + dec, 255);
    return addConst(Value::number(std::strtod(s.c_str(), nullptr), static_cast<std::uint16_t>(width),
                                  static_cast<std::uint16_t>(std::min<std::size_t>(dec, 250))),
                    t.pos);
  }

  int parsePrimary() {
    Depth d(*this);
    if (tooDeep()) return -1;
    // The reference stays valid while the position moves on, because the token list is not
    // modified during parsing.
    const Token& t = peek();
    switch (t.kind) {
      case Tok::kNumber: {
        ++i_;
        if (peek().kind == Tok::kArrow) {  // 2->FIELD
          ++i_;
          return parseAliased(t.text, t.pos);
        }
        return parseNumber(t);
      }
      case Tok::kString: {
        ++i_;
        if (t.text.size() > kMaxStringLength) return failNode(kCompileTooComplex, t.pos, "String too long");
        return addConst(Value::string(t.text), t.pos);
      }
      case Tok::kTrue: ++i_; return addConst(Value::logical(true), t.pos);
      case Tok::kFalse: ++i_; return addConst(Value::logical(false), t.pos);
      case Tok::kLParen: {
        ++i_;
        int e = parseList(Tok::kRParen);
        if (e < 0) return -1;
        // parseList has checked that the closing parenthesis is here but has left it in place, so
        // it is skipped now.
        ++i_;
        return e;
      }
      case Tok::kLBrace: {
        ++i_;
        if (peek().kind == Tok::kPipe) return parseBlockLiteral(t.pos);
        std::vector<int> items;
        if (!accept(Tok::kRBrace)) {
          for (;;) {
            int e = parseAssign();
            if (e < 0) return -1;
            items.push_back(e);
            if (!accept(Tok::kComma)) break;
          }
          if (!accept(Tok::kRBrace)) return failNode(kCompileSyntax, peek().pos, "Syntax error");
        }
        if (items.size() > kMaxArrayLength) return failNode(kCompileTooComplex, t.pos, "Expression too complex");
        return addNodeV(Op::kArray, t.pos, items);
      }
      case Tok::kIdent: return parseName();
      case Tok::kEnd: return failNode(kCompileSyntax, t.pos, "Incomplete expression");
      case Tok::kRParen: return failNode(kCompileSyntax, t.pos, "Unbalanced parentheses");
      default: return failNode(kCompileSyntax, t.pos, "Syntax error");
    }
  }

  // After "{" "|": parameters, "|", body; leaves "}" unconsumed.
  bool parseBlockBody(Scope& scope) {
    ++i_;  // the opening |
    if (peek().kind != Tok::kPipe) {
      for (;;) {
        if (peek().kind != Tok::kIdent) return fail(kCompileSyntax, peek().pos, "Syntax error");
        scope.params.push_back(upper(peek().text.substr(0, 10)));
        ++i_;
        if (!accept(Tok::kComma)) break;
      }
    }
    if (!accept(Tok::kPipe)) return fail(kCompileSyntax, peek().pos, "Syntax error");
    scope.prog->paramCount = static_cast<int>(scope.params.size());
    int body;
    // An empty body is legal and evaluates to NIL, so the program has a root node even for a block
    // without an expression.
    if (peek().kind == Tok::kRBrace) {
      body = addConst(Value(), peek().pos);
    } else {
      body = parseList(Tok::kRBrace);
    }
    if (body < 0) return false;
    scope.prog->root = body;
    return true;
  }

  // Compiles the block into a Program of its own, which the enclosing program keeps in blocks and
  // refers to through a kBlock node. That node has height 1 whatever the block contains, but
  // depth_ carries on, so nested blocks share one nesting limit.
  int parseBlockLiteral(std::uint32_t pos) {
    auto child = std::make_shared<Program>();
    Scope scope{child.get(), {}, {}, scope_};
    Scope* outer = scope_;
    std::vector<int> outerHeights;
    // Node numbers start again at 0 in the child, so it needs an empty height list. Both scope_
    // and heights_ are put back before the error check, because addNode below writes to the outer
    // program.
    outerHeights.swap(heights_);
    scope_ = &scope;
    const bool ok = parseBlockBody(scope);
    scope_ = outer;
    heights_.swap(outerHeights);
    if (!ok) return -1;
    ++i_;  // }
    child->areaNumber = areaNumber_;
    child->area = area_;
    prog().blocks.push_back(child);
    return addNode(Op::kBlock, pos, {}, static_cast<std::int32_t>(prog().blocks.size() - 1));
  }

  // Finds a parameter of this scope or an outer one (adding captures).
  bool resolveLocal(Scope* s, const std::string& key, Op& op, int& index) {
    for (std::size_t k = 0; k < s->params.size(); ++k)
      if (s->params[k] == key) { op = Op::kParam; index = static_cast<int>(k); return true; }
    for (std::size_t k = 0; k < s->captureNames.size(); ++k)
      if (s->captureNames[k] == key) { op = Op::kCapture; index = static_cast<int>(k); return true; }
    if (!s->parent) return false;
    Op outerOp;
    int outerIndex;
    if (!resolveLocal(s->parent, key, outerOp, outerIndex)) return false;
    // captures and captureNames must be extended together, since one index serves both. The flag
    // tells whether the parent holds the value as a capture of its own or as a parameter.
    s->prog->captures.push_back(Capture{outerOp == Op::kCapture, outerIndex});
    s->captureNames.push_back(key);
    op = Op::kCapture;
    index = static_cast<int>(s->captureNames.size() - 1);
    return true;
  }

  // Gives the first matching field, or -1 if there is none or no area is given. Both limits are
  // tested, so neither a short fields vector nor a smaller fieldCount is overrun.
  int fieldIndex(WorkArea* a, std::string_view name) {
    if (!a) return -1;
    for (std::size_t k = 0; k < a->fields.size() && k < a->fieldCount; ++k)
      if (sameName(a->fields[k].name, name)) return static_cast<int>(k);
    return -1;
  }

  int addField(Op op, std::uint32_t pos, FieldRef ref) {
    prog().fields.push_back(std::move(ref));
    return addNode(op, pos, {}, static_cast<std::int32_t>(prog().fields.size() - 1));
  }

  // Makes no check that the variable exists; that is left to the caller. M->NAME therefore
  // compiles for an unknown name, while the bare NAME is refused by parseName.
  int addMemVar(const std::string& name, std::uint32_t pos) {
    prog().names.push_back(symbolKey(name));
    return addNode(Op::kMemVar, pos, {}, static_cast<std::int32_t>(prog().names.size() - 1));
  }

  // Enter after the arrow has been consumed. The alias is compared in full and in upper case,
  // while the field name is cut to ten characters.
  int parseAliased(const std::string& alias, std::uint32_t aliasPos) {
    if (peek().kind != Tok::kIdent) return failNode(kCompileSyntax, peek().pos, "Syntax error");
    const Token name = peek();
    ++i_;
    const std::string a = upper(alias);
    if (a == "M" || a == "MEMVAR") return addMemVar(name.text, name.pos);
    FieldRef ref;
    ref.name = upper(name.text.substr(0, 10));
    if (a == "FIELD" || a == "_FIELD") {
      const int f = fieldIndex(area_, name.text);
      if (f < 0) return failNode(kCompileNoVariable, name.pos, "Variable does not exist: " + ref.name);
      ref.areaNumber = areaNumber_;
      ref.area = area_;
      ref.field = static_cast<std::uint16_t>(f);
      return addField(Op::kField, name.pos, std::move(ref));
    }
    std::uint16_t n = 0;
    if (!a.empty() && a[0] >= '0' && a[0] <= '9') {
      const long v = std::strtol(a.c_str(), nullptr, 10);
      // Area numbers outside 1 to kMaxAreas become 0, which stands for no area here, so 0->NAME is
      // an error.
      n = (v >= 1 && v <= areas::kMaxAreas) ? static_cast<std::uint16_t>(v) : 0;
      if (!n) return failNode(kCompileSyntax, aliasPos, "Alias does not exist: " + a);
    } else {
      ref.alias = a;
      n = areas::findAlias(a);
    }
    // With an open area the field must exist now. Otherwise compilation still succeeds for a valid
    // number or a named alias, and the reference carries only the number or alias and the field
    // name.
    if (WorkArea* w = n ? areas::get(n) : nullptr) {
      const int f = fieldIndex(w, name.text);
      if (f < 0) return failNode(kCompileNoVariable, name.pos, "Variable does not exist: " + ref.name);
      ref.areaNumber = n;
      ref.area = w;
      ref.field = static_cast<std::uint16_t>(f);
    } else if (!n && ref.alias.empty()) {
      return failNode(kCompileSyntax, aliasPos, "Alias does not exist: " + a);
    }
    ref.areaNumber = n;
    return addField(Op::kAliasField, name.pos, std::move(ref));
  }

  // The order of the tests decides what a name means: an alias before an arrow, a call before a
  // parenthesis, NIL, block parameters and captures, fields of the compile area, then memory
  // variables. A parameter thus hides a field of the same name, and a field hides a variable.
  int parseName() {
    const Token t = peek();
    ++i_;
    const std::string key = upper(t.text.substr(0, 10));
    if (peek().kind == Tok::kArrow) {
      ++i_;
      return parseAliased(t.text, t.pos);
    }
    if (peek().kind == Tok::kLParen) return parseCall(t);
    if (key == "NIL") return addConst(Value(), t.pos);
    Op op;
    int index;
    if (resolveLocal(scope_, key, op, index)) return addNode(op, t.pos, {}, index);
    const int f = fieldIndex(area_, t.text);
    if (f >= 0) {
      FieldRef ref;
      ref.areaNumber = areaNumber_;
      ref.area = area_;
      ref.field = static_cast<std::uint16_t>(f);
      ref.name = key;
      return addField(Op::kField, t.pos, std::move(ref));
    }
    Value ignored;
    // Only the existence of the variable matters here; its value is dropped and looked up by name
    // through the kMemVar node. A variable created after compilation is too late for a bare name.
    if (getVariable(t.text, ignored)) return addMemVar(t.text, t.pos);
    return failNode(kCompileNoVariable, t.pos, "Variable does not exist: " + key);
  }

  int parseCall(const Token& t) {
    ++i_;  // (
    std::vector<int> args;
    if (!accept(Tok::kRParen)) {
      for (;;) {
        // The separator is not consumed here, so F(,) yields two NIL arguments and F(1,) yields 1
        // and NIL, while F() was handled above and has none.
        if (peek().kind == Tok::kComma || peek().kind == Tok::kRParen) {
          args.push_back(addConst(Value(), peek().pos));  // an omitted argument is NIL
        } else if (peek().kind == Tok::kAt) {
          args.push_back(parseReference());
        } else {
          int e = parseAssign();
          if (e < 0) return -1;
          args.push_back(e);
        }
        if (args.back() < 0) return -1;
        if (accept(Tok::kComma)) continue;
        if (accept(Tok::kRParen)) break;
        return failNode(kCompileSyntax, peek().pos,
                        peek().kind == Tok::kEnd ? "Unbalanced parentheses" : "Syntax error");
      }
    }
    const std::string key = symbolKey(t.text);
    // Recognised before the function lookup, so it becomes a kIif node rather than a call and also
    // skips the test for stored expressions.
    if (key == "IIF" || key == "IF") {
      if (args.size() != 3) return failNode(kCompileSyntax, t.pos, "Syntax error: IIF() needs three arguments");
      return addNodeV(Op::kIif, t.pos, args);
    }
    if (args.size() > 255) return failNode(kCompileTooComplex, t.pos, "Expression too complex");
    const HostFunction* fn = findFunction(key);
    if (!fn) return failNode(kCompileNoFunction, t.pos, "Undefined function: " + key);
    if (stored_ && !(functionUses(key) & kUseStored))
      return failNode(kCompileNotAllowed, t.pos, key + " is not allowed in a stored expression");
    prog().names.push_back(key);
    int call;
    if (LibFn lib = libraryFunction(fn)) {
      prog().libs.push_back(lib);
      call = addNodeV(Op::kCallLib, t.pos, args, static_cast<std::int32_t>(prog().libs.size() - 1));
    } else {
      prog().hosts.push_back(*fn);
      call = addNodeV(Op::kCallHost, t.pos, args, static_cast<std::int32_t>(prog().hosts.size() - 1));
    }
    // Marks the call if an argument was passed with @. The node may already have been folded into
    // a constant, but then its arguments were constants and none of them is a kRef.
    if (call >= 0)
      for (int arg : args)
        if (prog().nodes[static_cast<std::size_t>(arg)].op == Op::kRef)
          prog().nodes[static_cast<std::size_t>(call)].flags |= kHasRefArgs;
    return call;
  }

  // @name: a block parameter or a memory variable passed by reference (one
  // that does not exist yet is created by the write-back).
  int parseReference() {
    const std::uint32_t pos = peek().pos;
    if (stored_) return failNode(kCompileNotAllowed, pos, "@ (by reference) is not allowed in a stored expression");
    ++i_;  // @
    if (peek().kind != Tok::kIdent) return failNode(kCompileSyntax, peek().pos, "Syntax error");
    const Token name = peek();
    ++i_;
    const std::string key = upper(name.text.substr(0, 10));
    Op op;
    int index;
    // Fields are not considered here: @NAME means the memory variable even when the compile area
    // has a field called NAME, unless a block parameter or capture has that name.
    int var = resolveLocal(scope_, key, op, index) ? addNode(op, name.pos, {}, index) : addMemVar(name.text, name.pos);
    if (var < 0) return -1;
    return addNode(Op::kRef, pos, {var});
  }

  std::vector<Token> toks_;
  std::size_t i_ = 0;
  WorkArea* area_;
  std::uint16_t areaNumber_;
  bool stored_;  // a text from a file: only functions registered for stored expressions
  Scope* scope_ = nullptr;
  int depth_ = 0;
  std::vector<int> heights_;  // tree height per node of the program being built
  Failure failure_;
};

// Gives every node a scratch slot; the arguments of calls and array
// literals get consecutive slots so that they form one argument span.
void assignSlots(Program& p, int root) {
  if (root < 0) return;
  p.slotCount = 0;
  std::vector<bool> assigned(p.nodes.size(), false);
  std::vector<int> stack{root};
  p.nodes[static_cast<std::size_t>(root)].slot = p.slotCount++;
  assigned[static_cast<std::size_t>(root)] = true;
  while (!stack.empty()) {
    const int id = stack.back();
    stack.pop_back();
    Node& n = p.nodes[static_cast<std::size_t>(id)];
    const bool contiguous = n.op == Op::kCallLib || n.op == Op::kCallHost || n.op == Op::kArray;
    // The whole span is reserved before any grandchild is numbered; otherwise the slots of a
    // nested argument could fall between two arguments of this call.
    const int base = p.slotCount;
    if (contiguous) p.slotCount += n.count;
    for (std::uint16_t k = 0; k < n.count; ++k) {
      const std::uint32_t c = p.kids[n.first + k];
      if (!assigned[c]) {
        p.nodes[c].slot = contiguous ? base + k : p.slotCount++;
        assigned[c] = true;
      }
      stack.push_back(static_cast<int>(c));
    }
  }
  for (auto& b : p.blocks) assignSlots(*b, b->root);
}

// Needs the slot counts from assignSlots. {|a, b| a + b} has 2 parameters and 3 slots, so its
// frame holds 5 values. Nested blocks receive the full source text because the positions in their
// nodes are offsets into it.
void sizeFrames(Program& p, std::string_view text) {
  p.frame.resize(static_cast<std::size_t>(p.paramCount + p.slotCount));
  for (auto& b : p.blocks) {
    if (b->text.empty()) b->text = std::string(text);
    sizeFrames(*b, text);
  }
}

// Nested blocks are separate programs, so the flag has to be set on each of them too.
void markStored(Program& p) {
  p.stored = true;
  for (auto& b : p.blocks) markStored(*b);
}

// Runs once parsing has succeeded. Slots must be assigned before the frames are sized, since the
// frame length is computed from slotCount.
void finish(Program& p, std::string_view text, bool stored) {
  assignSlots(p, p.root);
  sizeFrames(p, text);
  if (stored) markStored(p);
}

}  // namespace

// Returns 0 and sets out on success. On failure it returns the error code, leaves out untouched
// and fills err if one was given. Without an area the current one is used; if there is none
// either, bare names can still resolve to parameters and variables, but not to fields.
ErrCode compileProgram(std::string_view text, WorkArea* area, std::shared_ptr<Program>& out,
                       CompileError* err, bool stored) {
  auto setErr = [&](ErrCode code, std::size_t pos, std::string message) {
    if (err) *err = CompileError{code, pos, std::move(message)};
    return code;
  };
  if (text.size() > kMaxTextLength) return setErr(kCompileTooComplex, 0, "Expression too long");
  std::uint16_t areaNumber = 0;
  if (!area) {
    area = areas::current();
    if (area) areaNumber = areas::currentNumber();
  } else {
    areaNumber = area->areaNumber;
  }
  std::vector<Token> toks;
  LexError lexErr;
  if (!tokenize(text, toks, lexErr)) return setErr(kCompileSyntax, lexErr.pos, lexErr.message);
  auto p = std::make_shared<Program>();
  p->text = std::string(text);
  p->area = area;
  p->areaNumber = areaNumber;
  Parser parser(std::move(toks), area, areaNumber, stored);
  if (!parser.parseTop(*p)) {
    const auto& f = parser.failure();
    return setErr(f.code ? f.code : kCompileSyntax, f.pos, f.message.empty() ? "Syntax error" : f.message);
  }
  // Set again because parseTop may have replaced the whole Program after trying the text as a
  // single block, which discards the values stored above.
  p->text = std::string(text);
  p->area = area;
  p->areaNumber = areaNumber;
  finish(*p, text, stored);
  out = std::move(p);
  return 0;
}

}  // namespace orb::expr::detail
