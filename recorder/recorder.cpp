// The recorder object's faces, its plain and aggregated forms, construction
// and teardown.
//
// Each face is a class without data, placed into its FaceSlot; the object is
// found from a face by the face's fixed distance from the object's start. The
// faces come in two forms that differ only in their IUnknown methods: the
// object's own (plain) and the delegating ones (inside an outer object).
#include "recorder/recorder.h"

#include <cstddef>
#include <new>

#include "automation/dispatch.h"
#include "events/connection_point.h"
#include "events/container.h"
#include "module/module_state.h"
#include "module/object_teardown.h"
#include "platform/heaps.h"
#include "recorder/control_hook.h"
#include "recorder/recorder_members.h"

// Maps each interface the recorder answers to the face that serves it. IquibVoiceRec and IDispatch
// both resolve to the dual face, and the null row ends the table. InterfaceTableQuery walks it for
// both forms: the plain QueryInterface, and the aggregated one's fallback.
const InterfaceTableRow kRecorderInterfaceTable[] = {
    {&IID_IquibVoiceRec, offsetof(Recorder, dual), kInterfaceTableOffset},
    {&IID_IDispatch, offsetof(Recorder, dual), kInterfaceTableOffset},
    {&IID_IConnectionPointContainer, offsetof(Recorder, container), kInterfaceTableOffset},
    {nullptr, 0, kInterfaceTableEnd},
};

namespace {

// The distance from the container face to each connection point face, then -1.
// Constant data: every use sees the same values, and no thread writes them.
constexpr LONG kConnectionMap[] = {
    static_cast<LONG>(offsetof(Recorder, connectionPoint)) - static_cast<LONG>(offsetof(Recorder, container)),
    -1,
};
// Counts the map's entries minus the -1 end marker. With one connection point the array holds 2
// LONGs, so 2 - 1 = 1.
constexpr int kConnectionPoints = sizeof kConnectionMap / sizeof kConnectionMap[0] - 1;
static_assert(kConnectionPoints <= ConnectionPointContainer::kMaxConnectionPoints);

}  // namespace

// The face methods pass null because they want only the map; callers that need the count supply a
// pointer.
const LONG* GetConnectionMap(int* count) {
  if (count) *count = kConnectionPoints;
  return kConnectionMap;
}

namespace {

// An AggregatedRecorder: its own (non-delegating) IUnknown, its own count,
// and the contained recorder whose count word holds the outer object.
struct AggregatedRecorder {
  // Storage for the non-delegating IUnknown face. It is built with placement new in
  // CreateAggregated.
  FaceSlot own;
  // Lifetime count of the aggregated object. The contained recorder's own count is not used in
  // this form; its delegating faces count on the outer object.
  LONG refCount;
  Recorder contained;

  // std::launder is needed because the face object lives in raw FaceSlot storage, created by
  // placement new.
  IUnknown* Own() { return std::launder(reinterpret_cast<IUnknown*>(&own)); }
  static AggregatedRecorder* FromOwn(IUnknown* face) {
    return reinterpret_cast<AggregatedRecorder*>(reinterpret_cast<char*>(face) - offsetof(AggregatedRecorder, own));
  }
};

// The cleanup lambda pairs the g_moduleState.Lock taken in CreatePlain with an Unlock, then frees
// the recorder's control, hook and sinks.
void DestroyPlain(Recorder* r) {
  DestroyCountedObject(r, r->refCount, [r] {
    g_moduleState.Unlock();
    RecorderReleaseResources(r);
  });
}

// Same as DestroyPlain, but the count checked is the aggregate's own and the resources are those
// of the contained recorder.
void DestroyAggregated(AggregatedRecorder* a) {
  DestroyCountedObject(a, a->refCount, [a] {
    g_moduleState.Unlock();
    RecorderReleaseResources(&a->contained);
  });
}

// IUnknown of a plain recorder: the table and the object's own count.
struct PlainUnknown {
  static HRESULT QueryInterface(Recorder* r, REFIID iid, void** out) {
    return InterfaceTableQuery(r, kRecorderInterfaceTable, iid, out);
  }
  static ULONG AddRef(Recorder* r) { return ++r->refCount; }
  // Reaching zero destroys the object; nothing of the recorder may be touched after this.
  static ULONG Release(Recorder* r) {
    ULONG count = --r->refCount;
    if (count == 0) DestroyPlain(r);
    return count;
  }
};

// IUnknown of a contained recorder: everything goes to the outer object; the
// recorder's table answers what the outer object refuses.
struct DelegatingUnknown {
  // The outer object is asked first. The recorder's own table is consulted only when that fails
  // and the outer pointer is not this recorder's dual face.
  static HRESULT QueryInterface(Recorder* r, REFIID iid, void** out) {
    HRESULT hr = r->outer->QueryInterface(iid, out);
    if (FAILED(hr) && static_cast<IUnknown*>(r->Dual()) != r->outer)
      hr = InterfaceTableQuery(r, kRecorderInterfaceTable, iid, out);
    return hr;
  }
  // A contained recorder's faces keep the outer object alive, not the recorder; the recorder's
  // lifetime follows the outer's count on the own face.
  static ULONG AddRef(Recorder* r) { return r->outer->AddRef(); }
  static ULONG Release(Recorder* r) { return r->outer->Release(); }
};

template <class Unknown>
class ContainerFace final : public IConnectionPointContainer {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override { return Unknown::QueryInterface(Self(), iid, out); }
  ULONG AddRef() override { return Unknown::AddRef(Self()); }
  ULONG Release() override { return Unknown::Release(Self()); }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
    // Both face methods work from the same constant connection map, so every caller sees the one
    // connection point.
    return ConnectionPointContainer::EnumConnectionPoints(this, GetConnectionMap(nullptr), out);
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    return ConnectionPointContainer::FindConnectionPoint(this, GetConnectionMap(nullptr), iid, out);
  }

