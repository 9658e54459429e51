/*
 * Keeps a fixed table of named delivery specs, each an integrated loudness in LUFS, a true-peak
 * ceiling in dBTP and a description. Lookup by name and the printed listing both read this one
 * table.
 */
#include "DeliveryTargets.h"

#include <cstdio>

namespace orvan::render
{
const std::vector<DeliveryTarget>& deliveryTargets()
{
    // Built once on first call and never changed, so the pointers findDeliveryTarget returns stay
    // valid for the whole run.
    static const std::vector<DeliveryTarget> targets {
        { "streaming", -14.0, -1.0, "music streaming services" },
        { "apple-music", -16.0, -1.0, "Apple Music (Sound Check)" },
        { "podcast", -16.0, -1.0, "podcasts and spoken word" },
        { "ebu-r128", -23.0, -1.0, "broadcast, EBU R 128" },
        { "atsc-a85", -24.0, -2.0, "US broadcast, ATSC A/85" },
    };
    return targets;
}

const DeliveryTarget* findDeliveryTarget (const std::string& name)
{
    // The match is exact and case-sensitive.
    for (const auto& target : deliveryTargets())
        if (name == target.name)
            return &target;
    return nullptr;
}

std::string formatDeliveryTargets()
{
    std::string text;
    for (const auto& target : deliveryTargets())
    {
        char line[160];
        std::snprintf (line, sizeof (line), "%-12s %6.1f LUFS  %5.1f dBTP  %s\n", target.name, target.loudnessLufs,
                       target.truePeakDbtp, target.description);
        text += line;
    }
    return text;
}
} // namespace orvan::render
