// clsHTTP, request side: the exact bytes handed to the socket, the send accounting and the
// failures of the sending phase.
#include "support/TempDir.h"
#include "test_clsHTTP_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <tuple>

using namespace httptest;

namespace {

const std::string Agent = "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)";
constexpr auto npos = std::string::npos;

std::string Head(const std::string& requestLine, const std::vector<std::string>& lines) {
    std::string head = requestLine + "\r\n";
    for (const std::string& line : lines)
        head += line + "\r\n";
    return head + "\r\n";
}

// The header names of a request head, in order.
std::vector<std::string> HeaderNames(const std::string& head) {
    std::vector<std::string> names;
    for (std::size_t pos = head.find("\r\n") + 2;
         pos < head.size() && head.find("\r\n", pos) != pos; pos = head.find("\r\n", pos) + 2)
        names.push_back(head.substr(pos, head.find(':', pos) - pos));
    return names;
}

} // namespace

// --- the request head ----------------------------------------------------------------------------

TEST_F(HttpTest, DefaultGetSendsOnlyTheSetHeadersInOrder) {
    http->Reset();
    EXPECT_EQ(States(), (std::vector<int32_t>{0}));
    http->SetAction("http://example.com/dir/index.php");
    http->Submit();
    EXPECT_EQ(net->Host(), "example.com");
    EXPECT_EQ(net->Port(), 80);
    EXPECT_TRUE(net->Sends().empty()) << "nothing is sent before the connection opens";
    net->Accept();

    const std::string expected =
        Head("GET /dir/index.php HTTP/1.1",
             {"Accept: */*", "Connection: Close", "Host: example.com", Agent});
    EXPECT_EQ(net->Sends(), std::vector<std::string>{expected});
    EXPECT_EQ(http->RequestHeader(), expected);
    EXPECT_EQ(http->RequestHeaderLength(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(http->RequestContentLength(), 0);
    EXPECT_EQ(States(), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(events[1].Text, "example.com");
    EXPECT_EQ(events[2].Text, "example.com");

    // HTTP/1.0 and HEAD change only the request line.
    Prepare("http://example.com/", 0, 2).SetProtocol(0);
    EXPECT_EQ(FirstLine(Go()), "HEAD / HTTP/1.0");
}

TEST_F(HttpTest, PortAndProxyFormWithProxyAuthorization) {
    const std::string url = "http://example.com:8080/a/b.php?x=1";
    EXPECT_EQ(Start(url), Head("GET /a/b.php?x=1 HTTP/1.1", {"Accept: */*", "Connection: Close",
                                                             "Host: example.com:8080", Agent}));
    EXPECT_EQ(net->Port(), 8080);

    Prepare(url, HttpFlags::UseProxy);
    http->SetProxyHostname("proxy.local");
    http->SetProxyPort(3128);
    http->SetProxyUsername("Aladdin");
    http->SetProxyPassword("open sesame");
    EXPECT_EQ(Go(), Head("GET " + url + " HTTP/1.1",
                         {"Accept: */*", "Connection: Close", "Host: example.com:8080",
                          "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==",
                          "Proxy-Connection: Close", Agent}));
    EXPECT_EQ(net->Host(), "proxy.local");
    EXPECT_EQ(net->Port(), 3128);
    // The state details name the server asked for, not the proxy.
    EXPECT_EQ(events.at(1).Text, "example.com");
}

// https: the head goes out only once TLS is up, byte for byte what plain http sends; through the
// proxy a CONNECT tunnel comes first and the proxy's credentials stay outside the tunnel.
TEST_F(HttpTest, HttpsSendsThePlainHeadInsideTlsDirectlyOrThroughATunnel) {
    struct Row {
        const char* url;
        bool proxy;
        const char* proxyUser; // "" for none
        const char* connect;   // the first send, "" when direct
        const char* host;      // Host inside TLS
    };
    const Row rows[] = {
        {"https://example.com/a/b.php?x=1", false, "", "", "example.com"},
        {"https://example.com:8443/a/b.php?x=1", false, "", "", "example.com:8443"},
        {"https://example.com/a/b.php?x=1", true, "",
         "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", "example.com"},
        {"https://example.com:8443/a/b.php?x=1", true, "Aladdin",
         "CONNECT example.com:8443 HTTP/1.1\r\nHost: example.com:8443\r\n"
         "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n",
         "example.com:8443"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url + std::string(row.proxy ? " via proxy " : " ") + row.proxyUser);
        Prepare(row.url, row.proxy ? HttpFlags::UseProxy : 0);
        http->SetUsername("u");
        if (row.proxy) {
            http->SetProxyHostname("proxy.local");
            http->SetProxyPort(3128);
            http->SetProxyUsername(row.proxyUser);
            http->SetProxyPassword(*row.proxyUser ? "open sesame" : "");
        }
        events.clear();
        http->Submit();
        net->Accept();
        EXPECT_EQ(net->Host(), row.proxy ? "proxy.local" : "example.com");
        if (row.proxy) {
            ASSERT_EQ(net->Sends(), (std::vector<std::string>{row.connect}));
            EXPECT_EQ(net->TlsPeerName(), "") << "no TLS before the proxy's answer";
            net->DrainAll(); // the CONNECT is not the request's: no progress, no state 5
            EXPECT_EQ(http->BytesSend(), 0);
            net->Feed("HTTP/1.1 200 Connection established\r\n\r\n");
        }
        EXPECT_EQ(net->TlsPeerName(), "example.com");
        EXPECT_EQ(States(), (std::vector<int32_t>{1})) << "nothing is sent before TLS is up";
        EXPECT_EQ(net->Sends().size(), row.proxy ? 1u : 0u);
        net->Secure();
        ASSERT_EQ(net->Sends().size(), net->SendsBeforeTls() + 1);
        EXPECT_EQ(net->Sends().back(),
                  Head("GET /a/b.php?x=1 HTTP/1.1",
                       {"Accept: */*", "Authorization: Basic dTo=", "Connection: Close",
                        std::string("Host: ") + row.host, Agent}));
        EXPECT_EQ(net->SendsWhileNotConnected(), 0);
        net->DrainAll();
        EXPECT_EQ(http->BytesSend(), http->RequestHeaderLength());
        Answer({"HTTP/1.1 200 OK\r\n\r\nsecret"});
        EXPECT_EQ(States(), (std::vector<int32_t>{1, 2, 3, 5, 6, 7, 8}));
        EXPECT_EQ(Last("complete")->Text, "secret");
    }
}

// Every way the secure channel can fail before the request: -3 with the reason, one
// DocumentComplete, and not a byte of the request sent.
TEST_F(HttpTest, SecureChannelFailuresEndBeforeTheRequest) {
    struct Row {
        bool proxy;
        std::function<void(testsupport::FakeSocket&)> fail;
        const char* details;
        int32_t code;
    };
    const Row rows[] = {
        {false, [](auto& n) { n.Fail(13, "The certificate of h cannot be trusted: expired"); },
         "Winsock Fehler 13: The certificate of h cannot be trusted: expired", 0},
        {false, [](auto& n) { n.PeerClose(); },
         "Fehler 104: The connection to h closed before it was secured", 0},
        {true,
         [](auto& n) {
             n.Feed("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic");
             n.Feed("\r\nContent-Length: 0\r\n\r\n");
         },
         "Fehler 407: Proxy Authentication Required (the proxy refused the tunnel to h:443)", 407},
        {true, [](auto& n) { n.Feed("HTTP/1.0 403 Forbidden\r\n\r\n"); },
         "Fehler 403: Forbidden (the proxy refused the tunnel to h:443)", 403},
        {true, [](auto& n) { n.Feed("HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 200 OK"); },
         "Fehler 200: Unexpected data after the tunnel to h:443 opened", 200},
        {true, [](auto& n) { n.PeerClose(); },
         "Fehler 104: The connection to h closed before it was secured", 0},
        {true,
         [](auto& n) {
             n.Feed("HTTP/1.1 200 OK\r\n\r\n");
             n.Fail(13, "The certificate of h cannot be trusted: wrong name");
         },
         "Winsock Fehler 13: The certificate of h cannot be trusted: wrong name", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.details);
        Prepare("https://h/", row.proxy ? HttpFlags::UseProxy : 0);
        http->SetProxyHostname("proxy");
        http->SetProxyPort(3128);
        events.clear();
        http->Submit();
        net->Accept();
        row.fail(*net);
        EXPECT_EQ(States(), (std::vector<int32_t>{1, -3}));
        EXPECT_EQ(events.at(1).Text, row.details);
        ASSERT_EQ(Count("complete"), 1);
        EXPECT_EQ(Last("complete")->Code, row.code);
        EXPECT_EQ(net->Sends().size(), row.proxy ? 1u : 0u) << "only the CONNECT may go out";
        EXPECT_EQ(net->State(), 0);
        net->Secure(); // a late handshake changes nothing
        EXPECT_EQ(Count("complete"), 1);
        EXPECT_EQ(net->Sends().size(), row.proxy ? 1u : 0u);
    }
}

TEST_F(HttpTest, BasicAuthorizationFromUrlAndProperties) {
    struct Row {
        const char *url, *username, *password, *expected; // "" when no Authorization is sent
    };
    const Row rows[] = {
        {"http://h/", "", "", ""},
        {"http://h/", "user", "pass", "Basic dXNlcjpwYXNz"}, // no padding
        {"http://h/", "ab", "cd", "Basic YWI6Y2Q="},         // one "="
        {"http://h/", "Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"http://user:pass@h/", "", "", "Basic dXNlcjpwYXNz"},  // from the URL
        {"http://x:pass@h/", "user", "", "Basic dXNlcjpwYXNz"}, // property replaces URL user
        {"http://h/", "", "pw", "Basic OnB3"},                  // password alone
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.url) + " " + row.username + ":" + row.password);
        Prepare(row.url);
        http->SetUsername(row.username);
        http->SetPassword(row.password);
        const std::string head = Go();
        if (*row.expected)
            EXPECT_TRUE(HasLine(head, std::string("Authorization: ") + row.expected)) << head;
        else
            EXPECT_EQ(head.find("Authorization"), npos) << head;
        EXPECT_EQ(net->Host(), "h");
    }
}

TEST_F(HttpTest, QueryStringsFromElements) {
    using Elements = std::vector<std::tuple<std::string, std::string, int32_t>>;
    struct Row {
        const char* url;
        int32_t method, encType;
        Elements elements;
        const char* request; // the request line without its protocol
    };
    const Row rows[] = {
        {"http://h/p.php?x=1", 0, 0, {{"a", "1", 0}, {"b", "2", 0}}, "GET /p.php?x=1&a=1&b=2"},
        {"http://h/p.php", 0, 0, {{"a", "1", 0}, {"b", "2", 0}}, "GET /p.php?a=1&b=2"},
        // The fragment is never sent.
        {"http://h/p.php?x=1#part", 0, 0, {{"a", "1", 0}}, "GET /p.php?x=1&a=1"},
        // A type 2 element first replaces the whole query; later it is an ordinary value.
        {"http://h/p.php?x=1", 0, 0, {{"q", "p=1&q=2", 2}, {"a", "1", 0}}, "GET /p.php?p=1&q=2"},
        {"http://h/p.php", 0, 0, {{"a", "1", 0}, {"q", "p=1", 2}}, "GET /p.php?a=1&q=p%3D1"},
        {"http://h/p.php", 0, 0, {{"a b", "a b&c", 0}}, "GET /p.php?a+b=a+b%26c"},
        {"http://h/", 0, 0, {{"f", "/tmp/x.txt", 1}}, "GET /?f=%2Ftmp%2Fx.txt"},
        // POST without a body encoding, or an unknown method, is a GET.
        {"http://h/p.php", 1, 0, {{"a", "1", 0}}, "GET /p.php?a=1"},
        {"http://h/p.php", 7, 1, {{"a", "1", 0}}, "GET /p.php?a=1"},
        {"http://h/p.php", 2, 0, {{"a", "1", 0}}, "HEAD /p.php?a=1"},
        {"http://h/a b/c.php", 0, 0, {}, "GET /a%20b/c.php"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        Prepare(row.url, 0, row.method, row.encType);
        for (const auto& [name, value, type] : row.elements)
            http->AddElement(name, value, type);
        EXPECT_EQ(FirstLine(Go()), std::string(row.request) + " HTTP/1.1");
        EXPECT_EQ(net->Sends().size(), 1u) << "a query request has no body";
        EXPECT_EQ(http->RequestContentLength(), 0);
    }
}

TEST_F(HttpTest, AddElementAndAddHeaderReplaceInPlaceOrAppend) {
    EXPECT_EQ(http->AddElement("a", "1", 0), 1);
    EXPECT_EQ(http->AddElement("b", "2", 0), 2);
    EXPECT_EQ(http->AddElement("a", "3", 0, true), 1);
    EXPECT_EQ(http->AddElement("A", "4", 0, true), 3) << "names match case-sensitively";
    EXPECT_EQ(http->AddElement("b", "5", 0), 4) << "without replace a second one is added";

    // Reset adds 15 default headers; a replaced one keeps its place.
    EXPECT_EQ(http->AddHeader("Accept", "text/html", true), 1);
    EXPECT_EQ(http->AddHeader("User-Agent", "Agent", true), 15);
    EXPECT_EQ(http->AddHeader("X-One", "1"), 16);
    EXPECT_EQ(http->AddHeader("X-One", "2"), 17);
    EXPECT_EQ(http->AddHeader("Cookie", "c=1", true), 8);
    http->SetAction("http://h/");
    EXPECT_EQ(Go(), Head("GET /?a=3&b=2&A=4&b=5 HTTP/1.1",
                         {"Accept: text/html", "Connection: Close", "Cookie: c=1", "Host: h",
                          "User-Agent: Agent", "X-One: 1", "X-One: 2"}));
}

TEST_F(HttpTest, HeaderValuesCannotStartLinesOfTheirOwn) {
    http->SetAction("http://h/");
    http->AddHeader("Cookie", "a=1\r\nX-Injected: 1", true);
    http->AddHeader("X-Name\r\nX-Injected", "v\r");
    http->SetUsername("user\r\n");
    const std::string head = Go();
    EXPECT_TRUE(HasLine(head, "Cookie: a=1X-Injected: 1")) << head;
    EXPECT_TRUE(HasLine(head, "X-NameX-Injected: v")) << head;
    EXPECT_EQ(head.find("\r\nX-Injected"), npos) << head;
    EXPECT_EQ(head.find("\r\n\r\n"), head.size() - 4) << "one blank line, at the end";

    // A ready-made query goes into the request line as it is, but for line breaks.
    Prepare("http://h/p.php").AddElement("q", "a=1\r\nX-Injected: 1\r\n", 2);
    EXPECT_EQ(FirstLine(Go()), "GET /p.php?a=1X-Injected: 1 HTTP/1.1");
}

TEST_F(HttpTest, RefererNamesTheFolderOfTheRequest) {
    const std::pair<const char*, const char*> rows[] = {
        {"http://h/a/b/c.php", "http://h/a/b/"},
        {"http://h:8080/a/c.php?x=1", "http://h:8080/a/"},
        {"http://h/", "http://h/"},
    };
    for (const auto& [url, referer] : rows)
        EXPECT_TRUE(HasLine(Start(url, HttpFlags::SendReferer), std::string("Referer: ") + referer))
            << url;
    EXPECT_EQ(Start("http://h/a/b/c.php").find("Referer"), npos);
    // A caller's Referer stays unless the flag asks for the folder.
    Prepare("http://h/a/b/c.php").AddHeader("Referer", "http://elsewhere/", true);
    EXPECT_TRUE(HasLine(Go(), "Referer: http://elsewhere/"));
}

// --- bodies ------------------------------------------------------------------------------------

TEST_F(HttpTest, UrlEncodedPost) {
    const auto formHead = [](const std::string& requestLine, int length) {
        return Head(requestLine, {"Accept: */*", "Content-Length: " + std::to_string(length),
                                  "Content-Type: application/x-www-form-urlencoded",
                                  "Connection: Close", "Host: h", Agent});
    };
    Prepare("http://h/login.php", 0, 1, 1);
    http->AddElement("user", "a b", 0);
    http->AddElement("pass", "x&y=z", 1); // the type does not matter here
    Go();
    EXPECT_EQ(net->Sends(), (std::vector<std::string>{formHead("POST /login.php HTTP/1.1", 23),
                                                      "user=a+b&pass=x%26y%3Dz"}));
    EXPECT_EQ(http->RequestContentLength(), 23);
    EXPECT_EQ(States(), (std::vector<int32_t>{0, 1, 2, 3, 4}));

    // Without elements the body is empty and announced as such.
    Prepare("http://h/x.php?a=1", 0, 1, 1);
    Go();
    EXPECT_EQ(net->Sent(), formHead("POST /x.php?a=1 HTTP/1.1", 0));
    net->DrainAll();
    EXPECT_EQ(http->State(), HttpState::Sent);
}

// The upload as this program sets it up: header order, pieces and the announced length.
TEST_F(HttpTest, MultipartUploadPiecesOrderAndLength) {
    testsupport::TempDir dir;
    std::string content(2500, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + 3);
    const std::string file = dir.WriteFile("pic.png", content);
    const std::string missing = dir.FilePath("missing.txt");
    Prepare("http://h:8931/upload.php?x=1",
            HttpFlags::DecodeChunked | HttpFlags::NoCache | HttpFlags::SendReferer, 1, 2);
    http->AddHeader("Cookie", "PHPSESSID=abc", true);
    http->AddHeader("X-Extra", "yes");
    http->AddElement("MAX_FILE_SIZE", "100", 0);
    http->AddElement("file", file, 1);
    http->AddElement("none", missing, 1);
    const std::string head = Go();

    EXPECT_EQ(FirstLine(head), "POST /upload.php?x=1 HTTP/1.1");
    EXPECT_EQ(HeaderNames(head),
              (std::vector<std::string>{"Accept", "Cache-Control", "Content-Length", "Content-Type",
                                        "Connection", "Cookie", "Host", "Pragma", "Referer",
                                        "User-Agent", "X-Extra"}));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        head, match,
        std::regex("\r\nContent-Type: multipart/form-data; boundary=(-{27}[0-9a-f]{10})\r\n")))
        << head;
    const std::string boundary = match[1];
    const std::string delimiter = "--" + boundary + "\r\n";
    const auto disposition = [](const std::string& name, const std::string& path) {
        return "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + path +
               "\"\r\n";
    };
    // Each value with its line break goes as one send; the file in pieces of 1,024 bytes.
    const std::vector<std::string> expected = {
        head,
        delimiter,
        "Content-Disposition: form-data; name=\"MAX_FILE_SIZE\"\r\n",
        "\r\n",
        "100\r\n",
        delimiter,
        disposition("file", file),
        "Content-Type: image/png\r\n",
        "\r\n",
        content.substr(0, 1024),
        content.substr(1024, 1024),
        content.substr(2048),
        "\r\n",
        delimiter,
        disposition("none", missing),
        "Content-Type: text/plain\r\n",
        "\r\n",
        "\r\n",
        "--" + boundary + "--\r\n"};
    EXPECT_EQ(net->Sends(), expected);
    const int64_t bodyBytes = net->SentTotal() - static_cast<int64_t>(head.size());
    EXPECT_EQ(http->RequestContentLength(), bodyBytes);
    EXPECT_TRUE(HasLine(head, "Content-Length: " + std::to_string(bodyBytes)));
    EXPECT_EQ(States(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST_F(HttpTest, MultipartNamesCannotBreakTheirQuotes) {
    testsupport::TempDir dir;
    const std::string file = dir.WriteFile("a\"b.txt", "x");
    Prepare("http://h/", 0, 1, 2);
    http->AddElement("n\"a\r\nme", "v", 0);
    http->AddElement("f\"", file, 1);
    Go();
    const std::string sent = net->Sent();
    EXPECT_NE(sent.find("Content-Disposition: form-data; name=\"n%22a%0D%0Ame\"\r\n"), npos);
    EXPECT_NE(sent.find("name=\"f%22\"; filename=\"" + dir.Path() + "/a%22b.txt\"\r\n"), npos);
    EXPECT_EQ(http->RequestContentLength(),
              static_cast<int64_t>(sent.size()) - http->RequestHeaderLength());
}

// --- accounting --------------------------------------------------------------------------------

TEST_F(HttpTest, SendProgressAndTimesCountFromTheirStamps) {
    EXPECT_EQ(http->RequestTime(), 0);
    EXPECT_EQ(http->Timeout(), 0);
    Prepare("http://h/", 0, 1, 1).AddElement("a", "1", 0);
    Go();
    const int64_t total = http->RequestHeaderLength() + http->RequestContentLength();
    events.clear();
    clock.Advance(4);
    EXPECT_EQ(http->RequestTime(), 4);
    EXPECT_EQ(http->Timeout(), 4);
    net->Drain(total - 1);
    EXPECT_EQ(http->BytesSend(), total - 1);
    EXPECT_EQ(http->State(), HttpState::SendingBody);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(http->Timeout(), 0) << "send progress is activity";
    net->Drain(1);
    EXPECT_EQ(http->BytesSend(), total);
    EXPECT_EQ(States(), (std::vector<int32_t>{5}));
    EXPECT_EQ(http->ReturnTime(), 0) << "nothing has arrived yet";

    net->Feed("HTTP/1.1 200 OK\r\n");
    clock.Advance(2);
    EXPECT_EQ(http->RequestTime(), 6);
    EXPECT_EQ(http->ReturnTime(), 2);
    EXPECT_EQ(http->Timeout(), 2);
    // Once the response has begun, late progress reports cannot move the state back.
    net->SendProgress(0, 0);
    EXPECT_EQ(States(), (std::vector<int32_t>{5, 6}));
    net->PeerClose();
    // The return stamp survives a new Submit, not a Reset.
    http->Submit();
    EXPECT_EQ(http->RequestTime(), 0);
    EXPECT_EQ(http->ReturnTime(), 2);
    http->Reset();
    EXPECT_EQ(http->ReturnTime(), 0);
}

// However large the file, the socket never holds more than 256 KiB of it, and the pieces still
// arrive whole and in order.
TEST_F(HttpTest, LargeUploadIsFedWithinTheHighWaterMark) {
    constexpr int64_t mark = 256 * 1024;
    testsupport::TempDir dir;
    const std::string file = dir.WriteRandomFile("big.bin", 6 * 1024 * 1024 + 123, 7);
    StartUpload(file);
    EXPECT_LE(net->SentTotal(), mark) << "the file must not be queued at once";
    // The network takes varying amounts; the client refills on each report.
    for (int64_t step : {int64_t{64 * 1024}, int64_t{1000}, int64_t{3 * 1024 * 1024}}) {
        for (int i = 0; i < 40; ++i)
            net->Drain(step);
        EXPECT_LE(net->BytesQueued(), mark);
    }
    net->SetDrainStep(50 * 1024);
    net->DrainAll();

    EXPECT_LE(net->PeakQueued(), mark);
    EXPECT_EQ(http->State(), HttpState::Sent);
    EXPECT_EQ(http->BytesSend(), http->RequestHeaderLength() + http->RequestContentLength());
    EXPECT_EQ(net->SentTotal(), http->BytesSend());
    // Sends 5 up to the closing line break are the file, in pieces of at most 1,024 bytes.
    const auto& sends = net->Sends();
    std::string body;
    for (std::size_t i = 5; i + 2 < sends.size(); ++i) {
        ASSERT_LE(sends[i].size(), 1024u) << i;
        body += sends[i];
    }
    EXPECT_EQ(testsupport::Sha256(body), testsupport::FileSha256(file));
    EXPECT_EQ(sends[sends.size() - 2], "\r\n");
}

// A form value larger than the mark cannot be split; it waits for an empty socket and goes
// alone, and neither it nor the file after it stalls the upload.
TEST_F(HttpTest, ValueLargerThanTheMarkGoesAloneWithoutStalling) {
    testsupport::TempDir dir;
    const std::string file = dir.WriteRandomFile("f.bin", 600 * 1024 + 5, 4);
    const std::string value(300 * 1024, 'v');
    Prepare("http://h/", 0, 1, 2);
    http->AddElement("small", "1", 0);
    http->AddElement("big", value, 0);
    http->AddElement("file", file, 1);
    Go();
    EXPECT_EQ(net->Sends().size(), 8u) << "head and the small field; the big value waits";
    net->SetDrainStep(7000);
    net->DrainAll();

    EXPECT_EQ(http->State(), HttpState::Sent);
    EXPECT_EQ(net->SentTotal(), http->RequestHeaderLength() + http->RequestContentLength());
    EXPECT_LE(net->PeakQueued(), static_cast<int64_t>(value.size() + 2));
    EXPECT_NE(std::find(net->Sends().begin(), net->Sends().end(), value + "\r\n"),
              net->Sends().end())
        << "the value and its line break as one send";
}

// However a request ends (sent, cancelled, failed, or its object destroyed) no file stays open.
TEST(HttpFiles, EveryEndClosesTheFilesOfTheRequest) {
    const auto openDescriptors = [] {
        namespace fs = std::filesystem;
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    testsupport::TempDir dir;
    const std::string upload = dir.WriteRandomFile("up.bin", 1024 * 1024, 2);
    const std::string body = dir.FilePath("body.bin");
    const auto before = openDescriptors();
    const auto startUpload = [&](HttpHarness& h) {
        h.StartUpload(upload);
        h.net->Drain(100 * 1024); // the file is open now, half sent
    };
    const auto startDownload = [&](HttpHarness& h) {
        h.Prepare("http://h/", HttpFlags::StoreInFile).SetFilePath(body);
        h.Go();
        h.net->Feed("HTTP/1.1 200 OK\r\n\r\npart");
    };
    {
        HttpHarness h;
        startUpload(h);
        h.net->DrainAll();
        h.Answer({"HTTP/1.1 200 OK\r\n\r\n"});
        EXPECT_EQ(h.Count("complete"), 1);
        startUpload(h);
        h.http->Cancel();
        startUpload(h);
        h.net->Fail(10054, "reset");
        startUpload(h);
        ASSERT_EQ(::truncate(upload.c_str(), 512 * 1024), 0);
        h.net->DrainAll(); // short read
        EXPECT_EQ(h.http->State(), HttpState::Failed);
        startDownload(h);
        h.net->PeerClose();
        startDownload(h);
        h.http->Cancel();
        startDownload(h);
        startUpload(h); // a new Submit drops the running request
    }
    {
        HttpHarness h;
        startDownload(h);
    }
    {
        HttpHarness h;
        ASSERT_EQ(::truncate(upload.c_str(), 1024 * 1024), 0);
        startUpload(h);
    }
    EXPECT_EQ(openDescriptors(), before);
}

// --- failures of the sending phase -----------------------------------------------------------

// Anything but an absolute http URL leaves no host: plain http is never sent to a TLS port.
TEST_F(HttpTest, UnusableActionFailsThroughTheErrorPath) {
    for (const char* action : {"not a url", "gopher://h/", "ftp://h/pub", "https:///x"}) {
        SCOPED_TRACE(action);
        Prepare(action, HttpFlags::SendReferer);
        events.clear();
        http->Submit();
        EXPECT_EQ(net->Host(), "");
        EXPECT_EQ(Count("complete"), 0) << "nothing is raised from inside Submit";
        ASSERT_TRUE(net->DeliverPendingFailure());
        EXPECT_EQ(States(), (std::vector<int32_t>{1, -3}));
        EXPECT_EQ(events[1].Text, "Winsock Fehler 11001: Host not found");
        EXPECT_EQ(Count("complete"), 1);
        EXPECT_EQ(Last("complete")->Code, 0);
        EXPECT_EQ(net->State(), 0);
        http->Cancel();
        EXPECT_EQ(Count("complete"), 1);
    }
}

TEST_F(HttpTest, BodyFileThatCannotBeOpenedEndsInsideSubmit) {
    testsupport::TempDir dir;
    Prepare("http://h/", HttpFlags::StoreInFile).SetFilePath(dir.FilePath("no/such/dir/out.bin"));
    events.clear();
    http->Submit();
    EXPECT_EQ(net->ConnectCount(), 0);
    EXPECT_EQ(States(), (std::vector<int32_t>{-3}));
    EXPECT_EQ(events[0].Text.rfind("Fehler 2: ", 0), 0u) << events[0].Text;
    ASSERT_EQ(Count("complete"), 1);
    EXPECT_EQ(Last("complete")->Code, 0);
    EXPECT_EQ(Last("complete")->Extra, "");
    EXPECT_EQ(Last("complete")->Text, "");
    EXPECT_EQ(completeMessage, "");
}

// A file that cannot be read (a pipe, no permission) fails before the head announces it; one that
// shrinks while it is sent fails when the bytes run out.
TEST_F(HttpTest, UploadFileThatCannotBeReadFails) {
    testsupport::TempDir dir;
    const std::string fifo = dir.FilePath("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string locked = dir.WriteFile("locked.bin", "secret");
    ::chmod(locked.c_str(), 0);
    const bool canReadLocked = ::access(locked.c_str(), R_OK) == 0; // root reads anything
    const std::string shrinking = dir.WriteRandomFile("data.bin", 1024 * 1024, 3);

    for (const std::string& path : {fifo, locked, shrinking}) {
        if (path == locked && canReadLocked)
            continue;
        SCOPED_TRACE(path);
        StartUpload(path);
        if (path == shrinking) {
            ASSERT_EQ(::truncate(path.c_str(), 300 * 1024), 0);
            net->DrainAll();
            EXPECT_LT(net->SentTotal(), http->RequestHeaderLength() + http->RequestContentLength());
        } else {
            EXPECT_EQ(States(), (std::vector<int32_t>{0, 1, 2, -3}));
            EXPECT_TRUE(net->Sends().empty()) << "no head announcing bytes that cannot be sent";
        }
        EXPECT_EQ(Last("state")->Code, HttpState::Failed);
        EXPECT_EQ(Last("state")->Text.rfind("Fehler ", 0), 0u) << Last("state")->Text;
        EXPECT_EQ(Count("complete"), 1);
        EXPECT_EQ(net->State(), 0);
    }
}
