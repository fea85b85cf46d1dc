// The library's objects from several threads at once, as clients use them:
// creating recorders through one class object, LockServer, the first load of
// the type information, enumerators cloned and released across threads, and
// the term callbacks that run at unload. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "automation/contract.h"
#include "platform/automation.h"
#include "platform/objectmodel.h"
#include "quib_test_support.h"
#include "quibtest/core.h"

namespace {

// Number of threads every test here starts.
constexpr int kThreads = 8;

// Runs body(t) on kThreads threads that start together.
void OnThreads(const std::function<void(int)>& body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread checks in and spins until all have arrived, so the bodies start together and
      // overlap as much as possible.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      body(t);
    });
  for (std::thread& thread : threads) thread.join();
}

IClassFactory* FactoryOf(const quibtest::LoadedLibrary& library) {
  IClassFactory* factory = nullptr;
  // Goes through the loaded library's own class-object export; the returned reference is the
  // caller's to release.
  EXPECT_EQ(library.getClassObject(CLSID_quibVoiceRec, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  return factory;
}

TEST(ObjectsConcurrency, RecordersCreatedFromSeveralThreadsThroughOneClassObject) {
  quibtest::LoadedLibrary library;
  ASSERT_NE(library.module, nullptr);
  IClassFactory* factory = FactoryOf(library);
  ASSERT_NE(factory, nullptr);
  std::atomic<int> failures{0};
  OnThreads([&](int) {
    for (int i = 0; i < 50; ++i) {
      IquibVoiceRec* recorder = nullptr;
      if (factory->CreateInstance(nullptr, IID_IquibVoiceRec, reinterpret_cast<void**>(&recorder)) != S_OK) {
        ++failures;
        continue;
      }
      LONG active = -1;
      recorder->get_Active(&active);
      // Every new recorder is expected to report Active as 0.
      if (active != 0) ++failures;
      recorder->Release();
    }
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(library.canUnloadNow(), S_FALSE) << "the class object is still held";
  factory->Release();
  // All 400 recorders must be gone once the factory is released.
  EXPECT_EQ(library.canUnloadNow(), S_OK) << "every recorder went";
}

TEST(ObjectsConcurrency, LockServerFromSeveralThreads) {
  quibtest::LoadedLibrary library;
  ASSERT_NE(library.module, nullptr);
  IClassFactory* factory = FactoryOf(library);
  ASSERT_NE(factory, nullptr);
  OnThreads([&](int) {
    for (int i = 0; i < 500; ++i) {
      factory->LockServer(TRUE);
      factory->LockServer(FALSE);
    }
    // Leaves eight locks in total, which keep the module loaded after the factory is released.
    factory->LockServer(TRUE);  // one lock each stays
  });
  factory->Release();
  EXPECT_EQ(library.canUnloadNow(), S_FALSE);
  OnThreads([&](int) {
    IClassFactory* mine = FactoryOf(library);
    // One unlock per thread balances the eight locks left by the first round.
    mine->LockServer(FALSE);
    mine->Release();
  });
  EXPECT_EQ(library.canUnloadNow(), S_OK) << "the locks and unlocks balance";
}

TEST(ObjectsConcurrency, TheFirstLoadOfTheTypeInformationFromSeveralThreads) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Each round uses a fresh load, so all eight threads race on the first load of the type
    // information.
    quibtest::LoadedLibrary library;  // a fresh load: the type information is not loaded yet
    ASSERT_NE(library.module, nullptr);
    auto registerServer = library.Proc<HRESULT()>(u"DllRegisterServer");
    ASSERT_EQ(registerServer(), S_OK);
    IClassFactory* factory = FactoryOf(library);
    ASSERT_NE(factory, nullptr);
    std::vector<DISPID> ids(kThreads, 0);
    std::vector<ITypeInfo*> infos(kThreads, nullptr);
    OnThreads([&](int t) {
      IDispatch* dispatch = nullptr;
      // A failed creation leaves this thread's ID at 0 and its type information null, and the
      // checks below catch both.
      if (factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)) != S_OK) return;
      LPOLESTR name = const_cast<LPOLESTR>(u"Record");
      dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &ids[t]);
      dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &infos[t]);
      dispatch->Release();
    });
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(ids[t], 3) << "thread " << t;
      ASSERT_NE(infos[t], nullptr) << "thread " << t;
      // Every thread must receive the same ITypeInfo pointer.
      EXPECT_EQ(infos[t], infos[0]) << "one type information for every thread";
    }
    // Releases the reference each thread's GetTypeInfo returned.
    for (ITypeInfo* info : infos) info->Release();
    factory->Release();
    EXPECT_EQ(library.canUnloadNow(), S_OK);
  }
}

TEST(ObjectsConcurrency, EnumeratorsClonedAndReleasedAcrossThreads) {
  quibtest::LoadedLibrary library;
  ASSERT_NE(library.module, nullptr);
  IClassFactory* factory = FactoryOf(library);
  ASSERT_NE(factory, nullptr);
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
            S_OK);
  IEnumConnectionPoints* shared = nullptr;
  ASSERT_EQ(container->EnumConnectionPoints(&shared), S_OK);
  container->Release();  // the enumerator keeps the recorder
  std::atomic<int> failures{0};
  OnThreads([&](int) {
    for (int i = 0; i < 100; ++i) {
      IEnumConnectionPoints* clone = nullptr;
      // Clones of the shared enumerator are made at once on every thread.
      if (shared->Clone(&clone) != S_OK) {
        ++failures;
        continue;
      }
      IEnumConnectionPoints* again = nullptr;
      // The second clone's extra AddRef and Release balance, and its final Release drops the
      // creation reference.
      if (clone->Clone(&again) == S_OK) {
        again->AddRef();
        again->Release();
        again->Release();
      } else {
        ++failures;
      }
      clone->Release();
    }
  });
  EXPECT_EQ(failures.load(), 0);
  // Clones handed to other threads and released there, the last one here.
  std::vector<IEnumConnectionPoints*> clones(kThreads, nullptr);
  // The clones are made on this thread, then each is released on a different thread.
  for (auto& clone : clones) ASSERT_EQ(shared->Clone(&clone), S_OK);
  OnThreads([&](int t) { clones[t]->Release(); });
  // Zero means this was the last reference, so the enumerator is destroyed and lets go of the
  // recorder.
  EXPECT_EQ(shared->Release(), 0u);
  factory->Release();
  EXPECT_EQ(library.canUnloadNow(), S_OK) << "the enumerators and the recorder went";
}

}  // namespace
