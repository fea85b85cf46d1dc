// The voice recorder control's notification codes and their neighbours, with
// what the recorder's hook does on each: fire OnMessage, and for the two
// codes with which the control reports that it closed, forget the control
// before the event.
#pragma once

#include "platform/voicectl.h"

namespace quibtest {

struct NotificationCase {
  INT code;
  bool fires;
  bool closes;
};

inline constexpr NotificationCase kNotificationCases[] = {
    {VRN_ERROR - 1, false, false},  {VRN_ERROR, true, false},       {VRN_CANCEL, true, true},
    {VRN_OK, true, true},           {VRN_RECORD_START, true, false}, {VRN_RECORD_STOP, true, false},
    {VRN_PLAY_START, true, false},  {VRN_PLAY_STOP, true, false},    {VRN_PLAY_STOP + 1, false, false},
    {0, false, false},              {7, false, false},               {-VRN_ERROR, false, false},
    {0x7FFFFFFF, false, false},
};

}  // namespace quibtest
