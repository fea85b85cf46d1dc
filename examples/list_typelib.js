// Lists a type library's types and members.
//   quibhost run examples/list_typelib.js FILE   (a .tlb, or a library that carries one)
if (WScript.Arguments.length < 1) {
  WScript.StdErr.WriteLine("usage: quibhost run list_typelib.js FILE");
  WScript.Quit(2);
}
var lib = WScript.LoadTypeLib(WScript.Arguments(0));
WScript.Echo("library " + lib.name + " " + lib.version + " " + lib.guid + (lib.doc ? "  // " + lib.doc : ""));
for (var t = 0; t < lib.types.length; t++) {
  var type = lib.types[t];
  WScript.Echo("");
  WScript.Echo(type.kind + " " + type.name + " " + type.guid + (type.doc ? "  // " + type.doc : ""));
  for (var m = 0; m < type.members.length; m++) {
    var member = type.members[m];
    WScript.Echo("  [" + member.id + "] " + member.kind + " " + member.name + "(" + member.params.join(", ") + ")");
  }
  if (type.interfaces) {
    for (var i = 0; i < type.interfaces.length; i++) {
      var face = type.interfaces[i];
      WScript.Echo("  " + (face.default ? "[default] " : "") + (face.source ? "[source] " : "") + "interface " +
                   face.name);
    }
  }
}
