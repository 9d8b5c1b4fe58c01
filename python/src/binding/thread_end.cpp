/*
 * Blocks the calling thread for good, re-entering pause() after each handled signal.
 */
#include "binding/thread_end.h"

#include <unistd.h>

namespace pelorix::py {

void park_thread_forever() noexcept {
  for (;;) pause();
}

}  // namespace pelorix::py
