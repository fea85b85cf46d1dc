// A library that needs libquib_gone.so.1, which does not exist.
extern "C" int QuibGoneValue();
extern "C" __attribute__((visibility("default"))) int DllRegisterServer() { return QuibGoneValue(); }
