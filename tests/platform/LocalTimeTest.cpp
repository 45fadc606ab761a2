/*
 * Checks the local-time helpers under POSIX TZ strings. ZoneTest saves TZ in SetUp and restores or
 * unsets it in TearDown, and tzset makes the C library re-read TZ after each change. useZone
 * switches the zone in mid-test. The bias is UTC minus local time in minutes, so zones east of UTC
 * give negative values.
 */
#include "platform/LocalTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace platform;

namespace {

// Runs the test body in a given zone and restores the previous one.
class ZoneTest : public ::testing::Test {
protected:
    void useZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    void SetUp() override {
        const char* old = std::getenv("TZ");
        hadZone_ = old != nullptr;
        if (hadZone_)
            oldZone_ = old;
    }
    void TearDown() override {
        if (hadZone_)
            setenv("TZ", oldZone_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadZone_ = false;
    std::string oldZone_;
};

TEST_F(ZoneTest, BiasIsUtcMinusLocal) {
    useZone("UTC0");
    EXPECT_EQ(currentUtcBiasMinutes(), 0);
    // POSIX offsets are west-positive: "-5:30" means local is UTC+5:30, so the bias is -330.
    // "<-03>3" means UTC-3, giving +180.
    useZone("<+0530>-5:30");
    EXPECT_EQ(currentUtcBiasMinutes(), -330);
    useZone("<-03>3");
    EXPECT_EQ(currentUtcBiasMinutes(), 180);
}

TEST_F(ZoneTest, ConversionsUseTheRulesOfEachDate) {
    // Standard time is UTC+1 and summer time UTC+2, from the last Sunday of March to the last
    // Sunday of October at 03:00. So local noon is 11:00 UTC in January but 10:00 UTC in July,
    // which means each conversion uses the offset of its own date.
    useZone("CET-1CEST,M3.5.0,M10.5.0/3");
    const CivilTime winter{2024, 1, 15, 12, 0, 0};
    const CivilTime summer{2024, 7, 15, 12, 0, 0};
    EXPECT_EQ(unixSecondsFromLocal(winter), unixSecondsFromUtc({2024, 1, 15, 11, 0, 0}));
    EXPECT_EQ(unixSecondsFromLocal(summer), unixSecondsFromUtc({2024, 7, 15, 10, 0, 0}));
    EXPECT_EQ(localCivilTime(unixSecondsFromUtc({2024, 7, 15, 10, 0, 0})), summer);
}

TEST(LocalTime, UtcRoundTrip) {
    EXPECT_EQ(utcCivilTime(0), (CivilTime{1970, 1, 1, 0, 0, 0}));
    const CivilTime t{2107, 12, 31, 23, 59, 58};
    EXPECT_EQ(utcCivilTime(unixSecondsFromUtc(t)), t);
    // 1970 to 1980 spans 3652 days (1972 and 1976 are leap years), and 3652 × 86400 = 315532800.
    EXPECT_EQ(unixSecondsFromUtc({1980, 1, 1, 0, 0, 0}), 315532800);
}

} // namespace
