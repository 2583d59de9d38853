#pragma once

// The update check: one HTTPS request on a short-lived thread of its own asks
// the update service for the newest published version; the per-tick event
// pump polls for the answer and the interface shows the snapshot.
//
// Main thread only, except the request itself.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Tavrin::Update {

struct Snapshot {
    enum State : std::int32_t {
        Idle = 0,      // no check has run since the program started
        Checking = 1,  // a request is in flight
        UpToDate = 2,  // the service named the built-in version
        Available = 3, // the service named another version, kept in `version`
        Failed = 4,    // the request or its answer failed
    };

    State state = Idle;
    // The offered version while `state` is Available; empty otherwise.
    std::string version;
};

// Poll results.
inline constexpr std::int32_t kPollNothingNew = 0;
inline constexpr std::int32_t kPollUpToDate = 1;
inline constexpr std::int32_t kPollAvailable = 2;
inline constexpr std::int32_t kPollFailed = 3;

// Where the update service lives (scheme, host and leading path); the request
// goes to this base followed by kUpdatePathAndQuery. The project runs no such
// service yet, so the built-in base is a placeholder under a reserved example
// domain, and while it stays one there are no update checks at all: no
// request, no update section, no update button. A build names a real service
// with the CMake option TAVRIN_UPDATE_ENDPOINT, a run with the environment
// variable of the same name (kEndpointVariable).
inline constexpr std::string_view kPlaceholderEndpointBaseAddress = "https://updates.tavrin.example.com/api";
inline constexpr std::string_view kUpdatePathAndQuery = "/updates/latest?os=linux";
inline constexpr const char* kEndpointVariable = "TAVRIN_UPDATE_ENDPOINT";

// Longest version text accepted from the service.
inline constexpr std::size_t kMaxVersionLength = 64;

// Whether update checks exist here: the base address names a real service
// over HTTPS (not the placeholder).
bool IsSupported();
Snapshot GetSnapshot();
// enabled: automatic checks are allowed; force: the user asked for one.
void Start(bool enabled, bool force);
// kPollNothingNew, kPollUpToDate, kPollAvailable or kPollFailed.
std::int32_t Poll();

// The base address built in: the build's TAVRIN_UPDATE_ENDPOINT, or the
// placeholder.
std::string_view GetBuiltInEndpointBaseAddress();
// The endpoint's base address (the built-in one until changed); trailing
// slashes are dropped.
void SetEndpointBaseAddress(std::string baseAddress);
// Takes the base address from the environment variable kEndpointVariable
// when it is set and not empty (start-up calls this before its check).
void ApplyEndpointFromEnvironment();
std::string GetEndpointAddress();

// Reads the answer's body: the offered version, or an empty text when the
// body is not a JSON object whose "latest_version" is a version text.
std::string ParseLatestVersion(std::string_view body);
// A version text the program accepts: 1 to kMaxVersionLength characters of
// ASCII letters, digits, '.', '+' and '-'.
bool IsAcceptableVersion(std::string_view version);

// Where StartUpdateCheck reads the "check for updates at start-up" preference.
// Start-up points it at the live settings; until then the preference's
// default (true) applies.
using PreferenceReader = std::function<bool()>;
void SetStartupCheckPreferenceReader(PreferenceReader reader);
bool ReadStartupCheckPreference();

// ---- Test hooks ---------------------------------------------------------------
// The transfer used by the next checks (null restores
// Tavrin::Platform::HttpGet). It is copied into each request when it starts.
using FetchFunction = std::function<bool(std::string_view url, std::string& body)>;
void SetFetchFunctionForTesting(FetchFunction fetch);
// Blocks until the running request, if any, has produced its result (Poll
// still has to take it).
void WaitForPendingCheckForTesting();
// Waits for a running request, then restores Idle, the built-in address, the
// real transfer and the default preference reader.
void ResetForTesting();

} // namespace Tavrin::Update

// Starts a check under the start-up preference (force: the user asked) and
// logs "Checking for updates..." when a new request was launched.
void StartUpdateCheck(bool force);
// Logs the message at level Info.
void LogUpdateCheckStatus(std::string_view message);
