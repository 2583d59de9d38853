#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include <nlohmann/json.hpp>

#include "PersistenceTestSupport.h"
#include "model/Backups.h"

namespace {

using TavrinTest::DrainLogMessages;

class BackupsTest : public TavrinTest::PersistenceTest {
protected:
    void SetUp() override
    {
        PersistenceTest::SetUp();
        if (const char* tz = std::getenv("TZ"))
            previousTz = tz, hadTz = true;
        setenv("TZ", "UTC", 1);
        tzset();
        Tavrin::ModelClock::SetWallSecondsForTesting([this] { return wallSeconds; });
        // As at start-up: the empty set counts as saved and backed up.
        g_routesHash = g_lastBackupHash = HashAllRoutes(true);
    }

    void TearDown() override
    {
        if (hadTz)
            setenv("TZ", previousTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        PersistenceTest::TearDown();
    }

    std::filesystem::path Backups() const { return AppDir() / "backups"; }

    std::vector<std::string> FilesInBackups() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Backups(), ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void Touch(const std::string& fileName)
    {
        std::filesystem::create_directories(Backups());
        std::ofstream(Backups() / fileName) << "{}";
    }

    std::int64_t wallSeconds = 1741944413; // 2025-03-14 09:26:53 UTC
    std::string previousTz;
    bool hadTz = false;
};

} // namespace

TEST(BackupNameTest, TimeForm)
{
    EXPECT_TRUE(Tavrin::IsBackupName("2025-03-14 09-26-53"));
    for (const char* other : {"", "2025-03-14 09-26-5", "2025-03-14 09-26-533", "2025-03-14_09-26-53",
                              "2025-03-14 09:26:53", "abcd-03-14 09-26-53", "My Set"})
        EXPECT_FALSE(Tavrin::IsBackupName(other)) << other;
}

TEST_F(BackupsTest, NamedByLocalTime)
{
    EXPECT_EQ(Tavrin::FormatBackupName(1741944413), "2025-03-14 09-26-53");
    setenv("TZ", "UTC-2", 1); // two hours east of UTC
    tzset();
    EXPECT_EQ(Tavrin::FormatBackupName(1741944413), "2025-03-14 11-26-53");
}

TEST_F(BackupsTest, WrittenOnlyWhenTheRoutesNeedIt)
{
    BackupRoutesIfChanged(); // empty and unchanged
    EXPECT_FALSE(std::filesystem::exists(Backups()));

    g_routes.push_back(Route{});
    BackupRoutesIfChanged();
    BackupRoutesIfChanged(); // same state: no second backup
    EXPECT_EQ(FilesInBackups(), std::vector<std::string>{"2025-03-14 09-26-53.routes.json"});
    EXPECT_EQ(g_lastBackupHash, HashAllRoutes(false));

    // Saved as a preset: nothing to back up.
    g_routes.push_back(Route{});
    ASSERT_TRUE(SaveRoutes("Kept", {}));
    wallSeconds += 60;
    BackupRoutesIfChanged();
    EXPECT_EQ(FilesInBackups().size(), 1u);

    // Empty again after content: an empty set is never backed up.
    g_routes.clear();
    BackupRoutesIfChanged();
    EXPECT_EQ(FilesInBackups().size(), 1u);

    // A changed set is backed up under the new time.
    g_routes.push_back(Route{});
    BackupRoutesIfChanged();
    EXPECT_EQ(FilesInBackups().back(), "2025-03-14 09-27-53.routes.json");
    EXPECT_TRUE(DrainLogMessages().empty());
}

TEST_F(BackupsTest, AFailedBackupIsRetried)
{
    // A folder in the way of the target name.
    std::filesystem::create_directories(Backups() / "2025-03-14 09-26-53.routes.json" / "x");
    g_routes.push_back(Route{});
    const std::uint64_t before = g_lastBackupHash;
    BackupRoutesIfChanged();
    EXPECT_EQ(g_lastBackupHash, before);
    EXPECT_EQ(DrainLogMessages(),
              std::vector<std::string>{"Could not save preset \"2025-03-14 09-26-53.routes.json\"."});
    wallSeconds += 1;
    BackupRoutesIfChanged();
    EXPECT_EQ(g_lastBackupHash, HashAllRoutes(false));
}

TEST_F(BackupsTest, PruningKeepsTheTwentyNewestOfTheTimeForm)
{
    for (int i = 0; i < 25; ++i)
        Touch(Tavrin::FormatBackupName(1700000000 + i * 3600) + ".routes.json");
    Touch("My Set.routes.json");     // not of the time form
    Touch("0000-00-00 00-00-00.txt"); // not a route set
    g_routes.push_back(Route{});
    BackupRoutesIfChanged();

    const std::vector<std::string> names = ListRouteBackups();
    ASSERT_EQ(names.size(), 21u);
    EXPECT_EQ(names.front(), "My Set"); // bytes above digits sort first
    EXPECT_EQ(names[1], "2025-03-14 09-26-53");
    // The 6 oldest (of 26 timed ones) are gone; the newest surviving old one
    // is hour 24, the oldest surviving hour 6.
    EXPECT_EQ(names.back(), Tavrin::FormatBackupName(1700000000 + 6 * 3600));
    EXPECT_FALSE(std::filesystem::exists(Backups() / (Tavrin::FormatBackupName(1700000000 + 5 * 3600) + ".routes.json")));
    EXPECT_TRUE(std::filesystem::exists(Backups() / "0000-00-00 00-00-00.txt"));
    EXPECT_TRUE(std::filesystem::exists(Backups() / "My Set.routes.json"));
}

TEST_F(BackupsTest, LoadedBackupCountsAsUnsavedButBackedUp)
{
    g_routes.push_back(Route{});
    // What the tick does after loading a backup.
    g_routesHash = HashAllRoutes(true);
    g_lastBackupHash = g_routesHash;
    g_routesHash = ~std::uint64_t{0};
    EXPECT_TRUE(Tavrin::HasUnsavedRouteChanges());
    BackupRoutesIfChanged();
    EXPECT_FALSE(std::filesystem::exists(Backups()));
}

TEST_F(BackupsTest, PeriodicBackupEverySixtySeconds)
{
    g_routes.push_back(Route{});
    EXPECT_FALSE(RunPeriodicRouteBackup(5000)); // first frame starts the period
    EXPECT_FALSE(RunPeriodicRouteBackup(64999));
    EXPECT_FALSE(std::filesystem::exists(Backups()));
    EXPECT_TRUE(RunPeriodicRouteBackup(65000));
    EXPECT_EQ(FilesInBackups().size(), 1u);
    // An attempt that writes nothing still starts a new period.
    EXPECT_FALSE(RunPeriodicRouteBackup(124999));
    EXPECT_TRUE(RunPeriodicRouteBackup(125000));
    EXPECT_EQ(FilesInBackups().size(), 1u);
}

// While the next start brings the newest backup back, an emptied set is
// backed up like any other state: it is what that start must show. It takes
// its place among the 20 newest like any other backup.
TEST_F(BackupsTest, AnEmptiedSetIsBackedUpForTheNextStartAndCountsInTheRotation)
{
    BackupRoutesIfNotBackedUp(); // empty since the start: nothing to record
    EXPECT_FALSE(std::filesystem::exists(Backups()));

    for (int i = 0; i < 19; ++i)
        Touch(Tavrin::FormatBackupName(1700000000 + i * 3600) + ".routes.json");
    g_routes.push_back(Route{});
    ASSERT_TRUE(BackupRoutesIfNotBackedUp());
    ASSERT_EQ(ListRouteBackups().size(), 20u);

    g_routes.clear();
    wallSeconds += 60;
    ASSERT_TRUE(BackupRoutesIfNotBackedUp());
    const std::vector<std::string> names = ListRouteBackups();
    ASSERT_EQ(names.size(), 20u) << "the oldest made room";
    EXPECT_EQ(names[0], "2025-03-14 09-27-53");
    EXPECT_EQ(names[1], "2025-03-14 09-26-53");
    EXPECT_EQ(names.back(), Tavrin::FormatBackupName(1700000000 + 1 * 3600));
    std::ifstream newest(Backups() / "2025-03-14 09-27-53.routes.json");
    EXPECT_EQ(nlohmann::json::parse(newest).at("routes"), nlohmann::json::array());
    EXPECT_EQ(g_lastBackupHash, HashAllRoutes(false));

    wallSeconds += 60;
    BackupRoutesIfNotBackedUp(); // still empty: already backed up
    EXPECT_EQ(ListRouteBackups().front(), "2025-03-14 09-27-53");
    EXPECT_TRUE(DrainLogMessages().empty());
}
