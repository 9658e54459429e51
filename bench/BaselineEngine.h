#pragma once

// The engine as it was before the exact speed-ups, kept only for the side-by-side figures of
// one benchmark run: a verbatim copy of source/DSP.* in a namespace of its own.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace before
{
#include "baseline/DSP.h"
}
