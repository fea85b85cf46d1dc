// A connection point container: finds and lists the connection points that
// an object's ConnectionMap locates.
#include "events/container.h"

#include <cstdint>

#include "events/enumerator.h"

namespace ConnectionPointContainer {

namespace {
// A caller through the operation table can pass a null IID for the reference
// parameter. The compiler may assume a reference is never null, so the address
// is hidden from it before the test.
bool Present(const IID* iid) {
  auto address = reinterpret_cast<std::uintptr_t>(iid);
  asm volatile("" : "+r"(address));
  return address != 0;
}

IConnectionPoint* ConnectionPointAt(IConnectionPointContainer* self, LONG entry) {
  return reinterpret_cast<IConnectionPoint*>(reinterpret_cast<char*>(self) + entry);
}
}  // namespace

HRESULT EnumConnectionPoints(IConnectionPointContainer* self, const LONG* map, IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ConnectionPointEnumerator* enumerator = nullptr;
  if (FAILED(ConnectionPointEnumerator::CreateEnumerator(&enumerator))) return E_OUTOFMEMORY;

  IConnectionPoint* points[kMaxConnectionPoints];
  int count = 0;
  for (; count < kMaxConnectionPoints && map[count] != -1; ++count) points[count] = ConnectionPointAt(self, map[count]);

  HRESULT hr = enumerator->InitData(points, points + count, self, CopyMode);
  if (FAILED(hr)) {
    enumerator->Destroy();
    return hr;
  }
  hr = enumerator->QueryInterface(IID_IEnumConnectionPoints, reinterpret_cast<void**>(out));
  if (hr != S_OK) enumerator->Destroy();
  return hr;
}

HRESULT FindConnectionPoint(IConnectionPointContainer* self, const LONG* map, REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!Present(&iid)) return E_POINTER;
  for (int i = 0; map[i] != -1; ++i) {
    IConnectionPoint* point = ConnectionPointAt(self, map[i]);
    IID served;
    if (SUCCEEDED(point->GetConnectionInterface(&served)) && IsEqualGUID(served, iid)) {
      *out = point;
      point->AddRef();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

}  // namespace ConnectionPointContainer
