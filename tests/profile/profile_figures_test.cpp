#include "core/style/app_colors.h"
#include "features/auth/models/user.h"
#include "features/profile/models/profile_figures.h"

#include <QJsonDocument>
#include <gtest/gtest.h>
#include <time.h>

using namespace ProfileFigures;

TEST(ProfileFigures, QuotaFractionGradeAndPercent)
{
    const struct {
        const char* name;
        qint64 used;
        qint64 limit;
        double fraction;
        QRgb grade;
        const char* percent;
    } cases[] = {
        {"nothing used", 0, 1800, 0, AppColors::green, "0%"},
        {"exactly half is amber", 900, 1800, 0.5, AppColors::amber, "50%"},
        {"just under half is green", 899, 1800, 899.0 / 1800, AppColors::green, "50%"},
        {"a half percent rounds up", 1, 200, 0.005, AppColors::green, "1%"},
        {"an eighth", 225, 1800, 0.125, AppColors::green, "13%"},
        {"just under 0.8 is amber", 1439, 1800, 1439.0 / 1800, AppColors::amber, "80%"},
        {"0.8 is red", 1440, 1800, 0.8, AppColors::red, "80%"},
        {"25m of 30m", 1500, 1800, 1500.0 / 1800, AppColors::red, "83%"},
        {"over the limit is clamped", 2000, 1800, 1, AppColors::red, "100%"},
        {"a limit of 0", 500, 0, 0, AppColors::green, "0%"},
        {"a negative limit", 500, -10, 0, AppColors::green, "0%"},
        {"negative use", -60, 1800, 0, AppColors::green, "0%"},
        {"storage 2 MiB of 100 MiB", 2097152, 104857600, 0.02, AppColors::green, "2%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double fraction = quotaFraction(c.used, c.limit);
        EXPECT_DOUBLE_EQ(fraction, c.fraction);
        EXPECT_EQ(gradeColor(fraction), c.grade);
        EXPECT_EQ(percentText(fraction), QLatin1String(c.percent));
    }
    EXPECT_DOUBLE_EQ(drawnFraction(0), kSliverFraction);
    EXPECT_DOUBLE_EQ(drawnFraction(0.3), 0.3);
}

TEST(ProfileFigures, HoursMinutesAndBytes)
{
    const struct {
        qint64 seconds;
        const char* text;
    } times[] = {{0, "0m"}, {29, "0m"}, {30, "1m"}, {89, "1m"}, {90, "2m"}, {1500, "25m"},
        {1800, "30m"}, {3570, "1h"}, {3600, "1h"}, {5400, "1h 30m"}, {43200, "12h"}, {-90, "0m"}};
    for (const auto& t : times)
        EXPECT_EQ(formatHoursMinutes(t.seconds), QLatin1String(t.text)) << t.seconds;

    const struct {
        qint64 bytes;
        const char* text;
    } sizes[] = {{0, "0 KB"}, {511, "0 KB"}, {512, "1 KB"}, {524288, "512 KB"},
        {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {2097152, "2.0 MB"}, {3670016, "3.5 MB"},
        {5242880, "5.0 MB"}, {10485759, "10.0 MB"}, {10485760, "10 MB"}, {15728640, "15 MB"},
        {104857600, "100 MB"}, {-1, "0 KB"}};
    for (const auto& s : sizes)
        EXPECT_EQ(formatBytes(s.bytes), QLatin1String(s.text)) << s.bytes;
}

// The reset date is read in the offset the service gave the period start in, whatever the
// machine's own time zone is.
TEST(ProfileFigures, ResetDateInTheRecordsOwnOffset)
{
    const QByteArray savedTz = qgetenv("TZ");
    qputenv("TZ", "Pacific/Kiritimati"); // UTC+14: every instant below is a day later there
    tzset();
    const struct {
        const char* name;
        const char* periodStart; // as the service sends it; null: none
        const char* text;
    } cases[] = {
        {"5 March", "2024-03-05T10:00:00Z", "Resets 1 Apr 2024"},
        {"late evening west of UTC", "2024-03-05T23:30:00-05:00", "Resets 31 Mar 2024"},
        {"early morning east of UTC", "2024-03-06T01:00:00+09:00", "Resets 1 Apr 2024"},
        {"across the year", "2024-12-15T12:00:00.500+01:00", "Resets 1 Jan 2025"},
        // The service's month, not 30 days: a period that starts on 1 February ends on 1 March.
        {"a leap February", "2024-02-01T00:00:00Z", "Resets 1 Mar 2024"},
        {"a period as the service starts it", "2025-01-01T00:00:00Z", "Resets 1 Feb 2025"},
        {"no period start", nullptr, "Starts on first session"},
        {"a start that does not parse", "soon", "Starts on first session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject json {{"id", 1}};
        if (c.periodStart)
            json.insert("current_period_start", QString::fromLatin1(c.periodStart));
        const User user = User::fromJson(json);
        const ProfileValues values = ProfileValues::of(user);
        EXPECT_EQ(resetText(computeResetDate(values.periodStart)), QLatin1String(c.text));
    }
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();
}

TEST(ProfileFigures, ValuesWithoutAUserAndGreeting)
{
    const ProfileValues none = ProfileValues::of(std::nullopt);
    EXPECT_EQ(greetingName(none), QStringLiteral("Signed in"));
    EXPECT_EQ(none.email, QString());
    EXPECT_EQ(none.secondsUsed, 0);
    EXPECT_EQ(none.secondsLimit, 43200);
    EXPECT_FALSE(none.periodStart);
    EXPECT_EQ(none.storageUsedBytes, 0);
    EXPECT_EQ(none.storageLimitBytes, 5242880);

    User user;
    user.firstName = QStringLiteral("  ");
    EXPECT_EQ(greetingName(ProfileValues::of(user)), QStringLiteral("Signed in"));
    user.firstName = QStringLiteral("Ada");
    EXPECT_EQ(greetingName(ProfileValues::of(user)), QStringLiteral("Ada"));
    user.lastName = QStringLiteral("Lovelace");
    EXPECT_EQ(greetingName(ProfileValues::of(user)), QStringLiteral("Ada Lovelace"));
}
