/*
 * Writes the current routes as time-named backups and limits how many are kept. Both backup
 * functions hash the routes and return early when g_lastBackupHash shows that state is already
 * stored; otherwise WriteBackup writes the file, records the hash and prunes. The periodic timer
 * is separate: it decides only when to call the function it is given.
 */
#include "model/Backups.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <optional>
#include <filesystem>
#include <system_error>

#include "app/ProgramState.h"
#include "model/Hash.h"
#include "model/ModelClock.h"
#include "model/Presets.h"

namespace Tavrin {

std::string FormatBackupName(std::int64_t secondsSinceEpoch)
{
    const std::time_t seconds = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    // A time that cannot be converted gives an empty name.
    if (localtime_r(&seconds, &local) == nullptr)
        return {};
    char buffer[32] = {};
    const std::size_t length = std::strftime(buffer, sizeof(buffer), kBackupNameFormat, &local);
    return std::string(buffer, length);
}

bool IsBackupName(std::string_view name)
{
    // A 'd' stands for any digit and other characters must match exactly. Ranges are not checked,
    // so month 99 passes.
    constexpr std::string_view kPattern = "dddd-dd-dd dd-dd-dd";
    if (name.size() != kPattern.size())
        return false;
    for (std::size_t i = 0; i < kPattern.size(); ++i) {
        if (kPattern[i] == 'd') {
            if (name[i] < '0' || name[i] > '9')
                return false;
        } else if (name[i] != kPattern[i]) {
            return false;
        }
    }
    return true;
}

} // namespace Tavrin

namespace {
// Steady ms of the periodic backup's last attempt; empty before the first
// frame.
std::optional<std::uint64_t> g_lastPeriodicBackupMs;
} // namespace

std::vector<std::string> ListRouteBackups()
{
    std::vector<std::string> names;
    const std::filesystem::path folder = PresetFolderPath(true);
    if (folder.empty())
        return names;
    CollectRouteSetNames(folder, names);
    // Descending order matters to PruneRouteBackups, which keeps names from the front.
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

void PruneRouteBackups()
{
    std::size_t kept = 0;
    for (const std::string& name : ListRouteBackups()) {
        // Names of another form are neither counted nor deleted.
        if (!Tavrin::IsBackupName(name))
            continue;
        // With a limit of 3 and five matching names, the fourth and fifth are removed.
        if (++kept <= Tavrin::kMaxRouteBackups)
            continue;
        const std::filesystem::path path = RoutesFilePath(name, true);
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove(path, ec);
    }
}

namespace {
bool WriteBackup(std::uint64_t routesHash)
{
    const std::string name = Tavrin::FormatBackupName(Tavrin::ModelClock::WallSeconds());
    if (!WriteRoutesFile(name, true, Tavrin::PresetMetadata{}))
        return false;
    // Recorded only after a successful write, so a failed backup is tried again at the next call.
    g_lastBackupHash = routesHash;
    PruneRouteBackups();
    return true;
}
} // namespace

bool BackupRoutesIfChanged()
{
    const std::uint64_t h = HashAllRoutes(false);
    // True here means that no backup was needed.
    if (g_routes.empty() || h == g_routesHash || h == g_lastBackupHash)
        return true;
    return WriteBackup(h);
}

bool BackupRoutesIfNotBackedUp()
{
    const std::uint64_t h = HashAllRoutes(false);
    // Unlike BackupRoutesIfChanged, this also writes an empty route list or one whose hash equals
    // g_routesHash.
    if (h == g_lastBackupHash)
        return true;
    return WriteBackup(h);
}

bool RunPeriodicRouteBackup(std::uint64_t nowMs, bool (*backup)())
{
    // The first call only starts the interval.
    if (!g_lastPeriodicBackupMs) {
        g_lastPeriodicBackupMs = nowMs;
        return false;
    }
    // The first test keeps a clock reading earlier than the stored one from wrapping the unsigned
    // difference into a huge value.
    if (nowMs < *g_lastPeriodicBackupMs || nowMs - *g_lastPeriodicBackupMs < kRouteBackupIntervalMs)
        return false;
    // Stamped before the attempt, whose result is ignored, so a failure waits a full interval too.
    g_lastPeriodicBackupMs = nowMs;
    backup();
    return true;
}

std::optional<std::uint64_t> NextPeriodicRouteBackupMs()
{
    if (!g_lastPeriodicBackupMs)
        return std::nullopt;
    return *g_lastPeriodicBackupMs + kRouteBackupIntervalMs;
}

namespace Backups {
void ResetForTesting()
{
    // The next RunPeriodicRouteBackup counts as the first again.
    g_lastPeriodicBackupMs.reset();
}
} // namespace Backups
