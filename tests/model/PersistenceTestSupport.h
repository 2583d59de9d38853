// A fixture for the persistence tests: a private application-data folder,
// every model global back at its start value before and after each test, and
// the log drained into a list of messages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Log.h"
#include "app/Platform.h"
#include "app/ProgramState.h"
#include "model/Backups.h"
#include "model/ConfigFiles.h"
#include "model/EditorState.h"
#include "model/EngineLink.h"
#include "model/Hash.h"
#include "model/ModelClock.h"
#include "model/Presets.h"
#include "model/Profiles.h"
#include "model/RemoteControl.h"
#include "model/Settings.h"
#include "model/UndoHistory.h"
#include "support/TempAppData.h"

namespace TavrinTest {

inline void ResetPersistenceState()
{
    ProgramState::ResetForTesting();
    ChangeHashes::ResetForTesting();
    UndoHistory::ResetForTesting();
    Backups::ResetForTesting();
    Presets::ResetForTesting();
    ConfigFiles::ResetForTesting();
    RemoteControl::ResetForTesting();
    Tavrin::Profiles::ResetForTesting();
    Tavrin::ModelClock::ResetForTesting();
    Tavrin::EngineLink::ResetForTesting();
    Tavrin::Logging::ResetForTesting();
    g_settings = Tavrin::Settings{};
    g_editorState = EditorState{};
}

// Every message waiting in the log queue, oldest first.
inline std::vector<std::string> DrainLogMessages()
{
    std::vector<std::string> messages;
    PendingLogEntry entry;
    while (g_pendingLogEntries.TryDequeue(entry))
        messages.push_back(entry.message);
    return messages;
}

class PersistenceTest : public ::testing::Test {
protected:
    void SetUp() override { ResetPersistenceState(); }
    void TearDown() override { ResetPersistenceState(); }

    std::filesystem::path AppDir() const { return appData.AppDir(); }

    TempAppData appData;
};

} // namespace TavrinTest
