// A library that exports no class objects: a server registered with it can
// be loaded but serves nothing.
extern "C" __attribute__((visibility("default"))) int QuibNothingHere() { return 0; }
