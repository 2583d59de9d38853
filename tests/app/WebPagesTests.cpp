/*
 * Checks which web addresses the program offers and what it hands to the system to open, without
 * starting a browser. The fixture installs an opener that records each URL in `opened`, so a test
 * acts through the WebPages calls and then compares that list. Addresses, the opener and the
 * executable directory outlive a single test, so they are put back around each one. The
 * documentation tests follow the order of choice: a named site, then the installed README, then
 * the source tree's.
 */
#include "app/WebPages.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Localization.h"
#include "app/Log.h"
#include "app/Platform.h"
#include "support/TempAppData.h"

namespace W = Tavrin::WebPages;
namespace P = Tavrin::Platform;

namespace {

class WebPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        W::ResetForTesting();
        // Returning true reports a successful open. The lambda holds `this`, so TearDown has to
        // take it out before the fixture is destroyed.
        P::SetUrlOpenerForTesting([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override
    {
        ::unsetenv(W::kProductPageVariable);
        ::unsetenv(W::kDocumentationVariable);
        P::SetExecutableDirectoryForTesting({});
        P::SetUrlOpenerForTesting(nullptr);
        W::ResetForTesting();
    }
    // URLs in the order the opener got them, failed attempts included.
    std::vector<std::string> opened;
};

TEST_F(WebPagesTest, ThePlaceholderOrTextThatIsNoWebLinkIsNotOffered)
{
    // The cases below assume a build without its own page, so a build that has one stops here.
    ASSERT_FALSE(W::HasProductPage()) << "a build that names a web page of its own";
    EXPECT_NE(W::kPlaceholderProductPageUrl.find(".example.com/"), std::string_view::npos);
    EXPECT_NE(W::kPlaceholderDocumentationUrl.find(".example.com/"), std::string_view::npos);
    struct Case {
        const char* address;
        const char* offered; // the link opened, or null: not offered
    };
    // The first and sixth rows differ only in the domain: example.com is the placeholder and is
    // refused with or without its final slash, while example.org counts as a real site. The last
    // row shows that a bare host is opened with a slash added.
    const Case cases[] = {
        {"https://tavrin.example.com/", nullptr},
        {"https://tavrin.example.com", nullptr},
        {"", nullptr},
        {"tavrin.example.org", nullptr},
        {"ftp://tavrin.example.org/", nullptr},
        {"file:///usr/share/doc/", nullptr},
        {"https://tavrin.example.org/", "https://tavrin.example.org/"},
        {"http://tavrin.example.org", "http://tavrin.example.org/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        opened.clear();
        W::SetProductPageUrl(c.address);
        EXPECT_EQ(W::HasProductPage(), c.offered != nullptr);
        EXPECT_EQ(W::OpenProductPage(), c.offered != nullptr);
        // For a refused address the expected list is empty: the opener must not be called at all,
        // not merely report failure.
        EXPECT_EQ(opened, c.offered ? std::vector<std::string>{c.offered} : std::vector<std::string>{});
    }
}

TEST_F(WebPagesTest, DocumentationIsTheSiteElseTheInstalledReadmeElseTheSourceTreesOne)
{
    // An installed layout: <prefix>/lib/tavrin-pro/resources and
    // <prefix>/share/doc/tavrin-pro/README.md.
    TavrinTest::TempDir prefix;
    const std::filesystem::path resources = prefix.path / "lib" / "tavrin-pro" / "resources";
    std::filesystem::create_directories(resources);
    // Three levels up from this directory is the prefix, under which share/doc is found.
    P::SetExecutableDirectoryForTesting(resources);

    // No README installed: the source tree's, which this test's build has.
    W::ResetForTesting();
    const std::filesystem::path source = W::GetLocalDocumentation();
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(source.filename(), "README.md");
    EXPECT_TRUE(std::filesystem::exists(source.parent_path() / "CMakeLists.txt")) << source;
    EXPECT_TRUE(W::HasDocumentation());
    // Opening the path directly records the URL form of the source README as opened[0], so the
    // next call can be compared with it without spelling out that URL here.
    ASSERT_TRUE(P::OpenPath(source));
    EXPECT_TRUE(W::OpenDocumentation());

    const std::filesystem::path installed = prefix.path / "share" / "doc" / "tavrin-pro" / "README.md";
    std::filesystem::create_directories(installed.parent_path());
    std::ofstream(installed) << "# Tavrin Pro\n";
    // The README has appeared since the last lookup, so the state is reset before asking again.
    W::ResetForTesting();
    EXPECT_EQ(W::GetLocalDocumentation(), installed);
    EXPECT_TRUE(W::OpenDocumentation());

    // A documentation site named by the run wins over both.
    ::setenv(W::kDocumentationVariable, "https://docs.tavrin.example.org/", 1);
    W::ApplyFromEnvironment();
    EXPECT_TRUE(W::OpenDocumentation());
    // Setting the placeholder takes the site out of the running, and the installed README is next
    // in line.
    W::SetDocumentationUrl(std::string(W::kPlaceholderDocumentationUrl));
    EXPECT_TRUE(W::OpenDocumentation());

    // In order: the direct OpenPath, the source README, the installed one, the site, and the
    // installed one again.
    ASSERT_EQ(opened.size(), 5u);
    EXPECT_EQ(opened[1], opened[0]) << "the source tree's README";
    // Drops the direct open. In the list below opened[0] is then the source README's own entry,
    // which the line above has already checked.
    opened.erase(opened.begin());
    EXPECT_EQ(opened, (std::vector<std::string>{opened[0], "file://" + installed.string(),
                                                "https://docs.tavrin.example.org/",
                                                "file://" + installed.string()}));
}

// Where nothing opens it (a system without xdg-open), the documentation says
// where it lies: a warning in the log names it, and so does the toast, in the
// interface's language. Opened, it logs nothing.
TEST_F(WebPagesTest, DocumentationThatCannotBeOpenedSaysWhereItLies)
{
    TavrinTest::TempAppData appData;
    bool opens = false;
    // `opens` is captured by reference, so each case switches success and failure without
    // installing a new opener.
    P::SetUrlOpenerForTesting([&](const std::string& url) {
        opened.push_back(url);
        return opens;
    });
    const std::string readme = W::GetLocalDocumentation().string();
    ASSERT_FALSE(readme.empty()) << "the source tree's README";
    const std::string site = "https://docs.tavrin.example.org/";
    struct Case {
        const char* language;
        bool siteNamed;
        bool opens;
        const char* phrase; // of the toast; null: nothing logged
    };
    const Case cases[] = {
        {"en-US", false, false, "could not be opened"},
        {"ja-JP", false, false, "開けませんでした"},
        {"en-US", true, false, "could not be opened"},
        {"en-US", false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + (c.siteNamed ? " site" : " README") + (c.opens ? " opens" : ""));
        ASSERT_TRUE(Tavrin::Localization::Load(c.language));
        W::SetDocumentationUrl(c.siteNamed ? site : std::string(W::kPlaceholderDocumentationUrl));
        opens = c.opens;
        opened.clear();
        Tavrin::Logging::ResetForTesting();
        std::vector<std::string> lines;
        Tavrin::Logging::SetOutputForTesting([&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(W::OpenDocumentation(), c.opens);
        // Holds for the site too: when it fails to open, the README is not tried in its place.
        EXPECT_EQ(opened.size(), 1u) << "asked the opener once";
        // The entries and notifications are read only after the pending messages have been
        // processed.
        ProcessPendingLogs();
        if (c.phrase == nullptr) {
            EXPECT_TRUE(g_logEntries.empty());
            continue;
        }
        // The place named must be the one that was tried: the site's address if one is set, else
        // the README's path.
        const std::string& where = c.siteNamed ? site : readme;
        // The size is asserted first because the lines after it index element 0.
        ASSERT_EQ(g_logEntries.size(), 1u);
        EXPECT_EQ(g_logEntries[0].level, LogEntry::Level::Warning);
        EXPECT_NE(g_logEntries[0].message.find(where), std::string::npos) << g_logEntries[0].message;
        EXPECT_NE(g_logEntries[0].message.find("xdg-open"), std::string::npos) << g_logEntries[0].message;
        ASSERT_EQ(lines.size(), 1u) << "on the terminal and in application.log";
        ASSERT_EQ(g_logNotifications.size(), 1u);
        const std::string& toast = g_logNotifications[0].message;
        EXPECT_NE(toast.find(c.phrase), std::string::npos) << toast;
        EXPECT_NE(toast.find(where), std::string::npos) << toast;
    }
    Tavrin::Logging::ResetForTesting();
    Tavrin::Localization::ResetForTesting();
}

TEST_F(WebPagesTest, TheEnvironmentNamesTheWebPageForARun)
{
    ::setenv(W::kProductPageVariable, "", 1);
    // A variable that is set but empty offers no page, the same as an empty address.
    W::ApplyFromEnvironment();
    EXPECT_FALSE(W::HasProductPage());
    ::setenv(W::kProductPageVariable, "https://tavrin.example.org/", 1);
    W::ApplyFromEnvironment();
    EXPECT_EQ(W::GetProductPageUrl(), "https://tavrin.example.org/");
    EXPECT_TRUE(W::GetDocumentationUrl().empty()) << "each address has its own variable";
}

} // namespace
