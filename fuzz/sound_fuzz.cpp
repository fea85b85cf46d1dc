// The sound-file reader that PlaySoundW uses: the input decoded as a sound
// image in memory, as a sound given with SND_MEMORY or read from a file is.
#include <cstdint>

#include "quibcore/audio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quibcore::PcmFormat format;
  std::size_t frames = 0;
  quibcore::DecodeSoundImage(data, size, &format, &frames);
  return 0;
}
