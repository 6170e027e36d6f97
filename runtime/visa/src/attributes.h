// viGetAttribute / viSetAttribute over the one attribute table.
#pragma once

#include "objects.h"

namespace visa::attributes {

ViStatus get(Object& o, ViAttr id, void* value);
ViStatus set(Object& o, ViAttr id, ViAttrState value);

}  // namespace visa::attributes
