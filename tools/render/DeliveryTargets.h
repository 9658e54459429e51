#pragma once

#include <string>
#include <vector>

// Named delivery specs: the integrated loudness and the largest true peak a platform or a
// broadcast standard asks a master to meet.
namespace orvan::render
{
struct DeliveryTarget
{
    const char* name;
    double loudnessLufs;
    double truePeakDbtp;
    const char* description;
};

const std::vector<DeliveryTarget>& deliveryTargets();

// The target of that name, or null.
const DeliveryTarget* findDeliveryTarget (const std::string& name);

// One line per target, as `--target list` prints them.
std::string formatDeliveryTargets();
} // namespace orvan::render
