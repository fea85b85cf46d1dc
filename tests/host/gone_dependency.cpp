// A dependency that is linked against but never found at run time.
extern "C" __attribute__((visibility("default"))) int QuibGoneValue() { return 1; }
