#include "auth_test_fixture.h"
#include "core/ui/page_registry.h"
#include "features/profile/pages/profile_page.h"
#include "features/profile/widgets/usage_ring.h"
#include "support/task_runner.h"
#include "ui/ui_test_support.h"

#include <QLabel>

// The page over the real sign-in holders and the local service.
class ProfilePageTest : public AuthTest {
protected:
    void SetUp() override
    {
        useTheme(false);
        store().put(QString::fromLatin1(AuthService::kTokenKey), token());
        ASSERT_TRUE(restore() && state().isAuthenticated());
        const auto factories = pageFactories(featurePagesModules());
        ASSERT_TRUE(factories.contains(AppPage::profile));
        page = static_cast<ProfilePage*>(factories.at(AppPage::profile)(container, &window));
        window.resize(1600, 1000);
        page->resize(window.size());
        window.show();
        QApplication::processEvents();
    }

    void setUser(const std::function<void(User&)>& change)
    {
        User user = *state().user;
        change(user);
        auth().replaceUser(user);
    }
    QString ringTexts() const
    {
        const UsageRing* ring = page->usageRing();
        return ring->percentText() + " | " + ring->usedText() + " | " + ring->limitText();
    }
    QString storageTexts() const
    {
        return page->storagePercentLabel()->text() + " | " + page->storageAmountLabel()->text();
    }

    QWidget window;
    ProfilePage* page = nullptr;
};

TEST_F(ProfilePageTest, GreetsTheUserAndShowsBothQuotasFromTheRecord)
{
    EXPECT_EQ(page->nameLabel()->text(), QStringLiteral("Local User"));
    EXPECT_EQ(page->emailLabel()->text(), user().email);

    setUser([](User& u) {
        u.monthlySecondsUsed = 1500;
        u.monthlySecondsLimit = 1800;
        u.imageStorageUsedBytes = 2097152;
        u.imageStorageLimitBytes = 104857600;
        u.currentPeriodStart = QDateTime::fromString("2024-03-05T10:00:00Z", Qt::ISODate);
    });
    EXPECT_EQ(ringTexts(), QStringLiteral("83% | 25m | of 30m"));
    EXPECT_EQ(page->resetLabel()->text(), QStringLiteral("Resets 1 Apr 2024"));
    EXPECT_EQ(storageTexts(), QStringLiteral("2% | 2.0 MB of 100 MB"));
    EXPECT_DOUBLE_EQ(page->storageBar()->fraction(), 0.02);
}

TEST_F(ProfilePageTest, BadFiguresFallBackAndSigningOutShowsTheStandIns)
{
    const struct {
        const char* name;
        std::function<void(User&)> change;
        const char* ring;
        const char* storage;
    } cases[] = {
        {"a limit of 0", [](User& u) { u.monthlySecondsUsed = 600, u.monthlySecondsLimit = 0; },
            "0% | 10m | of 0m", nullptr},
        {"use over the limit",
            [](User& u) { u.monthlySecondsUsed = 2000, u.monthlySecondsLimit = 1800; },
            "100% | 33m | of 30m", nullptr},
        {"storage over a limit of 0",
            [](User& u) { u.imageStorageUsedBytes = 524288, u.imageStorageLimitBytes = 0; },
            nullptr, "0% | 512 KB of 0 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUser(c.change);
        if (c.ring) {
            EXPECT_EQ(ringTexts(), QLatin1String(c.ring));
        }
        if (c.storage) {
            EXPECT_EQ(storageTexts(), QLatin1String(c.storage));
        }
    }

    setUser([](User& u) {
        u.firstName.clear();
        u.lastName.clear();
        u.email.clear();
        u.currentPeriodStart.reset();
    });
    EXPECT_EQ(page->nameLabel()->text(), QStringLiteral("Signed in"));
    EXPECT_FALSE(page->emailLabel()->isVisible());
    EXPECT_EQ(page->resetLabel()->text(), QStringLiteral("Starts on first session"));

    runTask(auth().signOut());
    EXPECT_EQ(page->nameLabel()->text(), QStringLiteral("Signed in"));
    EXPECT_EQ(ringTexts(), QStringLiteral("0% | 0m | of 12h"));
    EXPECT_EQ(storageTexts(), QStringLiteral("0% | 0 KB of 5.0 MB"));
}

TEST_F(ProfilePageTest, ItsOwnBarBelow600AndTheColumnWidthByWindowWidth)
{
    const struct {
        int width;
        bool bar;
        int maxColumn;
    } cases[] = {{1600, false, 960}, {760, false, 960}, {759, false, 520}, {600, false, 520},
        {599, true, 520}, {360, true, 520}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        window.resize(c.width, 1000);
        page->resize(window.size());
        QApplication::processEvents();
        EXPECT_EQ(page->appBar()->isVisible(), c.bar);
        EXPECT_EQ(page->contentColumn()->maximumWidth(), c.maxColumn);
        EXPECT_LE(page->contentColumn()->width(), c.maxColumn);
    }
}
