// Linked into every test program: tests run headless, whatever display the
// person running them has open. A test that needs a display starts a server
// of its own and sets DISPLAY itself.
#include <cstdlib>

namespace {
[[maybe_unused]] const bool kHeadless = (unsetenv("DISPLAY"), true);
}  // namespace
