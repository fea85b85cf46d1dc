// The creation record of a voice recorder control as tests make it: at (50,
// 160) in its parent, id 9.
#pragma once

#include <string>

#include "platform/voicectl.h"

namespace quibtest {

// fileName must outlive the call that creates the control (the control copies it).
inline VoiceRecorderSpec VoiceSpec(HWND parent, std::u16string* fileName) {
  VoiceRecorderSpec record{};
  record.size = sizeof record;
  record.x = 50;
  record.y = 160;
  record.parent = parent;
  record.id = 9;
  record.fileName = fileName ? fileName->data() : nullptr;
  return record;
}

}  // namespace quibtest
