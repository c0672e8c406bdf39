// Field reads for the evaluator. Character fields come straight from the
// record buffer when its field view has them; everything else goes through
// the area's getValue, with the item prepared typed and sized for the field
// as the driver expects it.
#include "host/core/error.h"
#include "host/expr/engine.h"
#include "host/rdd/field_view.h"
#include "host/rdd/workarea.h"

namespace orb::expr::detail {

bool readField(WorkArea* w, std::uint16_t field, Value& out) {
  const FieldInfo& fi = w->fields[field];
  if (fi.type == kFieldCharacter) {
    if (const char* p = fieldView(w, field, fi.width)) {
      beginString(out).assign(p, fi.width);
      return true;
    }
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
      if (fi.decimals > 0 || fi.subType == 'F') out.setNumber(0.0, fi.width, fi.decimals);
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
