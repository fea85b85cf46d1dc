// A script loop of 100,000 `rec.Active` reads (a Proxy trap, the id cache,
// Invoke through the recorder's type information, the result's conversion)
// against the same loop calling a native function of the same engine that
// returns the same value. Each iteration is one script run; only its loop is
// timed (the script marks the start and the end), and items are reads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "duktape.h"
#include "quib_test_support.h"
#include "script_host.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kReads = 100000;

Clock::time_point g_marks[2];
int g_marked = 0;

duk_ret_t Mark(duk_context*) {
  g_marks[g_marked++ % 2] = Clock::now();
  return 0;
}

duk_ret_t NativeActive(duk_context* ctx) {
  duk_push_int(ctx, 0);  // what rec.Active gives for a new recorder
  return 1;
}

bool Registered() {
  static bool done = [] {
    static quibtest::LoadedLibrary library;  // kept loaded for the run
    auto registerServer = library.Proc<HRESULT()>(u"DllRegisterServer");
    return registerServer && registerServer() == S_OK;
  }();
  return done;
}

// The script's globals: mark() and the native read the loops compare with.
void DefineGlobals(duk_context* ctx) {
  duk_push_c_function(ctx, Mark, 0);
  duk_put_global_string(ctx, "mark");
  duk_push_c_function(ctx, NativeActive, 0);
  duk_put_global_string(ctx, "nativeActive");
}

void RunLoop(benchmark::State& state, const char* read) {
  if (!Registered()) {
    state.SkipWithError("the library does not register");
    return;
  }
  std::string text = std::string("var rec = new ActiveXObject('QuibVoiceRec.quibVoiceRec'), sum = 0;\n"
                                 "mark();\nfor (var i = 0; i < ") +
                     std::to_string(kReads) + "; i++) sum += " + read + ";\nmark();\n" +
                     "if (sum !== 0) throw new Error('unexpected value');";
  quibhost::script::RunOptions options;
  options.prepare = &DefineGlobals;
  double seconds = 0;
  for (auto _ : state) {
    g_marked = 0;
    int code = quibhost::script::RunScript({"bench.js", "/bench.js", text}, options);
    if (code != 0 || g_marked != 2) {
      state.SkipWithError("the script failed");
      return;
    }
    double loop = std::chrono::duration<double>(g_marks[1] - g_marks[0]).count();
    state.SetIterationTime(loop);
    seconds += loop;
  }
  state.SetItemsProcessed(state.iterations() * kReads);
  if (state.iterations() > 0)
    state.counters["ns_per_read"] = seconds * 1e9 / (static_cast<double>(state.iterations()) * kReads);
}

// Both loops in each iteration, one after the other: "ratio" is the read
// loop's time over the native loop's, measured side by side.
void BM_ScriptActiveReadOverNative(benchmark::State& state) {
  if (!Registered()) {
    state.SkipWithError("the library does not register");
    return;
  }
  quibhost::script::RunOptions options;
  options.prepare = &DefineGlobals;
  std::string loop = "for (var i = 0; i < " + std::to_string(kReads) + "; i++) sum += ";
  std::string text = "var rec = new ActiveXObject('QuibVoiceRec.quibVoiceRec'), sum = 0;\n"
                     "mark();\n" + loop + "rec.Active;\nmark();\n";
  std::string native = "var sum = 0;\nmark();\n" + loop + "nativeActive();\nmark();\n";
  double reads = 0, natives = 0;
  for (auto _ : state) {
    g_marked = 0;
    if (quibhost::script::RunScript({"bench.js", "/bench.js", text}, options) != 0) {
      state.SkipWithError("the script failed");
      return;
    }
    reads += std::chrono::duration<double>(g_marks[1] - g_marks[0]).count();
    g_marked = 0;
    if (quibhost::script::RunScript({"native.js", "/native.js", native}, options) != 0) {
      state.SkipWithError("the script failed");
      return;
    }
    natives += std::chrono::duration<double>(g_marks[1] - g_marks[0]).count();
  }
  if (state.iterations() > 0 && natives > 0) {
    double n = static_cast<double>(state.iterations()) * kReads;
    state.counters["read_ns"] = reads * 1e9 / n;
    state.counters["native_ns"] = natives * 1e9 / n;
    state.counters["ratio"] = reads / natives;
  }
}

void BM_ScriptActiveRead(benchmark::State& state) { RunLoop(state, "rec.Active"); }
void BM_ScriptNativeCall(benchmark::State& state) { RunLoop(state, "nativeActive()"); }

BENCHMARK(BM_ScriptActiveRead)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptNativeCall)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptActiveReadOverNative)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
