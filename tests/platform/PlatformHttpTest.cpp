/*
 * Checks the HTTP download against a real socket server that runs on its own thread inside the
 * test process. A test builds a raw response, starts the server with it, requests its Url and
 * compares the result and the received body. HttpGetWithOptions is used where plain http has to
 * work, HttpGet where its https-only rule is the subject. The server is stopped and joined by its
 * destructor, so it lives exactly as long as the test's local variable. Bodies often start out as
 * "stale" to show that a failed call empties them.
 */
#include "app/Platform.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

namespace P = Tavrin::Platform;

// A tiny HTTP/1.1 server on 127.0.0.1 that answers every request with one
// fixed raw response (or, when `hang` is set, never answers until stopped).
class LocalHttpServer {
public:
    // With `answerAtOnce` the response follows the first bytes received,
    // whatever they are (a TLS greeting carries no end of HTTP headers).
    explicit LocalHttpServer(std::string response, bool hang = false, bool answerAtOnce = false)
        : m_response(std::move(response)), m_hang(hang), m_answerAtOnce(answerAtOnce)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port; getsockname below reads back which one it
        // was, and Url uses it.
        address.sin_port = 0;
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Listening starts before the constructor returns, so a client may connect at once; the
        // connection waits in the queue until Serve accepts it.
        listen(m_listen, 8);
        socklen_t length = sizeof address;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_stop = eventfd(0, EFD_CLOEXEC);
        // Started last, because Serve uses both descriptors from its first step.
        m_thread = std::thread([this] { Serve(); });
    }
    ~LocalHttpServer()
    {
        const std::uint64_t one = 1;
        // Nothing reads the eventfd, so it stays readable after this one write. Every later
        // WaitReadable therefore returns false, and the nested loops in Serve end one after the
        // other.
        [[maybe_unused]] ssize_t written = write(m_stop, &one, sizeof one);
        // The join comes before the closes, so the thread never polls a descriptor that is already
        // closed.
        m_thread.join();
        close(m_listen);
        close(m_stop);
    }

    std::string Url(const std::string& scheme = "http") const
    {
        return scheme + "://127.0.0.1:" + std::to_string(m_port) + "/updates/latest?os=linux";
    }
    int Connections() const { return m_connections.load(); }

private:
    // Blocks without a time limit until fd or the stop event has something, and returns false once
    // a stop was asked for. A closed or broken connection also ends the wait with true; the read
    // that follows then reports it.
    bool WaitReadable(int fd)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
        poll(fds, 2, -1);
        return (fds[1].revents & POLLIN) == 0;
    }

    void Serve()
    {
        while (WaitReadable(m_listen)) {
            const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // Counted before anything is read, so even a client that connects and sends nothing
            // shows up in Connections.
            ++m_connections;
            std::string request;
            char buffer[4096];
            // A request may arrive in pieces, so the text is collected until the blank line that
            // ends the headers.
            while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(client)) {
                const ssize_t got = read(client, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
                if (m_answerAtOnce)
                    break;
            }
            // The inner loop discards what arrives and ends when the client hangs up or the server
            // is stopped.
            if (m_hang) {
                // Keep the connection silent until the test ends.
                while (WaitReadable(client)) {
                    if (read(client, buffer, sizeof buffer) <= 0)
                        break;
                }
            } else {
                std::size_t sent = 0;
                // send may take only part of a large body. MSG_NOSIGNAL turns a connection closed
                // by the client into an error return; without it SIGPIPE would end the whole test
                // program.
                while (sent < m_response.size()) {
                    const ssize_t put =
                        send(client, m_response.data() + sent, m_response.size() - sent, MSG_NOSIGNAL);
                    if (put <= 0)
                        break; // the client gave up reading
                    sent += static_cast<std::size_t>(put);
                }
            }
            // For a response without Content-Length this close is what marks the end of the body.
            close(client);
        }
    }

    std::string m_response;
    bool m_hang;
    bool m_answerAtOnce;
    int m_listen = -1;
    int m_stop = -1;
    int m_port = 0;
    // Written by the server thread and read by the test thread, hence atomic.
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// Without the length header a client learns the body's size only when the connection closes, which
// is how BodyLimitIs65536Bytes reaches the check made while reading.
std::string Response(int status, const std::string& body, bool withLength = true)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
    if (withLength)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

