// Automatic backups of the live route set in the "backups" folder, named by
// the local time ("2025-03-14 09-26-53.routes.json"). As places to go back
// to, a backup is written only when the routes are not empty and differ from
// both the saved and the last backed-up state. While the next start brings the
// newest backup back, that backup follows the live set instead, an emptied
// set included. Either way the 20 newest are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tavrin {

inline constexpr std::size_t kMaxRouteBackups = 20;
inline constexpr const char* kBackupNameFormat = "%Y-%m-%d %H-%M-%S";

// Local time of the given seconds as "%Y-%m-%d %H-%M-%S"; empty on failure.
std::string FormatBackupName(std::int64_t secondsSinceEpoch);
// True for names of exactly that form (four digits, '-', two digits, '-',
// two digits, ' ', two digits, '-', two digits, '-', two digits). Only such
// names are ever pruned.
bool IsBackupName(std::string_view name);

} // namespace Tavrin

// Names of every route set in "backups", newest first (descending byte
// order); the folder is not created.
std::vector<std::string> ListRouteBackups();
// Writes a backup when the live routes need one, then prunes. False only when
// a backup was needed and could not be written.
bool BackupRoutesIfChanged();
// Writes a backup when the live routes differ from the last backed-up state,
// whether or not they are saved as a preset, and also when they are empty: a
// start that brings the newest backup back then shows the set as it was left,
// and routes the user removed stay removed. Then prunes. False only when a
// backup was needed and could not be written.
bool BackupRoutesIfNotBackedUp();
// The frame's periodic backup: the first call starts the 60 s period; a later
// call made 60000 ms or more after the last attempt runs `backup` (whether or
// not it then writes) and starts a new period. Returns whether it attempted a
// backup.
inline constexpr std::uint64_t kRouteBackupIntervalMs = 60000;
bool RunPeriodicRouteBackup(std::uint64_t nowMs, bool (*backup)() = BackupRoutesIfChanged);
// When RunPeriodicRouteBackup next backs up (steady ms), or nothing before
// its first call.
std::optional<std::uint64_t> NextPeriodicRouteBackupMs();

// Removes the backups beyond the 20 newest; files whose names are not of the
// backup time form are never touched.
void PruneRouteBackups();

namespace Backups {
// Forgets the periodic backup's last attempt.
void ResetForTesting();
}
