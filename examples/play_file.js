// Plays a sound file twice: through the voice recorder control (with its
// events), then with PlayFile, which needs no control.
//   quibhost run examples/play_file.js FILE.wav [SECONDS]
if (WScript.Arguments.length < 1) {
  WScript.StdErr.WriteLine("usage: quibhost run play_file.js FILE.wav [SECONDS]");
  WScript.Quit(2);
}
var file = WScript.Arguments(0);
var seconds = WScript.Arguments.length > 1 ? Number(WScript.Arguments(1)) : 1;

function player_OnMessage(message, wParam, lParam) {
  WScript.Echo("event OnMessage(" + message + ", " + wParam + ", " + lParam + ")");
}

var player = WScript.CreateObject("QuibVoiceRec.quibVoiceRec", "player_");
player.Init(file, 0, 0);  // no parent: the control is a top-level window
player.Play();
WScript.Sleep(seconds * 1000);
player.Stop();
WScript.Echo("played " + file + " through the control");

player.PlayFile(file);  // returns at once; the sound plays in the background
WScript.Sleep(seconds * 1000);
WScript.Echo("played " + file + " with PlayFile");
