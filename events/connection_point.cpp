// The EventConnectionPoint: connects, disconnects and lists an object's
// event sinks. Its only data is the object's SinkList.
#include "events/connection_point.h"

#include "automation/contract.h"
#include "events/enumerator.h"

namespace EventConnectionPoint {

// Its own lookup: the connection point answers IUnknown with itself.
HRESULT QueryInterface(IConnectionPoint* self, REFIID iid, void** out) {
  if (!IsEqualGUID(iid, IID_IConnectionPoint) && !IsEqualGUID(iid, IID_IUnknown)) {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  if (!out) return E_POINTER;
  *out = self;
  self->AddRef();
  return S_OK;
}

HRESULT GetConnectionInterface(IID* out) {
  if (!out) return E_POINTER;
  *out = DIID__IquibVoiceRecEvents;
  return S_OK;
}

HRESULT GetConnectionPointContainer(IConnectionPointContainer* container, IConnectionPointContainer** out) {
  return container->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(out));
}

HRESULT Advise(SinkList& sinks, IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  IID events;
  GetConnectionInterface(&events);
  void* face = nullptr;
  HRESULT hr = sink->QueryInterface(events, &face);
  if (FAILED(hr) || !face) {
    // A success without a pointer breaks the sink's contract: nothing to store.
    *cookie = 0;
    return hr == E_NOINTERFACE || SUCCEEDED(hr) ? CONNECT_E_CANNOTCONNECT : hr;
  }
  auto* events_sink = static_cast<IUnknown*>(face);
  *cookie = sinks.AddSink(events_sink);
  if (*cookie) return S_OK;
  events_sink->Release();
  return CONNECT_E_ADVISELIMIT;
}

HRESULT Unadvise(SinkList& sinks, DWORD cookie) {
  IUnknown* sink = nullptr;
  if (!sinks.RemoveSink(cookie, &sink)) return CONNECT_E_NOCONNECTION;
  sink->Release();  // after it has left the list
  return S_OK;
}

HRESULT EnumConnections(SinkList& list, IEnumConnections** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ConnectionEnumerator* enumerator = nullptr;
  if (FAILED(ConnectionEnumerator::CreateEnumerator(&enumerator))) return E_OUTOFMEMORY;

  // One record per slot; an empty list still gets a (one-record) block, so
  // that no allocator can answer a request of 0 bytes with a failure.
  std::size_t slots = list.capacity > 0 ? static_cast<std::size_t>(list.capacity) : 1;
  auto* records = static_cast<CONNECTDATA*>(ObjectAlloc(slots * sizeof(CONNECTDATA)));
  if (!records) {
    enumerator->Destroy();
    return E_OUTOFMEMORY;
  }
  // A sink's AddRef may advise or unadvise: the walk stays within the slots
  // the records were sized for, and each record is read before the AddRef.
  const LONG walk = list.capacity;
  CONNECTDATA* next = records;
  for (LONG i = 0; i < walk; ++i) {
    IUnknown* sink = list.SinkAt(i);
    if (!sink) continue;
    next->pUnk = sink;
    next->dwCookie = list.CookieAt(i);
    ++next;
    sink->AddRef();
  }
  enumerator->InitData(records, next, nullptr, AdoptMode);
  HRESULT hr = enumerator->QueryInterface(IID_IEnumConnections, reinterpret_cast<void**>(out));
  if (hr != S_OK) enumerator->Destroy();
  return hr;
}

}  // namespace EventConnectionPoint
