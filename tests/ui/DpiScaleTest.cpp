// Sizes at 96 DPI scaled to the screen's DPI and back, and the first start's column widths.
#include "ui/DpiScale.h"

#include <gtest/gtest.h>

#include <vector>

TEST(DpiScale, SizesScaleAndComeBack)
{
    struct Case
    {
        int px96;
        unsigned dpi;
        int scaled;
    };
    const Case cases[] = {
        {70, 96, 70}, {70, 120, 88}, {70, 144, 105}, {70, 192, 140}, {65, 144, 98},
        {150, 168, 263}, {0, 144, 0}, {-2, 144, -3}, {1, 144, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.px96 << " at " << c.dpi);
        EXPECT_EQ(ScaleToDpi(c.px96, c.dpi), c.scaled);
        EXPECT_EQ(UnscaleFromDpi(c.scaled, c.dpi), c.px96); // what is kept reads back the same
    }
    EXPECT_EQ(RescaleDpi(105, 144, 192), 140);
    EXPECT_EQ(RescaleDpi(140, 192, 96), 70);
    EXPECT_EQ(RescaleDpi(140, 0, 96), 140); // an unknown DPI changes nothing
}

TEST(DpiScale, FirstStartWidthsFitTheirHeadings)
{
    const std::vector<int> described = {70, 65, 120};
    // Headings narrower than their scaled widths keep them; a wider one gets its text and margins.
    EXPECT_EQ(FirstStartWidths(described, {40, 50, 60}, 96), (std::vector<int>{70, 66, 120}));
    EXPECT_EQ(FirstStartWidths(described, {60, 100, 90}, 144), (std::vector<int>{105, 124, 180}));
    EXPECT_EQ(FirstStartWidths(described, {}, 192), (std::vector<int>{140, 130, 240}));
}
