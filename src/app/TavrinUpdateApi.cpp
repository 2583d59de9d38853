#include "app/UpdateApi.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/Log.h"
#include "app/Platform.h"
#include "app/Version.h"

namespace Tavrin::Update {

namespace {

// Main thread only. The request thread sees none of this: it gets its own
// copies of the address and the transfer, and hands its answer back through
// the future.
#ifdef TAVRIN_UPDATE_ENDPOINT
constexpr std::string_view kBuiltInBase = TAVRIN_UPDATE_ENDPOINT;
#else
constexpr std::string_view kBuiltInBase;
#endif

std::string TrimmedBase(std::string base) {
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

Snapshot g_snapshot;
std::future<std::string> g_updateCheck;
std::string g_endpointBaseAddress(TrimmedBase(std::string(GetBuiltInEndpointBaseAddress())));
FetchFunction g_fetch;
PreferenceReader g_preferenceReader;

// The request, on its own thread: the offered version, or an empty text for
// any failure. Nothing escapes it, so the future never carries an exception.
std::string RunRequest(FetchFunction fetch, std::string address) noexcept {
    try {
        std::string body;
        if (!fetch(address, body))
            return {};
        return ParseLatestVersion(body);
    } catch (...) {
        return {};
    }
}

bool DefaultFetch(std::string_view url, std::string& body) {
    return Tavrin::Platform::HttpGet(url, body);
}

} // namespace

std::string_view GetBuiltInEndpointBaseAddress() {
    return kBuiltInBase.empty() ? kPlaceholderEndpointBaseAddress : kBuiltInBase;
}

bool IsSupported() {
    constexpr std::string_view kScheme = "https://";
    const std::string_view base = g_endpointBaseAddress;
    return base != kPlaceholderEndpointBaseAddress && base.size() > kScheme.size() && base.starts_with(kScheme);
}

Snapshot GetSnapshot() {
    return g_snapshot;
}

bool IsAcceptableVersion(std::string_view version) {
    if (version.empty() || version.size() > kMaxVersionLength)
        return false;
    for (char c : version) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '.' && c != '+' && c != '-')
            return false;
    }
    return true;
}

std::string ParseLatestVersion(std::string_view body) {
    const nlohmann::json root = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false,
                                                      /*ignore_comments=*/false);
    if (root.is_discarded() || !root.is_object())
        return {};
    auto member = root.find("latest_version");
    if (member == root.end() || !member->is_string())
        return {};
    // The answer is shown in the interface and written to the log, and it
    // comes from the network: anything but a short plain version text counts
    // as a failed check rather than being passed on.
    const auto& version = member->get_ref<const std::string&>();
    if (!IsAcceptableVersion(version))
        return {};
    return version;
}

void SetEndpointBaseAddress(std::string baseAddress) {
    g_endpointBaseAddress = TrimmedBase(std::move(baseAddress));
}

void ApplyEndpointFromEnvironment() {
    const char* configured = std::getenv(kEndpointVariable);
    if (configured != nullptr && configured[0] != '\0')
        SetEndpointBaseAddress(configured);
}

std::string GetEndpointAddress() {
    return g_endpointBaseAddress + std::string(kUpdatePathAndQuery);
}

void Start(bool enabled, bool force) {
    // No service of the project's own: nobody is asked anything.
    if (!IsSupported())
        return;
    if (!enabled && !force)
        return;
    if (g_snapshot.state == Snapshot::Checking)
        return;
    // The automatic check runs once per process; a finished check is repeated
    // only when the user asks.
    if (g_snapshot.state != Snapshot::Idle && !force)
        return;

    g_snapshot.state = Snapshot::Checking;
    g_snapshot.version.clear();
    FetchFunction fetch = g_fetch ? g_fetch : FetchFunction(DefaultFetch);
    try {
        g_updateCheck = std::async(std::launch::async, RunRequest, std::move(fetch), GetEndpointAddress());
    } catch (const std::exception&) {
        // No thread could be started: nothing will ever answer, so the check
        // has failed (rather than showing "checking" forever).
        g_snapshot.state = Snapshot::Failed;
    }
}

std::int32_t Poll() {
    if (g_snapshot.state != Snapshot::Checking || !g_updateCheck.valid())
        return kPollNothingNew;
    if (g_updateCheck.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return kPollNothingNew;

    std::string result = g_updateCheck.get();
    if (result.empty()) {
        g_snapshot.state = Snapshot::Failed;
        g_snapshot.version.clear();
        return kPollFailed;
    }
    // Versions are compared for equality only: any other answer, older or
    // spelt differently, is offered as an update.
    if (result == Tavrin::kVersion) {
        g_snapshot.state = Snapshot::UpToDate;
        g_snapshot.version.clear();
        return kPollUpToDate;
    }
    g_snapshot.state = Snapshot::Available;
    g_snapshot.version = std::move(result);
    return kPollAvailable;
}

void SetStartupCheckPreferenceReader(PreferenceReader reader) {
    g_preferenceReader = std::move(reader);
}

bool ReadStartupCheckPreference() {
    return g_preferenceReader ? g_preferenceReader() : true;
}

void SetFetchFunctionForTesting(FetchFunction fetch) {
    g_fetch = std::move(fetch);
}

void WaitForPendingCheckForTesting() {
    if (g_updateCheck.valid())
        g_updateCheck.wait();
}

void ResetForTesting() {
    WaitForPendingCheckForTesting();
    g_updateCheck = {};
    g_snapshot = Snapshot{};
    g_endpointBaseAddress = TrimmedBase(std::string(GetBuiltInEndpointBaseAddress()));
    g_fetch = nullptr;
    g_preferenceReader = nullptr;
}

} // namespace Tavrin::Update

void StartUpdateCheck(bool force) {
    using Tavrin::Update::Snapshot;
    const Snapshot::State before = Tavrin::Update::GetSnapshot().state;
    Tavrin::Update::Start(Tavrin::Update::ReadStartupCheckPreference(), force);
    if (before != Snapshot::Checking && Tavrin::Update::GetSnapshot().state == Snapshot::Checking)
        LogUpdateCheckStatus("Checking for updates...");
}

void LogUpdateCheckStatus(std::string_view message) {
    Log(LogEntry::Level::Info, std::string(message), {}, false);
}
