// Error information: a per-thread record handed to the caller once.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/automation.h"
#include "quibtest/core.h"

namespace {

using quibtest::Allocator;

// Releases the creator's reference after the query, so the returned record holds one reference
// that belongs to the caller. EXPECT is used because ASSERT cannot return from a function with a
// value.
IErrorInfo* Record(const char16_t* description) {
  ICreateErrorInfo* make = nullptr;
  EXPECT_EQ(CreateErrorInfo(&make), S_OK);
  EXPECT_EQ(make->SetDescription(const_cast<LPOLESTR>(description)), S_OK);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(make->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  make->Release();
  return info;
}

// Copies by SysStringLen so that embedded nuls survive, and maps a null description to "(null)".
// The BSTR is freed before returning.
std::u16string Description(IErrorInfo* info) {
  BSTR text = nullptr;
  EXPECT_EQ(info->GetDescription(&text), S_OK);
  std::u16string copy = text ? std::u16string(text, SysStringLen(text)) : u"(null)";
  SysFreeString(text);
  return copy;
}

TEST(ErrorInfo, TheThreadsRecordIsHandedOverOnceAndStaysOnItsThread) {
  // Baseline for the final check that every record and text taken from task memory was freed.
  const std::size_t live = quibtest::LiveAllocations(Allocator::TaskMemory);
  IErrorInfo* info = Record(u"line 3 of the registry script, at 'X'");
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  // SetErrorInfo took its own reference, so after this release the thread's slot is the only
  // holder.
  info->Release();  // the thread holds it now

  std::thread other([] {
    // Preset to a non-null value so the test can see GetErrorInfo write null when it returns
    // S_FALSE.
    IErrorInfo* none = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
    EXPECT_EQ(none, nullptr);
  });
  other.join();

  IErrorInfo* got = nullptr;
  // The record comes with a reference that the caller must release, and the slot is emptied.
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Description(got), u"line 3 of the registry script, at 'X'");
  got->Release();
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE) << "taking the record clears it";

  // A newer record replaces an older one; null clears; nothing leaks.
  SetErrorInfo(0, info = Record(u"old"));
  info->Release();
  // Setting a newer record must release the older one, or the final live count would exceed the
  // baseline.
  SetErrorInfo(0, info = Record(u"new"));
  info->Release();
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  EXPECT_EQ(Description(got), u"new");
  got->Release();
  SetErrorInfo(0, info = Record(u"dropped"));
  info->Release();
  // Passing null empties the slot and releases the record "dropped".
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::TaskMemory), live);
}

TEST(ErrorInfo, FacesAndBadArguments) {
  ICreateErrorInfo* make = nullptr;
  ASSERT_EQ(CreateErrorInfo(&make), S_OK);
  // Any GUID works here; it only has to come back equal.
  const GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(make->SetGUID(guid), S_OK);
  EXPECT_EQ(make->SetSource(const_cast<LPOLESTR>(u"src")), S_OK);
  EXPECT_EQ(make->SetHelpContext(42), S_OK);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(make->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  GUID read{};
  EXPECT_EQ(info->GetGUID(&read), S_OK);
  EXPECT_TRUE(read == guid);
  BSTR text = nullptr;
  EXPECT_EQ(info->GetSource(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"src");
  SysFreeString(text);
  EXPECT_EQ(info->GetHelpFile(&text), S_OK);
  // A help file that was never set reads back as a null BSTR with S_OK.
  EXPECT_EQ(text, nullptr) << "never set";
  DWORD context = 0;
  EXPECT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 42u);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(make->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // Both interfaces come from one object, so their pointers compare equal.
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(info)) << "one identity";
  unknown->Release();
  // Preset so that E_NOINTERFACE can be seen to null the out pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(info->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(info->GetDescription(nullptr), E_INVALIDARG);
  // A non-zero first argument is refused.
  EXPECT_EQ(SetErrorInfo(1, info), E_INVALIDARG);
  info->Release();
  make->Release();
  EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, NoMemoryForTheRecordOrItsText) {
  ICreateErrorInfo* make = nullptr;
  // Failing the first task-memory request makes creation fail and leaves make null, so the record
  // itself is taken from task memory.
  quibtest::FailAllocation(Allocator::TaskMemory, 1);
  EXPECT_EQ(CreateErrorInfo(&make), E_OUTOFMEMORY);
  EXPECT_EQ(make, nullptr);
  ASSERT_EQ(CreateErrorInfo(&make), S_OK);
  EXPECT_EQ(make->SetDescription(const_cast<LPOLESTR>(u"kept")), S_OK);
  // The allocation for "lost" is refused, and the previous text "kept" must remain.
  quibtest::FailAllocation(Allocator::TaskMemory, 1);
  EXPECT_EQ(make->SetDescription(const_cast<LPOLESTR>(u"lost")), E_OUTOFMEMORY);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(make->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  EXPECT_EQ(Description(info), u"kept") << "a failed set keeps the text it had";
  info->Release();
  make->Release();
}

}  // namespace
