// The EventConnectionPoint: an object's IConnectionPoint face for
// _IquibVoiceRecEvents. Its only data is the object's SinkList; each operation
// takes the face it serves or the list it works on.
#pragma once

#include "events/sink_list.h"
#include "platform/objectmodel.h"

namespace EventConnectionPoint {
HRESULT QueryInterface(IConnectionPoint* self, REFIID iid, void** out);
HRESULT GetConnectionInterface(IID* out);
// The object's container face, asked for again through the object's QueryInterface.
HRESULT GetConnectionPointContainer(IConnectionPointContainer* container, IConnectionPointContainer** out);
HRESULT Advise(SinkList& sinks, IUnknown* sink, DWORD* cookie);
HRESULT Unadvise(SinkList& sinks, DWORD cookie);
HRESULT EnumConnections(SinkList& sinks, IEnumConnections** out);
}  // namespace EventConnectionPoint
