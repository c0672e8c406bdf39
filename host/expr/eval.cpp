// The evaluator: walks a Program's node tree, each node writing into the
// value its parent supplies (its scratch slot or a call's argument slot).
// Recursion is bounded by the compiler's tree-height limit and, across
// nested block evaluations, by kMaxEvalDepth.
#include <algorithm>

#include "host/rdd/areas.h"
#include "host/core/error.h"
#include "host/expr/engine.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"

namespace orb::expr::detail {
namespace {

// Number of run() calls active on this thread. DepthGuard raises and lowers it, so it returns to
// its old value on every way out of run().
thread_local int gEvalDepth = 0;

// What one evaluation works on. It owns nothing: in run() the locals and slots are one stretch of
// memory, parameters first, and must outlive the walk. foldNode() passes null locals and captures,
// so a node evaluated there must not read either.
struct Frame {
  Program* p;
  Value* locals;    // parameters
  Value* slots;     // node scratch
  Value* captured;  // captured outer parameters (may be null)
};

bool evalInto(Frame& f, int id, Value& out);

// A stored program hands a function no block of the program's own (one
// read from a variable): EVAL() and the like would run it outside the
// restriction. Blocks it made itself are stored programs too.
bool storedArguments(std::span<Value> args) {
  // A block passes only when its own program is marked stored. A block of another class makes the
  // cast give null and is refused as well.
  for (const Value& v : args) {
    if (!v.isBlock()) continue;
    const auto* b = dynamic_cast<const CompiledBlock*>(v.asBlock().get());
    if (b && b->program().stored) continue;
    // The handler's substitute lands here and is dropped, so no answer from it can let the call go
    // ahead.
    Value ignored;
    (void)raise(gen::kNoMethod, 1004, "a block from outside is not allowed in a stored expression", ignored);
    return false;
  }
  return true;
}

// The value of a node without copying constants and parameters.
inline const Value* ref(Frame& f, int id) {
  // Null means the evaluation failed. Otherwise the pointer aims at live storage, not a copy, so a
  // later write to the same parameter or slot shows through it.
  const Node& n = f.p->nodes[static_cast<std::size_t>(id)];
  switch (n.op) {
    case Op::kConst: return &f.p->consts[static_cast<std::size_t>(n.a)];
    case Op::kParam: return &f.locals[n.a];
    case Op::kCapture: return &f.captured[n.a];
    default: {
      Value& slot = f.slots[n.slot];
      return evalInto(f, id, slot) ? &slot : nullptr;
    }
  }
}

// All child lists lie end to end in kids, and a node knows where its own begins: with first 10,
// child 2 is kids[12].
inline int child(const Frame& f, const Node& n, int k) {
  return static_cast<int>(f.p->kids[n.first + static_cast<std::uint32_t>(k)]);
}

// The area and field number a field node reads, re-resolved when the area
// under the remembered number changed since compilation.
WorkArea* resolveField(FieldRef& r, bool aliased, Value& out, bool& substituted) {
  // A null return has two meanings, told apart by this flag: true says that out holds a substitute
  // and the evaluation goes on, false says that it failed.
  substituted = false;
  std::uint16_t n = r.areaNumber;
  WorkArea* w = n ? areas::get(n) : nullptr;
  // An area number can be reused by another table, so the remembered one counts only while the
  // area there still carries the alias. A plain field has no alias to check and stays with its
  // number.
  if (aliased && !r.alias.empty() && (!w || !equalsIgnoreCase(w->aliasName, r.alias))) {
    n = areas::findAlias(r.alias);
    w = n ? areas::get(n) : nullptr;
    if (!w) {
      substituted = raise(gen::kNoAlias, 1002, r.alias, out);
      return nullptr;
    }
    // Remembering the number lets the next read skip the alias search.
    r.areaNumber = n;
  }
  if (!w) {
    substituted = raise(gen::kNoVariable, 1003, r.name, out);
    return nullptr;
  }
  // The field found last is checked by name (the area may hold another
  // table now); stored names are upper case, so an exact match comes first.
  auto sameName = [&](std::string_view stored) {
    // Only the first 10 characters of a stored name take part, so a longer r.name can never match.
    stored = stored.substr(0, 10);
    return stored == r.name || equalsIgnoreCase(stored, r.name);
  };
  // The cached index is used only if the area object, the range and the name all still fit.
  // Testing the range before the name keeps fields[r.field] inside the vector.
  if (w != r.area || r.field >= w->fields.size() || !sameName(w->fields[r.field].name)) {
    bool found = false;
    for (std::size_t k = 0; k < w->fields.size() && k < w->fieldCount; ++k) {
      if (equalsIgnoreCase(std::string_view(w->fields[k].name).substr(0, 10), r.name)) {
        r.field = static_cast<std::uint16_t>(k);
        found = true;
        break;
      }
    }
    if (!found) {
      substituted = raise(gen::kNoVariable, 1003, r.name, out);
      return nullptr;
    }
    // Set only after a successful search, so a failed one leaves the cache mismatched and the next
    // read searches again.
    r.area = w;
  }
  return w;
}

bool evalField(Frame& f, const Node& n, Value& out) {
  FieldRef& r = f.p->fields[static_cast<std::size_t>(n.a)];
  bool substituted;
  WorkArea* w = resolveField(r, n.op == Op::kAliasField, out, substituted);
  if (!w) return substituted;
  return readField(w, r.field, out);
}

// Stores v in the target. On success out is left alone; it is written only when an error's
// substitute comes back, which then becomes the result of the assignment.
bool assignTo(Frame& f, const Node& target, const Value& v, Value& out) {
  switch (target.op) {
    case Op::kParam: f.locals[target.a] = v; return true;
    case Op::kCapture: f.captured[target.a] = v; return true;
    case Op::kMemVar: setVariable(f.p->names[static_cast<std::size_t>(target.a)], v); return true;
    case Op::kField:
    case Op::kAliasField: {
      FieldRef& r = f.p->fields[static_cast<std::size_t>(target.a)];
      bool substituted;
      WorkArea* w = resolveField(r, target.op == Op::kAliasField, out, substituted);
      if (!w) return substituted;
      if (!w->methods || !w->methods->putValue) return raise(gen::kUnsupported, 1005, r.name, out);
      // putValue takes a pointer it may write through, so it gets a copy and the caller's v stays
      // as it was.
      Value item = v;
      return w->methods->putValue(w, r.field, &item) == 0;
    }
    case Op::kIndex: {
      const Value* arr = ref(f, child(f, target, 0));
      if (!arr) return false;
      const Value* idx = ref(f, child(f, target, 1));
      if (!idx) return false;
      if (!arr->isArray() || !idx->isNumeric()) return argError(1069, "array assign", out);
      // Indexes count from 1: with three elements, 3 writes elems[2], while 0 and 4 raise the
      // bound error. Testing i < 1 first also keeps a negative number from turning into a huge
      // unsigned one.
      const std::int64_t i = idx->asInteger();
      auto& elems = *arr->asArray();
      if (i < 1 || static_cast<std::size_t>(i) > elems.size()) return raise(gen::kBound, 1133, "array assign", out);
      elems[static_cast<std::size_t>(i - 1)] = v;
      return true;
    }
    default: return argError(1069, "assign", out);
  }
}

// After a call: the @var arguments' values go back to their variables.
bool writeBackRefs(Frame& f, const Node& call, Value* args) {
  // The callee changes its argument slots in place, so args[k] now holds the new value for the
  // variable under the k-th kRef node. Arguments passed by value are skipped.
  for (int k = 0; k < call.count; ++k) {
    const Node& arg = f.p->nodes[static_cast<std::size_t>(child(f, call, k))];
    if (arg.op != Op::kRef) continue;
    // Takes any substitute from a failed store, so the call's result, already in the caller's out,
    // is not overwritten.
    Value scratch;
    if (!assignTo(f, f.p->nodes[static_cast<std::size_t>(child(f, arg, 0))], args[k], scratch)) return false;
  }
  return true;
}

// Returns false when evaluation failed, and the callers pass that straight up to run(). True means
// that out is usable, though it may be a substitute from the error handler.
bool evalInto(Frame& f, int id, Value& out) {
  const Node& n = f.p->nodes[static_cast<std::size_t>(id)];
  switch (n.op) {
    case Op::kConst: out = f.p->consts[static_cast<std::size_t>(n.a)]; return true;
    case Op::kParam: out = f.locals[n.a]; return true;
    case Op::kCapture: out = f.captured[n.a]; return true;
    case Op::kField:
    case Op::kAliasField: return evalField(f, n, out);
    case Op::kMemVar: {
      const std::string& name = f.p->names[static_cast<std::size_t>(n.a)];
      if (getVariable(name, out)) return true;
      return raise(gen::kNoVariable, 1003, name, out);
    }
    case Op::kCallLib:
    case Op::kCallHost: {
      // The call sees its arguments as one span, so the children's slots must be consecutive,
      // starting at the first child's. They are evaluated into the slots rather than taken by
      // ref(), so a function that alters an argument does not touch a constant or parameter.
      Value* args = n.count ? &f.slots[f.p->nodes[child(f, n, 0)].slot] : nullptr;
      for (int k = 0; k < n.count; ++k)
        if (!evalInto(f, child(f, n, k), args[k])) return false;
      std::span<Value> span(args, n.count);
      // Runs after the arguments have their values and before the call, since a block read from a
      // variable is known only then.
      if (f.p->stored && !storedArguments(span)) return false;
      if (n.op == Op::kCallLib) {
        if (!f.p->libs[static_cast<std::size_t>(n.a)](span, out)) return false;
      } else {
        HostCall call(span);
        f.p->hosts[static_cast<std::size_t>(n.a)](call);
        out = std::move(call.result());
      }
      return !(n.flags & kHasRefArgs) || writeBackRefs(f, n, args);
    }
    case Op::kRef: {
      const Node& var = f.p->nodes[static_cast<std::size_t>(child(f, n, 0))];
      if (var.op == Op::kMemVar) {
        // An unknown variable passed with @ starts as NIL instead of raising an error; the
        // write-back after the call then sets it.
        if (!getVariable(f.p->names[static_cast<std::size_t>(var.a)], out)) out = Value();
        return true;
      }
      return evalInto(f, child(f, n, 0), out);
    }
    case Op::kIif: {
      const Value* c = ref(f, child(f, n, 0));
      if (!c) return false;
      bool cond;
      if (c->isLogical()) {
        cond = c->asLogical();
      } else {
        // The substitute goes to a separate value because it stands in for the condition, not for
        // the result.
        Value sub;
        if (!argError(1066, "conditional", sub, std::span<const Value>(c, 1))) return false;
        // A substitute that is not logical becomes the result of the whole conditional, and
        // neither branch is evaluated.
        if (!sub.isLogical()) {
          out = sub;
          return true;
        }
        cond = sub.asLogical();
      }
      return evalInto(f, child(f, n, cond ? 1 : 2), out);
    }
    case Op::kAnd:
    case Op::kOr: {
      const bool isAnd = n.op == Op::kAnd;
      const Value* a = ref(f, child(f, n, 0));
      if (!a) return false;
      if (!a->isLogical()) return argError(isAnd ? 1078 : 1079, isAnd ? ".AND." : ".OR.", out,
                                           std::span<const Value>(a, 1));
      // One test serves both operators: .F. .AND. x has false != true and gives .F., .T. .OR. x
      // has true != false and gives .T. The right operand is then never evaluated, so its errors
      // and side effects do not occur.
      if (a->asLogical() != isAnd) {  // decided by the left operand
        out = Value::logical(!isAnd);
        return true;
      }
      const Value* b = ref(f, child(f, n, 1));
      if (!b) return false;
      if (!b->isLogical()) return argError(isAnd ? 1078 : 1079, isAnd ? ".AND." : ".OR.", out,
                                           std::span<const Value>(b, 1));
      // Reached only when the left operand could not decide, so the right one is the answer.
      out = Value::logical(b->asLogical());
      return true;
    }
    case Op::kNot:
    case Op::kNeg:
    case Op::kPlus: {
      const Value* a = ref(f, child(f, n, 0));
      return a && unaryOp(n.op, *a, out, n.pos);
    }
    case Op::kList: {
      // Every item but the last is evaluated for its effects alone, though a failure in one still
      // ends the list. The last gives the value, so a list needs at least one item.
      for (int k = 0; k + 1 < n.count; ++k)
        if (!ref(f, child(f, n, k))) return false;
      return evalInto(f, child(f, n, n.count - 1), out);
    }
    case Op::kArray: {
      // Relies on consecutive child slots just as a call does. The items are copied into a new
      // array, so each evaluation makes its own.
      Value* items = n.count ? &f.slots[f.p->nodes[child(f, n, 0)].slot] : nullptr;
      for (int k = 0; k < n.count; ++k)
        if (!evalInto(f, child(f, n, k), items[k])) return false;
      out = Value::array(ValueArray(items, items + n.count));
      return true;
    }
    case Op::kIndex: {
      const Value* a = ref(f, child(f, n, 0));
      if (!a) return false;
      const Value* i = ref(f, child(f, n, 1));
      if (!i) return false;
      if (!a->isArray() || !i->isNumeric()) return argError(1068, "array access", out);
      const std::int64_t k = i->asInteger();
      const auto& elems = *a->asArray();
      if (k < 1 || static_cast<std::size_t>(k) > elems.size()) return raise(gen::kBound, 1132, "array access", out);
      out = elems[static_cast<std::size_t>(k - 1)];
      return true;
    }
    case Op::kAssign: {
      if (!evalInto(f, child(f, n, 1), out)) return false;
      // A copy is needed because assignTo() may write a substitute into out while it still reads
      // v. When the store succeeds out keeps the value, so an assignment can itself be used as an
      // operand.
      const Value v = out;
      return assignTo(f, f.p->nodes[static_cast<std::size_t>(child(f, n, 0))], v, out);
    }
    case Op::kBlock: {
      // Captures are taken by value at this moment, so a later assignment to the outer parameter
      // does not reach the block. A block inside a block picks up the outer one's captures through
      // fromCapture.
      const auto& prog = f.p->blocks[static_cast<std::size_t>(n.a)];
      std::vector<Value> captured;
      captured.reserve(prog->captures.size());
      for (const Capture& c : prog->captures)
        captured.push_back(c.fromCapture ? f.captured[c.index] : f.locals[c.index]);
      out = Value::block(std::make_shared<CompiledBlock>(prog, std::move(captured)));
      return true;
    }
    // What remains are the binary operators: both operands are evaluated, left before right.
    default: {
      const Value* a = ref(f, child(f, n, 0));
      if (!a) return false;
      const Value* b = ref(f, child(f, n, 1));
      if (!b) return false;
      return binaryOp(n.op, *a, *b, out);
    }
  }
}

// Selects the program's area for the evaluation and restores the previous
// selection afterwards.
class AreaContext {
 public:
  explicit AreaContext(const Program& p) : previous_(areas::currentNumber()) {
    // Without an area number, with that area already selected, or with nothing open under the
    // number, the selection stays as it is and the destructor has nothing to undo.
    if (p.areaNumber && p.areaNumber != previous_ && areas::get(p.areaNumber)) {
      areas::select(p.areaNumber);
      switched_ = true;
    }
  }
  ~AreaContext() {
    if (switched_) areas::select(previous_);
  }

