/*
 * Checks how numbers become text and text becomes numbers, and that neither depends on the locale.
 * Expected results are written out by hand or taken from printf while the C locale still holds.
 * The writing tests then compare under the German locale, and the reading test goes through its
 * cases once without it and once with it.
 */
#include "model/NumberText.h"
#include "support/GermanLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// snprintf follows the current locale, so this must run before the German one is set. The longest
// text asked for here, -1.0e20 with three decimals, takes 26 characters.
std::string printfFixed (double v, int decimals)
{
    char text[512];
    std::snprintf (text, sizeof (text), "%.*f", decimals, v);
    return text;
}
} // namespace

TEST (NumberText, FixedTextWritesWhatPrintfWritesInTheCLocaleWhateverTheLocale)
{
    std::vector<double> values { 0.0,   -0.0,   0.05,   0.25,       0.75,   -0.25,  2.5,
                                 12.45, -59.95, 1.0e-7, 123456.785, 1.0e20, -1.0e20 };
    std::mt19937 random (7);
    std::uniform_real_distribution<double> spread (-1000.0, 1000.0);
    for (int i = 0; i < 2000; ++i)
        values.push_back (spread (random));

    // printf under the C locale is the independent reference.
    std::vector<std::string> expected;
    for (double v : values)
        for (int decimals : { 0, 1, 2, 3 })
            expected.push_back (printfFixed (v, decimals));

    TIER_REQUIRE_GERMAN_LOCALE (german);
    // These loops nest like the ones above, so a running index pairs each text with its reference.
    size_t i = 0;
    for (double v : values)
        for (int decimals : { 0, 1, 2, 3 })
            EXPECT_EQ (tier::fixedText (v, decimals), expected[i++]) << v << " with " << decimals;
}

TEST (NumberText, RoundedTextRoundsHalvesAwayFromZero)
{
    struct Case
    {
        double value;
        int decimals;
        const char* text;
    };
    // Printf would round the exact half 0.125 to 0.12. A result of zero has no minus sign, NaN and
    // infinity read as zero, and 2.0e16 drops its decimal.
    const Case cases[] = {
        { 0.125, 2, "0.13" },
        { -0.125, 2, "-0.13" },
        { 2.5, 0, "3" },
        { 0.8f, 3, "0.800" },
        { 98.76, 1, "98.8" },
        { -0.04, 1, "0.0" },
        { 135.5, 2, "135.50" },
        { 0.001, 3, "0.001" },
        { std::nan (""), 2, "0.00" },
        { std::numeric_limits<double>::infinity(), 1, "0.0" },
        { 2.0e16, 1, "20000000000000000" },
    };
    TIER_REQUIRE_GERMAN_LOCALE (german);
    for (const auto& c : cases)
        EXPECT_EQ (tier::roundedText (c.value, c.decimals), c.text) << c.value;
}

TEST (NumberText, LeadingNumberReadsAPointInEveryLocale)
{
    struct Case
    {
        const char* text;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Reading stops where the number can't go on, so "12,5" gives 12; text without a number gives
    // 0. Overflow gives infinity, underflow 0.
    const Case cases[] = {
        { "12.5 dB", 12.5 }, { "  -3 st", -3.0 }, { "+4", 4.0 },  { ".5", 0.5 }, { "1e3ms", 1000.0 },
        { "12,5", 12.0 },    { "dB", 0.0 },       { "", 0.0 },    { "-", 0.0 },  { "1e999", inf },
        { "-1e999", -inf },  { "1e-999", 0.0 },   { "inf", inf },
    };
    for (bool german : { false, true })
    {
        std::unique_ptr<tiertest::GermanLocale> locale;
        if (german)
        {
            locale = std::make_unique<tiertest::GermanLocale>();
            ASSERT_TRUE (locale->writesDecimalComma()) << "the de_DE.UTF-8 locale is missing (the set-up generates it)";
        }
        for (const auto& c : cases)
            EXPECT_EQ (tier::leadingNumber (c.text), c.value) << "\"" << c.text << "\"" << (german ? " in German" : "");
    }
    // NaN is unequal to itself, so it can't stand in the table.
    EXPECT_TRUE (std::isnan (tier::leadingNumber ("nan")));
}