 private:
  Recorder* Self() { return Recorder::FromContainer(this); }
};

template <class Unknown>
class DualFace final : public IquibVoiceRec {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override { return Unknown::QueryInterface(Self(), iid, out); }
  ULONG AddRef() override { return Unknown::AddRef(Self()); }
  ULONG Release() override { return Unknown::Release(Self()); }

  HRESULT GetTypeInfoCount(UINT* count) override { return RecorderDispatch::GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** out) override {
    return RecorderDispatch::GetTypeInfo(index, locale, out);
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
    return RecorderDispatch::GetIDsOfNames(names, count, locale, ids);
  }
  HRESULT Invoke(DISPID member, REFIID, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override {
    // The face itself is passed, so RecorderDispatch can call back into these methods through the
    // same form, plain or delegating.
    return RecorderDispatch::Invoke(this, member, locale, flags, params, result, exception, argError);
  }

  HRESULT Init(BSTR filename, LONG hwnd, LONG style) override {
    return RecorderMembers::Init(Self(), filename, hwnd, style);
  }
  HRESULT get_HWnd(LONG* value) override { return RecorderMembers::GetHWnd(Self(), value); }
  HRESULT Record(BSTR filename) override { return RecorderMembers::Record(Self(), filename); }
  HRESULT Play() override { return RecorderMembers::Play(Self()); }
  HRESULT Stop() override { return RecorderMembers::Stop(Self()); }
  HRESULT Save() override { return RecorderMembers::Save(Self()); }
  HRESULT Discard() override { return RecorderMembers::Discard(Self()); }
  HRESULT Show() override { return RecorderMembers::Show(Self()); }
  HRESULT Hide() override { return RecorderMembers::Hide(Self()); }
  HRESULT PlayFile(BSTR filename) override { return RecorderMembers::PlayFile(Self(), filename); }
  HRESULT get_Active(LONG* value) override { return RecorderMembers::GetActive(Self(), value); }

 private:
  Recorder* Self() { return Recorder::FromDual(this); }
};

// The connection point's QueryInterface is its own in both forms.
template <class Unknown>
class ConnectionPointFace final : public IConnectionPoint {
 public:
  // The connection point answers its own interfaces. Its AddRef and Release still reach the
  // object's count, or the outer object's in the aggregated form.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return EventConnectionPoint::QueryInterface(this, iid, out);
  }
  ULONG AddRef() override { return Unknown::AddRef(Self()); }
  ULONG Release() override { return Unknown::Release(Self()); }
  HRESULT GetConnectionInterface(IID* out) override { return EventConnectionPoint::GetConnectionInterface(out); }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override {
    // Hands back the container face of the same form, so a plain point yields a plain container.
    return EventConnectionPoint::GetConnectionPointContainer(Self()->Container(), out);
  }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    return EventConnectionPoint::Advise(Self()->sinks, sink, cookie);
  }
  HRESULT Unadvise(DWORD cookie) override { return EventConnectionPoint::Unadvise(Self()->sinks, cookie); }
  HRESULT EnumConnections(IEnumConnections** out) override {
    return EventConnectionPoint::EnumConnections(Self()->sinks, out);
  }

 private:
  Recorder* Self() { return Recorder::FromConnectionPoint(this); }
};

// Each face holds only its vtable pointer, so it fits a FaceSlot exactly. The delegating forms add
// no data either, so one slot layout serves both forms.
static_assert(sizeof(ContainerFace<PlainUnknown>) == sizeof(FaceSlot));
static_assert(sizeof(DualFace<PlainUnknown>) == sizeof(FaceSlot));
static_assert(sizeof(ConnectionPointFace<PlainUnknown>) == sizeof(FaceSlot));

class OwnUnknownFace final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    AggregatedRecorder* a = AggregatedRecorder::FromOwn(this);
    // A request for IUnknown must return this non-delegating face, which is how the outer object
    // controls the inner lifetime. Every other interface comes from the contained recorder's table
    // as a delegating face.
    if (IsEqualGUID(iid, IID_IUnknown)) {
      if (!out) return E_POINTER;
      *out = this;
      AddRef();
      return S_OK;
    }
    return InterfaceTableQuery(&a->contained, kRecorderInterfaceTable, iid, out);
  }
  ULONG AddRef() override { return static_cast<ULONG>(++AggregatedRecorder::FromOwn(this)->refCount); }
  ULONG Release() override {
    AggregatedRecorder* a = AggregatedRecorder::FromOwn(this);
    LONG count = --a->refCount;
    if (count == 0) DestroyAggregated(a);
    return static_cast<ULONG>(count);
  }
};

