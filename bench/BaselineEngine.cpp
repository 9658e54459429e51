#include "BaselineEngine.h"

namespace before
{
#include "baseline/DSP.cpp"
}
