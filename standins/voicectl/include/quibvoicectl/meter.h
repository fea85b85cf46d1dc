// What a voice recorder control is doing, for hosts that show progress (the
// elapsed time and the live level). The system never includes it.
#pragma once

#include "platform/windowing.h"

#define QUIB_VOICECTL_SUPPORT __attribute__((visibility("default")))

namespace quibvoicectl {

struct VoiceMeter {
  bool recording;
  bool playing;
  DWORD elapsedMs;  // since recording or playing started
  DWORD lengthMs;   // of the recording (while recording: so far)
  int level;        // peak of the latest few milliseconds heard or played, 0..32767
};

// FALSE when control is not a live voice recorder control of the calling thread.
QUIB_VOICECTL_SUPPORT BOOL ReadVoiceMeter(HWND control, VoiceMeter* meter);

}  // namespace quibvoicectl