// Step 1 of construction: the faces in the given form, an empty SinkList, no control.
template <class Unknown>
void ConstructFields(Recorder* r) {
  // The faces are built in storage from ObjectAlloc, which constructed nothing. refCount and, for
  // the aggregated form, outer are left to the callers.
  new (&r->container) ContainerFace<Unknown>;
  new (&r->dual) DualFace<Unknown>;
  new (&r->connectionPoint) ConnectionPointFace<Unknown>;
  // An empty SinkList: no slots yet, capacity 0.
  r->sinks.slots = nullptr;
  r->sinks.capacity = 0;
  r->controlWindow = 0;
  r->hooked = FALSE;
  r->hook = {0, 0, nullptr};
}

HRESULT CreatePlain(REFIID iid, void** out) {
  void* memory = ObjectAlloc(sizeof(Recorder));
  if (!memory) return E_OUTOFMEMORY;
  auto* r = static_cast<Recorder*>(memory);
  ConstructFields<PlainUnknown>(r);
  // Starting at 0, the successful query below takes the first reference, leaving the count at 1
  // for the caller.
  r->refCount = 0;
  // Counts the object in the module state; DestroyPlain's cleanup undoes this.
  g_moduleState.Lock();
  HRESULT hr = InterfaceTableQuery(r, kRecorderInterfaceTable, iid, out);
  // Any result other than S_OK, including S_FALSE, destroys the new object, so the caller never
  // holds a half-made recorder.
  if (hr != S_OK) DestroyPlain(r);
  return hr;
}

HRESULT CreateAggregated(IUnknown* outer, REFIID iid, void** out) {
  void* memory = ObjectAlloc(sizeof(AggregatedRecorder));
  if (!memory) return E_OUTOFMEMORY;
  auto* a = static_cast<AggregatedRecorder*>(memory);
  // The own face and its count are set up before the contained recorder, since the first query
  // below goes through the own face.
  new (&a->own) OwnUnknownFace;
  a->refCount = 0;
  ConstructFields<DelegatingUnknown>(&a->contained);
  // Set only in this form; PlainUnknown never reads outer.
  a->contained.outer = outer;
  g_moduleState.Lock();
  // The first query goes through the non-delegating face. For IID_IUnknown this gives the own face
  // with its count at 1.
  HRESULT hr = a->Own()->QueryInterface(iid, out);
  if (hr != S_OK) DestroyAggregated(a);
  return hr;
}

}  // namespace

// The three accessors give each slot's face as its interface type, whichever form was placed
// there.
IConnectionPointContainer* Recorder::Container() {
  return std::launder(reinterpret_cast<IConnectionPointContainer*>(&container));
}
IquibVoiceRec* Recorder::Dual() { return std::launder(reinterpret_cast<IquibVoiceRec*>(&dual)); }
IConnectionPoint* Recorder::ConnectionPoint() {
  return std::launder(reinterpret_cast<IConnectionPoint*>(&connectionPoint));
}

// Each From function subtracts the slot's fixed offset within Recorder. This holds for a contained
// recorder too, since the offsets are measured from the Recorder, not from the AggregatedRecorder.
Recorder* Recorder::FromContainer(IConnectionPointContainer* face) {
  return reinterpret_cast<Recorder*>(reinterpret_cast<char*>(face) - offsetof(Recorder, container));
}
Recorder* Recorder::FromDual(IquibVoiceRec* face) {
  return reinterpret_cast<Recorder*>(reinterpret_cast<char*>(face) - offsetof(Recorder, dual));
}
Recorder* Recorder::FromConnectionPoint(IConnectionPoint* face) {
  return reinterpret_cast<Recorder*>(reinterpret_cast<char*>(face) - offsetof(Recorder, connectionPoint));
}

// These route through the container face, so they count and query by whatever form the object was
// built in: its own count, or the outer object's.
HRESULT Recorder::QueryInterface(REFIID iid, void** out) { return Container()->QueryInterface(iid, out); }
ULONG Recorder::AddRef() { return Container()->AddRef(); }
ULONG Recorder::Release() { return Container()->Release(); }

HRESULT CreateRecorderInstance(IUnknown* outer, REFIID iid, void** out) {
  // A non-null outer selects the aggregated layout, with its extra IUnknown face and count.
  return outer ? CreateAggregated(outer, iid, out) : CreatePlain(iid, out);
}

void RecorderReleaseResources(Recorder* r) {
  // A live control is discarded first, while the hook and sinks are still in place. The hook is
  // then restored, and only after that are the sinks released.
  if (r->controlWindow) RecorderMembers::Discard(r);
  if (r->hooked) ControlHook::Remove(r);
  r->sinks.ReleaseAllSinks();
}
