#pragma once

#include <lv2/core/lv2.h>

#include <cstring>

namespace orvan::lv2
{
// The data of the host feature with this URI, or nullptr when the host offers none.
inline const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    if (features != nullptr)
        for (auto* const* f = features; *f != nullptr; ++f)
            if (std::strcmp ((*f)->URI, uri) == 0)
                return (*f)->data;
    return nullptr;
}
} // namespace orvan::lv2
