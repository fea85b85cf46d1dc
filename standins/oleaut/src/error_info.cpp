// Error information: a record of what failed (source, description, help),
// made through ICreateErrorInfo, read through IErrorInfo, one per thread.
#include <atomic>
#include <new>

#include "platform/automation.h"
#include "platform/heaps.h"
#include "quibtest/faults.h"

namespace {

// Stores a copy of text in *field; E_OUTOFMEMORY leaves the field as it was.
HRESULT Replace(BSTR* field, const OLECHAR* text) {
  BSTR copy = SysAllocString(text);  // null for null
  // A null text clears the field. Only a failed copy of a non-null text is an error, and it
  // happens before the old string is freed.
  if (text && !copy) return E_OUTOFMEMORY;
  SysFreeString(*field);
  *field = copy;
  return S_OK;
}

// The caller receives its own copy to free. A null field gives a null copy and S_OK.
HRESULT Hand(BSTR field, BSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = SysAllocString(field);
  return field && !*out ? E_OUTOFMEMORY : S_OK;
}

// A single object serves both interfaces. Its block comes from CoTaskMemAlloc and is built with
// placement new, and it starts with one reference, owned by whoever called Make.
class ErrorRecord final : public IErrorInfo, public ICreateErrorInfo {
 public:
  static HRESULT Make(ICreateErrorInfo** out) {
    void* block = CoTaskMemAlloc(sizeof(ErrorRecord));
    if (!block) return E_OUTOFMEMORY;
    *out = new (block) ErrorRecord;
    return S_OK;
  }

  ErrorRecord(const ErrorRecord&) = delete;
  ErrorRecord& operator=(const ErrorRecord&) = delete;

  // IUnknown, shared by both faces.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // IUnknown is answered with the IErrorInfo face, so queries through either face give the same
    // identity pointer.
    if (iid == IID_IUnknown || iid == IID_IErrorInfo) {
      *out = static_cast<IErrorInfo*>(this);
    } else if (iid == IID_ICreateErrorInfo) {
      *out = static_cast<ICreateErrorInfo*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  // The count is read into left before destruction, so no member is touched afterwards. The
  // destructor runs explicitly and the block goes back to CoTaskMemFree, matching how Make built
  // it.
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      this->~ErrorRecord();
      CoTaskMemFree(this);
    }
    return left;
  }

  // IErrorInfo
  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) override { return Hand(source_, out); }
  HRESULT GetDescription(BSTR* out) override { return Hand(description_, out); }
  HRESULT GetHelpFile(BSTR* out) override { return Hand(helpFile_, out); }
  HRESULT GetHelpContext(DWORD* out) override {
    if (!out) return E_INVALIDARG;
    *out = helpContext_;
    return S_OK;
  }

  // ICreateErrorInfo
  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR text) override { return Replace(&source_, text); }
  HRESULT SetDescription(LPOLESTR text) override { return Replace(&description_, text); }
  HRESULT SetHelpFile(LPOLESTR text) override { return Replace(&helpFile_, text); }
  HRESULT SetHelpContext(DWORD context) override {
    helpContext_ = context;
    return S_OK;
  }

 private:
  // The private constructor and destructor force creation through Make and destruction through
  // Release.
  ErrorRecord() = default;
  ~ErrorRecord() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(helpFile_);
  }

  // The count is atomic, so AddRef and Release may come from different threads.
  std::atomic<ULONG> references_{1};
  GUID guid_{};
  BSTR source_ = nullptr;
  BSTR description_ = nullptr;
  BSTR helpFile_ = nullptr;
  DWORD helpContext_ = 0;
};

// The thread's record; released when the thread ends.
struct ThreadRecord {
  IErrorInfo* info = nullptr;
  ThreadRecord() = default;
  ThreadRecord(const ThreadRecord&) = delete;
  ThreadRecord& operator=(const ThreadRecord&) = delete;
  ~ThreadRecord() {
    if (info) info->Release();
  }
};
// Each thread has its own slot, and the reference it holds is released when the thread exits.
thread_local ThreadRecord t_record;

// Leak checks in tests take the record as a caller would.
void ForgetRecord() { SetErrorInfo(0, nullptr); }
const quibtest::ThreadStateForgettable kForgettable(&ForgetRecord);

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  // out is nulled first, so it is null if the allocation fails.
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  return ErrorRecord::Make(out);
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  // The new record is added before the old one is released, so setting the current record again
  // does not free it.
  if (info) info->AddRef();
  IErrorInfo* old = t_record.info;
  t_record.info = info;
  if (old) old->Release();
  return S_OK;
}

// Hands over the thread's record and its reference and empties the slot, so a second call returns
// S_FALSE. out is nulled even when reserved is rejected.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *out = t_record.info;
  t_record.info = nullptr;
  return *out ? S_OK : S_FALSE;
}
