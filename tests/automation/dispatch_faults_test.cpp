// Late-bound calls when the type library cannot be loaded (refused, or its
// file cannot be read): each call fails cleanly with the load's failure,
// nothing is left alive, and calls work once the library loads again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "automation/contract.h"
#include "nothing_left_alive.h"
#include "platform/automation.h"
#include "quib_test_support.h"
#include "quibtest/faults.h"
#include "quibtest/oleaut.h"
#include "quibtest/registry.h"

using quibtest::Ref;
using quibtest::Service;

namespace {

class DispatchFaults : public quibtest::NothingLeftAlive {
 protected:
  void SetUp() override {
    quibtest::UseRegistry(":memory:");
    library_ = std::make_unique<quibtest::LoadedLibrary>();
    ASSERT_NE(library_->getClassObject, nullptr);
    WatchModuleLocks(*library_);
    ASSERT_EQ(library_->CreateInstance(CLSID_quibVoiceRec, IID_IDispatch, dispatch_.put_void()), S_OK);
    Ref<ITypeLib> lib;
    std::u16string path = quibtest::Wide(QUIB_LIBRARY_PATH);
    ASSERT_EQ(LoadTypeLib(path.c_str(), lib.put()), S_OK);
    ASSERT_EQ(RegisterTypeLib(lib.get(), path.c_str(), u"/"), S_OK);
  }
  void TearDown() override {
    dispatch_.reset();
    NothingLeftAlive::TearDown();
    library_.reset();  // unloading releases the type information
    quibtest::ResetRegistry();
  }

  HRESULT IdOf(const char16_t* name, DISPID* id) {
    std::u16string copy = name;
    LPOLESTR names[] = {copy.data()};
    return dispatch_->GetIDsOfNames(IID_NULL, names, 1, 0, id);
  }

  std::unique_ptr<quibtest::LoadedLibrary> library_;
  Ref<IDispatch> dispatch_;
};

TEST_F(DispatchFaults, CallsFailCleanlyWhileTheTypeLibraryCannotLoad) {
  struct Case {
    Service refused;
    HRESULT failure;
  };
  for (const Case& c : {Case{Service::LoadTypeLibrary, TYPE_E_CANTLOADLIBRARY}, Case{Service::ReadFile, TYPE_E_IOERROR}}) {
    SCOPED_TRACE(quibtest::ServiceName(c.refused));
    long libraries = quibtest::LiveTypeLibraries();
    {
      quibtest::ScopedFault fault(c.refused, 1, true);
      DISPID id = 12345;
      EXPECT_EQ(IdOf(u"Play", &id), c.failure);
      EXPECT_EQ(id, 12345) << "left as it was";
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      VARIANT result;
      VariantInit(&result);
      EXPECT_EQ(dispatch_->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), c.failure);
      EXPECT_EQ(result.vt, VT_EMPTY);
      Ref<ITypeInfo> info;
      EXPECT_EQ(dispatch_->GetTypeInfo(0, 0, info.put()), c.failure);
      EXPECT_EQ(info.get(), nullptr);
      EXPECT_EQ(quibtest::LiveTypeLibraries(), libraries);
    }
    if (c.refused == Service::ReadFile) {
      // Once it loads, later calls are served from the loaded information.
      DISPID id = 0;
      EXPECT_EQ(IdOf(u"Play", &id), S_OK);
      EXPECT_EQ(id, 4);
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      EXPECT_EQ(dispatch_->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
    }
  }
}

}  // namespace
