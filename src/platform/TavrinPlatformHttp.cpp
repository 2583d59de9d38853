// One blocking HTTPS GET through libcurl, for the update check. The answer
// comes from outside, so the transfer is held to https with the peer and host
// verified, a fixed time-out and a size limit that stops reading instead of
// buffering whatever the server sends.
#include "app/Platform.h"
#include "platform/PlatformUrl.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

std::mutex g_httpHookMutex;
Tavrin::Platform::HttpGetFunction g_httpGetHook;

struct Transfer {
    std::string data;
    bool tooLarge = false;
};

std::size_t WriteBody(char* bytes, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer->data.size() + length > Tavrin::Platform::kHttpGetMaxBodyBytes) {
        // Returning less than given makes curl abort the transfer.
        transfer->tooLarge = true;
        return 0;
    }
    transfer->data.append(bytes, length);
    return length;
}

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

namespace Tavrin::Platform {

bool HttpGetWithOptions(std::string_view url, std::string& body, const HttpGetOptions& options)
{
    body.clear();
    const std::string address = Detail::NormalizeWebUrl(url, options.allowPlainHttp);
    if (address.empty())
        return false;

    InitCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return false;

    const char* protocols = options.allowPlainHttp ? "http,https" : "https";
    Transfer transfer;
    CURL* handle = curl.get();
    bool configured =
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str()) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, options.timeoutMs) == CURLE_OK &&
        // Signals are not safe for timing out in a multi-threaded program.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        // A declared length over the limit fails before any body is read.
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(kHttpGetMaxBodyBytes)) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBody) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (!configured)
        return false;

    if (curl_easy_perform(handle) != CURLE_OK || transfer.tooLarge)
        return false;
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
        return false;
    body = std::move(transfer.data);
    return true;
}

bool HttpGet(std::string_view url, std::string& body)
{
    HttpGetFunction hook;
    {
        std::lock_guard lock(g_httpHookMutex);
        hook = g_httpGetHook;
    }
    if (hook) {
        body.clear();
        return hook(url, body);
    }
    return HttpGetWithOptions(url, body, HttpGetOptions{});
}

void SetHttpGetForTesting(HttpGetFunction handler)
{
    std::lock_guard lock(g_httpHookMutex);
    g_httpGetHook = std::move(handler);
}

} // namespace Tavrin::Platform
