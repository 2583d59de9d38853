/*
 * Checks outside text before it is used as a web address. NormalizeWebUrl first rejects bad bytes
 * with IsValidUtf8 and its own scan for blanks, then lets curl parse the rest and checks scheme
 * and host on the parsed parts, not on the raw text. Each failure gives an empty string.
 */
#include "platform/PlatformUrl.h"

#include <curl/curl.h>

#include <memory>

namespace Tavrin::Platform::Detail {

bool IsValidUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t codePoint = 0;
        // C0 and C1 could only start overlong forms, and F5 upward would exceed U+10FFFF, so
        // neither is accepted as a lead byte.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // Since i < size, the subtraction cannot wrap, and the loop below stays inside the text.
        if (size - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 decodes to 0, ED A0 80 to the
        // surrogate D800, and F4 90 80 80 to 0x110000.
        if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

std::string NormalizeWebUrl(std::string_view text, bool allowHttp)
{
    if (text.empty() || !IsValidUtf8(text))
        return {};
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below as
        // blanks.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return {};
    }

    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url)
        return {};
    // A string_view need not end in a null, which curl requires. The scan above has refused
    // embedded nulls, so curl sees the whole text.
    const std::string terminated(text);
    // No default scheme: the address must name its own.
    if (curl_url_set(url.get(), CURLUPART_URL, terminated.c_str(), 0) != CURLUE_OK)
        return {};

    auto getPart = [&](CURLUPart part, std::string& out) {
        char* value = nullptr;
        if (curl_url_get(url.get(), part, &value, 0) != CURLUE_OK || value == nullptr)
            return false;
        out = value;
        curl_free(value);
        return true;
    };

    std::string scheme;
    std::string host;
    std::string normalized;
    if (!getPart(CURLUPART_SCHEME, scheme) || !getPart(CURLUPART_HOST, host) || host.empty())
        return {};
    // curl reports the scheme in lower case.
    if (scheme != "https" && !(allowHttp && scheme == "http"))
        return {};
    if (!getPart(CURLUPART_URL, normalized))
        return {};
    return normalized;
}

} // namespace Tavrin::Platform::Detail
