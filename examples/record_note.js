// Records a voice note with events and saves it.
//   quibhost run examples/record_note.js [NOTE.wav] [SECONDS]
// The recorder's notifications arrive as rec_OnMessage calls while the script
// waits in WScript.Sleep.
var file = WScript.Arguments.length > 0 ? WScript.Arguments(0) : "note.wav";
var seconds = WScript.Arguments.length > 1 ? Number(WScript.Arguments(1)) : 1;

var WM_NOTIFY = 0x4E;
var events = 0;

function rec_OnMessage(message, wParam, lParam) {
  events++;
  WScript.Echo("event OnMessage(" + message + ", " + wParam + ", " + lParam + ")" +
               (message == WM_NOTIFY ? " notification" : ""));
}

var rec = WScript.CreateObject("QuibVoiceRec.quibVoiceRec", "rec_");
rec.Init(file, WScript.Window, 0);  // the host's window is the control's parent
rec.Show();
rec.Record(file);
WScript.Echo("recording for " + seconds + " s, Active = " + rec.Active);
WScript.Sleep(seconds * 1000);
rec.Stop();
rec.Save();
WScript.Sleep(100);  // the last notifications
WScript.Echo("saved " + file + " after " + events + " event(s)");