 private:
  std::uint16_t previous_;
  bool switched_ = false;
};

}  // namespace

bool run(Program& p, std::span<const Value> args, const Value* captured, Value& out) {
  if (p.root < 0) {
    out = Value();
    return true;
  }
  if (gEvalDepth >= kMaxEvalDepth) return raise(gen::kComplexity, 1100, "EVAL", out);
  // Must be set up before p.busy is tested below, as the test counts this run too: 1 means that
  // the shared frame is free, 2 or more that an outer run of the same program is using it.
  struct DepthGuard {
    Program& p;
    explicit DepthGuard(Program& prog) : p(prog) { ++gEvalDepth; ++p.busy; }
    ~DepthGuard() { --gEvalDepth; --p.busy; }
  } guard(p);
  const StoredRun storedRun(p.stored);
  std::vector<Value> ownFrame;
  Value* base;
  if (p.busy > 1) {  // re-entered: the shared frame is in use
    ownFrame.resize(static_cast<std::size_t>(p.paramCount + p.slotCount));
    base = ownFrame.data();
  } else {
    base = p.frame.data();
  }
  // Missing arguments become NIL and surplus ones are ignored: with three parameters and two
  // arguments, base[2] is NIL. Assigning every parameter also clears what the last run left in the
  // shared frame.
  for (int k = 0; k < p.paramCount; ++k)
    base[k] = static_cast<std::size_t>(k) < args.size() ? args[static_cast<std::size_t>(k)] : Value();
  std::vector<Value> capturedCopy;
  // Each run works on its own copy, so an assignment to a captured parameter is gone at the next
  // call.
  if (!p.captures.empty()) capturedCopy.assign(captured, captured + p.captures.size());
  Frame f{&p, base, base + p.paramCount, capturedCopy.empty() ? nullptr : capturedCopy.data()};
  AreaContext context(p);
  const bool ok = evalInto(f, p.root, out);
  if (!ok) out = Value();
  // The reused frame must not keep blocks or arrays alive: a block value
  // left in its own program's frame would be a reference cycle.
  if (base == p.frame.data()) {
    // Only the shared frame needs this, since ownFrame is destroyed on return. Other values may
    // stay, as parameters and slots are written before they are read.
    for (int k = 0; k < p.paramCount + p.slotCount; ++k)
      if (base[k].isBlock() || base[k].isArray()) base[k] = Value();
  }
  return ok;
}

// Evaluates one node while the program is still being built, with errors silenced. The node must
// not read parameters or captures, because the frame has none.
bool foldNode(Program& p, int node, Value& out) {
  SilentErrors silent;
  std::vector<Value> slots(p.nodes.size());
  // Gives every node its own slot, replacing any numbers set before, so the layout run() uses must
  // be assigned after folding.
  for (std::size_t k = 0; k < p.nodes.size(); ++k) p.nodes[k].slot = static_cast<std::int32_t>(k);
  Frame f{&p, nullptr, slots.data(), nullptr};
  // Call arguments must be consecutive: give them fresh consecutive slots.
  const Node& n = p.nodes[static_cast<std::size_t>(node)];
  if (n.op == Op::kCallLib) {
    std::vector<Value> args;
    // Each child's index is used on consts without a look at its op, so the caller must make sure
    // that all arguments are constants.
    for (int k = 0; k < n.count; ++k) args.push_back(p.consts[static_cast<std::size_t>(p.nodes[child(f, n, k)].a)]);
    return p.libs[static_cast<std::size_t>(n.a)](std::span<Value>(args), out);
  }
  return evalInto(f, node, out);
}

// The captured values are handed over as a bare pointer; run() takes their number from the
// program, so captured_ must hold one value for each capture.
ErrCode CompiledBlock::eval(std::span<const Value> args, Value& out) {
  return run(*program_, args, captured_.empty() ? nullptr : captured_.data(), out) ? kSuccess : kFailure;
}

}  // namespace orb::expr::detail
