#include "engine/market/precise_timers.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace sim {

void use_precise_timers() {
#if defined(__linux__)
  // In nanoseconds; 0 would mean "back to the default".
  ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
#endif
}

}  // namespace sim
