// Test hooks of the voice recorder control: what it records from, the clock
// its recording and playing follow, and what it has done. Tests include this;
// the system never does.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/windowing.h"
#include "quibtest/core.h"

namespace quibtest {

// What the control records. By default the sound device's capture side
// (ResetVoiceSource returns to it); a test may choose instead a generated
// sine tone (8000 samples per second, 16-bit, mono, half of full scale by
// default), or the PCM samples of a RIFF WAVE file, from its start, in its
// format (silence once the file's samples run out). A generated source
// records for as long as the control's clock runs; a file that cannot be read
// makes Record fail.
QUIB_TESTHOOK void SetVoiceSourceTone(DWORD frequencyHz, DWORD samplesPerSec = 8000, WORD bitsPerSample = 16,
                                      WORD channels = 1);
QUIB_TESTHOOK void SetVoiceSourceFile(const std::string& path);
QUIB_TESTHOOK void ResetVoiceSource();

// The clock, in milliseconds. By default it follows the system's monotonic
// clock; once driven it moves only with AdvanceVoiceClock. While it is driven,
// a play goes to PlaySoundW (and its journal) and reaches its end when the
// driven clock passes it, instead of playing through the device and hearing
// from the device when it ends.
QUIB_TESTHOOK void DriveVoiceClock();
QUIB_TESTHOOK void AdvanceVoiceClock(DWORD milliseconds);
QUIB_TESTHOOK void UseRealVoiceClock();

struct VoiceControlState {
  bool live;                // a control with this window exists
  std::u16string fileName;  // the control's own copy
  bool hasFileName;
  bool recording;
  bool playing;
  DWORD recordedFrames;     // of the last finished recording
};
QUIB_TESTHOOK VoiceControlState VoiceControlStateOf(HWND control);
QUIB_TESTHOOK std::size_t LiveVoiceControls();

// The timing of a control's device stream, by std::chrono::steady_clock in
// microseconds since its epoch (0 for what has not happened), for benchmarks.
// Read on the control's thread.
struct VoiceStreamTimes {
  long long requestedUs;   // when Record or Play was handled
  long long firstFrameUs;  // recording: when the first captured frame arrived
  long long lastHeardUs;   // playing: when the device had played the last frame
  unsigned overruns;       // of the device (capture) or underruns (playback)
  std::size_t dropped;     // samples the ring could not hold
};
QUIB_TESTHOOK VoiceStreamTimes VoiceStreamTimesOf(HWND control);

// The creation records VoiceRecorder_Create was given, in order: the size
// field's two bytes, and the whole record when that size was right.
struct CreationRecord {
  std::vector<unsigned char> bytes;
  HWND result;
};
QUIB_TESTHOOK std::vector<CreationRecord> CreationRecords();
QUIB_TESTHOOK void ClearCreationRecords();

// Every notification a control sent, in order.
struct VoiceNotification {
  HWND control;
  INT code;
  LPARAM lParam;  // the address of the record, as sent
};
QUIB_TESTHOOK std::vector<VoiceNotification> VoiceNotifications();
QUIB_TESTHOOK void ClearVoiceNotifications();

}  // namespace quibtest
