// Field reads for the evaluator. Character fields come straight from the
// record buffer when the DBF layer says it holds the current record and
// nothing (a pending relation, a read trigger) must run first; everything
// else goes through the area's getValue, with the item prepared typed and
// sized for the field as the driver expects it.
#include "host/core/error.h"
#include "host/expr/engine.h"
#include "host/rdd/workarea.h"

namespace orb::expr::detail {

bool readField(WorkArea* w, std::uint16_t field, Value& out) {
  const FieldInfo& fi = w->fields[field];
  if (fi.type == kFieldCharacter && w->bufferValid && !w->pendingRelation && !w->triggersActive &&
      field < w->fieldOffsets.size() &&
      static_cast<std::size_t>(w->fieldOffsets[field]) + fi.width <= w->recordBuffer.size()) {
    const char* p = reinterpret_cast<const char*>(w->recordBuffer.data()) + w->fieldOffsets[field];
    beginString(out).assign(p, fi.width);
    return true;
  }
  switch (fi.type) {
    case kFieldCharacter: beginString(out).assign(fi.width, ' '); break;
    case kFieldMemo:
      beginString(out);
      out.setMemoFlag(true);
      break;
    case kFieldDate: out = Value::date(0); break;
    case kFieldLogical: out = Value::logical(false); break;
    default:
      if (fi.decimals > 0 || fi.subType == 'F') out = Value::number(0.0, fi.width, fi.decimals);
      else out = Value::integer(0, fi.width);
      break;
  }
  if (!w->methods || !w->methods->getValue) return raise(gen::kUnsupported, 1005, fi.name, out);
  if (w->methods->getValue(w, field, &out) != 0) {
    out = Value();
    return false;
  }
  return true;
}

}  // namespace orb::expr::detail
