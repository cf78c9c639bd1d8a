// One rule for duplicate keys, shared by the reader and the value tree.
#pragma once

#include "modules/json/json.h"

namespace json::detail {

// Replaces an object's members by the same members with each key once, at its first place, holding the
// value given last.
void MergeDuplicateKeys(Value::Object& members);

}  // namespace json::detail
