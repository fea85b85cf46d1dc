// An object's IConnectionPointContainer face: its operations take the face
// they serve and the object's ConnectionMap (the distances from the container
// face to each connection point face, ended by -1).
#pragma once

#include "platform/objectmodel.h"

namespace ConnectionPointContainer {
// The most connection points a map may list.
constexpr int kMaxConnectionPoints = 4;

HRESULT EnumConnectionPoints(IConnectionPointContainer* self, const LONG* map, IEnumConnectionPoints** out);
// A missing IID (a null reference from a caller through the table) is
// refused with E_POINTER, like a missing out pointer.
HRESULT FindConnectionPoint(IConnectionPointContainer* self, const LONG* map, REFIID iid, IConnectionPoint** out);
}  // namespace ConnectionPointContainer
