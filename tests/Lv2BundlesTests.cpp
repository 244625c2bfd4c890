// How a large LV2 bundle is dealt into parts that scanners on several threads share.
#include "lv2/Lv2Bundles.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

TEST (Lv2Bundles, DealsABundlesUrisInTurnToAsFewPartsAsTakeThem)
{
    const std::vector<std::string> uris = {"u1", "u2", "u3", "u4", "u5"};
    const struct
    {
        std::size_t partSize;
        const char* asked;
        std::vector<std::string> part;
    } cases[] = {
        {2, "u1", {"u1", "u4"}}, {2, "u5", {"u2", "u5"}}, {2, "u3", {"u3"}}, {3, "u4", {"u2", "u4"}},
        {1, "u4", {"u4"}},       {5, "u4", uris},         {0, "u4", uris},   {2, "u6", {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.partSize) + " " + c.asked);
        EXPECT_EQ (zav::lv2BundlePartOf (uris, c.asked, c.partSize), c.part);
    }
}