// The first value lets plain http through, which HttpGet refuses; the second is the time limit
// that SilentServerTimesOut lowers to 200.
const P::HttpGetOptions kPlainHttp{true, 10000};

class PlatformHttpTest : public ::testing::Test {
protected:
    void SetUp() override { P::ResetForTesting(); }
    void TearDown() override { P::ResetForTesting(); }
};

TEST_F(PlatformHttpTest, Status200GivesTheBodyUnchanged)
{
    // The explicit length keeps the zero byte in the middle: 26 characters of JSON, \0, \xff and
    // the literal's own terminating zero make 29.
    const std::string body = std::string("{\"latest_version\":\"1.0.1\"}\0\xff", 29);
    LocalHttpServer server(Response(200, body));
    std::string received = "stale";
    ASSERT_TRUE(P::HttpGetWithOptions(server.Url(), received, kPlainHttp));
    EXPECT_EQ(received, body);
}

TEST_F(PlatformHttpTest, OtherStatusesFailWithAnEmptyBody)
{
    for (const int status : {204, 301, 404, 500}) {
        // A 204 response has no body by definition, so it gets an empty one.
        LocalHttpServer server(Response(status, status == 204 ? "" : "error page"));
        std::string received = "stale";
        EXPECT_FALSE(P::HttpGetWithOptions(server.Url(), received, kPlainHttp)) << status;
        EXPECT_EQ(received, "") << status;
    }
}

TEST_F(PlatformHttpTest, BodyLimitIs65536Bytes)
{
    struct Case {
        std::size_t size;
        bool withLength;
        bool ok;
    };
    const Case cases[] = {
        {65536, true, true},
        {65536, false, true},
        {65537, true, false},  // refused from the declared length
        {65537, false, false}, // refused while reading
        {4u << 20, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.withLength ? " declared" : " undeclared"));
        LocalHttpServer server(Response(200, std::string(c.size, 'a'), c.withLength));
        std::string received;
        EXPECT_EQ(P::HttpGetWithOptions(server.Url(), received, kPlainHttp), c.ok);
        // A refused body leaves nothing behind, not even the first 65536 bytes that were within
        // the limit.
        EXPECT_EQ(received.size(), c.ok ? c.size : 0u);
    }
}

TEST_F(PlatformHttpTest, HttpGetRefusesEverythingButHttps)
{
    LocalHttpServer server(Response(200, "would be accepted"));
    std::string received = "stale";
    EXPECT_FALSE(P::HttpGet(server.Url("http"), received));
    EXPECT_EQ(received, "");
    for (const char* url : {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd", "//127.0.0.1/x",
                            "https://", "https://host/a b"}) {
        EXPECT_FALSE(P::HttpGet(url, received)) << url;
    }
    // Nothing ever reached the server.
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(PlatformHttpTest, HttpsToAServerWithoutTlsFails)
{
    // Without answerAtOnce the server would keep waiting for a blank line while the client waits
    // for its handshake reply.
    LocalHttpServer server(Response(200, "plain text, no TLS"), false, /*answerAtOnce=*/true);
    std::string received;
    EXPECT_FALSE(P::HttpGet(server.Url("https"), received));
    EXPECT_EQ(received, "");
}

TEST_F(PlatformHttpTest, SilentServerTimesOut)
{
    LocalHttpServer server("", /*hang=*/true);
    std::string received = "stale";
    const P::HttpGetOptions quick{true, 200};
    EXPECT_FALSE(P::HttpGetWithOptions(server.Url(), received, quick));
    EXPECT_EQ(received, "");
}

TEST_F(PlatformHttpTest, TestHandlerStandsInForTheTransfer)
{
    std::string seenUrl;
    P::SetHttpGetForTesting([&](std::string_view url, std::string& body) {
        // The view is copied because it is only known to be valid during the call.
        seenUrl = std::string(url);
        // The "stale" text is already gone when the handler runs.
        EXPECT_TRUE(body.empty());
        body = "answer";
        return true;
    });
    std::string received = "stale";
    EXPECT_TRUE(P::HttpGet("https://updates.example/updates/latest?os=linux", received));
    EXPECT_EQ(received, "answer");
    EXPECT_EQ(seenUrl, "https://updates.example/updates/latest?os=linux");

    P::SetHttpGetForTesting(nullptr);
    EXPECT_FALSE(P::HttpGet("ftp://x", received));
}

} // namespace
