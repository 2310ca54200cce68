// clsHTTP, request side: the exact bytes handed to the socket, the send accounting and the
// failures of the sending phase.
#include "http/modHTTP.h"
#include "support/Support.h"
#include "test_clsHTTP_fixture.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <tuple>

using namespace httptest;
using testsupport::WriteFile;
using testsupport::WriteRandomFile;

namespace {

const std::string Agent = "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)";
const std::string Aladdin = "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==";
constexpr auto npos = std::string::npos;

std::string Head(const std::string& requestLine, const std::vector<std::string>& lines) {
    std::string head = requestLine + "\r\n";
    for (const std::string& line : lines)
        head += line + "\r\n";
    return head + "\r\n";
}

std::string Path(const QTemporaryDir& dir, const std::string& name) {
    return dir.filePath(QString::fromStdString(name)).toStdString();
}

} // namespace

TEST_F(HttpTest, PlainHeadsDirectAndThroughTheProxy) {
    http->Reset();
    EXPECT_EQ(States(), "0");
    struct Row {
        const char* url;
        bool proxy;
        int32_t method, protocol;
        std::string head;
        const char* host;
        int32_t port;
    };
    const Row rows[] = {
        {"http://example.com/dir/index.php", false, 0, 1,
         Head("GET /dir/index.php HTTP/1.1",
              {"Accept: */*", "Connection: Close", "Host: example.com", Agent}),
         "example.com", 80},
        {"http://example.com:8080/a/b.php?x=1", false, 0, 1,
         Head("GET /a/b.php?x=1 HTTP/1.1",
              {"Accept: */*", "Connection: Close", "Host: example.com:8080", Agent}),
         "example.com", 8080},
        {"http://example.com:8080/a/b.php?x=1", true, 0, 1,
         Head("GET http://example.com:8080/a/b.php?x=1 HTTP/1.1",
              {"Accept: */*", "Connection: Close", "Host: example.com:8080",
               "Proxy-Authorization: " + Aladdin, "Proxy-Connection: Close", Agent}),
         "proxy.local", 3128},
        {"http://example.com/", false, 2, 0,
         Head("HEAD / HTTP/1.0", {"Accept: */*", "Connection: Close", "Host: example.com", Agent}),
         "example.com", 80}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.head);
        Prepare(row.url, row.proxy ? HttpFlags::UseProxy : 0, row.method).SetProtocol(row.protocol);
        if (row.proxy) {
            http->SetProxyHostname("proxy.local");
            http->SetProxyPort(3128);
            http->SetProxyUsername("Aladdin");
            http->SetProxyPassword("open sesame");
        }
        http->Submit();
        EXPECT_TRUE(net->Sends().empty()) << "nothing is sent before the connection opens";
        net->Accept();
        EXPECT_EQ(net->Sends(), std::vector<std::string>{row.head});
        EXPECT_EQ(net->Host() + ":" + std::to_string(net->Port()),
                  row.host + (":" + std::to_string(row.port)));
        EXPECT_EQ(http->RequestHeader(), row.head);
        EXPECT_EQ(http->RequestHeaderLength(), static_cast<int64_t>(row.head.size()));
        EXPECT_EQ(http->RequestContentLength(), 0);
        EXPECT_EQ(States(), "1,2,3");
        // The details name the server asked for, not the proxy.
        EXPECT_EQ(events.at(0).Text + events.at(1).Text, "example.comexample.com");
    }
}

// https: the head goes out only once TLS is up, byte for byte what plain http sends; through the
// proxy a CONNECT tunnel comes first and the proxy's credentials stay outside the tunnel.
TEST_F(HttpTest, HttpsSendsThePlainHeadInsideTlsDirectlyOrThroughATunnel) {
    struct Row {
        const char *url, *proxyUser, *connect, *host; // connect "" when direct
    };
    const Row rows[] = {{"https://example.com/a/b.php?x=1", nullptr, "", "example.com"},
                        {"https://example.com:8443/a/b.php?x=1", nullptr, "", "example.com:8443"},
                        {"https://example.com/a/b.php?x=1", "",
                         "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
                         "example.com"},
                        {"https://example.com:8443/a/b.php?x=1", "Aladdin",
                         "CONNECT example.com:8443 HTTP/1.1\r\nHost: example.com:8443\r\n"
                         "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n",
                         "example.com:8443"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.connect);
        const bool proxy = row.proxyUser != nullptr;
        Prepare(row.url, proxy ? HttpFlags::UseProxy : 0).SetUsername("u");
        if (proxy) {
            http->SetProxyHostname("proxy.local");
            http->SetProxyPort(3128);
            http->SetProxyUsername(row.proxyUser);
            http->SetProxyPassword(*row.proxyUser ? "open sesame" : "");
        }
        Go();
        EXPECT_EQ(net->Host(), proxy ? "proxy.local" : "example.com");
        if (proxy) {
            ASSERT_EQ(net->Sends(), (std::vector<std::string>{row.connect}));
            EXPECT_EQ(net->TlsPeerName(), "") << "no TLS before the proxy's answer";
            net->DrainAll(); // the CONNECT is not the request's: no progress, no state 5
            EXPECT_EQ(http->BytesSend(), 0);
            net->Feed("HTTP/1.1 200 Connection established\r\n\r\n");
        }
        EXPECT_EQ(net->TlsPeerName(), "example.com");
        EXPECT_EQ(States(), "1") << "nothing is sent before TLS is up";
        EXPECT_EQ(net->Sends().size(), proxy ? 1u : 0u);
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
        EXPECT_EQ(States(), "1,2,3,5,6,7,8");
        EXPECT_EQ(Last("complete").Text, "secret");
    }
}

// Every way the secure channel can fail before the request: -3 with the reason, one
// DocumentComplete, and not a byte of the request sent.
TEST_F(HttpTest, SecureChannelFailuresEndBeforeTheRequest) {
    using Net = testsupport::FakeSocket;
    const std::string refused = " (the proxy refused the tunnel to h:443)";
    const std::string closed = "Fehler 104: The connection to h closed before it was secured";
    const std::tuple<bool, std::function<void(Net&)>, std::string, int32_t> rows[] = {
        {false, [](Net& n) { n.Fail(13, "The certificate of h cannot be trusted: expired"); },
         "Winsock Fehler 13: The certificate of h cannot be trusted: expired", 0},
        {false, [](Net& n) { n.PeerClose(); }, closed, 0},
        {true,
         [](Net& n) {
             n.Feed("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic");
             n.Feed("\r\nContent-Length: 0\r\n\r\n");
         },
         "Fehler 407: Proxy Authentication Required" + refused, 407},
        {true, [](Net& n) { n.Feed("HTTP/1.0 403 Forbidden\r\n\r\n"); },
         "Fehler 403: Forbidden" + refused, 403},
        {true, [](Net& n) { n.Feed("HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 200 OK"); },
         "Fehler 200: Unexpected data after the tunnel to h:443 opened", 200},
        {true, [](Net& n) { n.PeerClose(); }, closed, 0},
        {true,
         [](Net& n) {
             n.Feed("HTTP/1.1 200 OK\r\n\r\n");
             n.Fail(13, "The certificate of h cannot be trusted: wrong name");
         },
         "Winsock Fehler 13: The certificate of h cannot be trusted: wrong name", 0}};
    for (const auto& [proxy, fail, details, code] : rows) {
        SCOPED_TRACE(details);
        Prepare("https://h/", proxy ? HttpFlags::UseProxy : 0).SetProxyHostname("proxy");
        http->SetProxyPort(3128);
        Go();
        fail(*net);
        net->Secure(); // a late handshake changes nothing
        EXPECT_EQ(Trace(), "state:1,state:-3,complete:" + std::to_string(code));
        EXPECT_EQ(events.at(1).Text, details);
        EXPECT_EQ(net->Sends().size(), proxy ? 1u : 0u) << "only the CONNECT may go out";
        EXPECT_EQ(net->State(), 0);
    }
}

TEST_F(HttpTest, BasicAuthorizationFromUrlAndProperties) {
    const std::tuple<const char*, const char*, const char*, std::string> rows[] = {
        {"http://h/", "", "", ""},
        {"http://h/", "user", "pass", "dXNlcjpwYXNz"}, // no padding
        {"http://h/", "ab", "cd", "YWI6Y2Q="},         // one "="
        {"http://h/", "Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"http://user:pass@h/", "", "", "dXNlcjpwYXNz"},  // from the URL
        {"http://x:pass@h/", "user", "", "dXNlcjpwYXNz"}, // property replaces the URL's user
        {"http://h/", "", "pw", "OnB3"}                   // password alone
    };
    for (const auto& [url, user, password, expected] : rows) {
        Prepare(url).SetUsername(user);
        http->SetPassword(password);
        const std::string head = Go();
        EXPECT_EQ(modHTTP::HeaderValue(head, "Authorization:", "-"),
                  expected.empty() ? "-" : "Basic " + expected)
            << url << " " << user << ":" << password;
        EXPECT_EQ(net->Host(), "h");
    }
}

TEST_F(HttpTest, QueryStringsFromElements) {
    using Elements = std::vector<std::tuple<std::string, std::string, int32_t>>;
    const std::tuple<const char*, int32_t, int32_t, Elements, const char*> rows[] = {
        {"http://h/p.php?x=1", 0, 0, {{"a", "1", 0}, {"b", "2", 0}}, "GET /p.php?x=1&a=1&b=2"},
        {"http://h/p.php", 0, 0, {{"a", "1", 0}, {"b", "2", 0}}, "GET /p.php?a=1&b=2"},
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
        // A ready-made query goes in as it is, but for line breaks.
        {"http://h/p.php",
         0,
         0,
         {{"q", "a=1\r\nX-Injected: 1\r\n", 2}},
         "GET /p.php?a=1X-Injected: 1"}};
    for (const auto& [url, method, encType, elements, request] : rows) {
        Prepare(url, 0, method, encType);
        for (const auto& [name, value, type] : elements)
            http->AddElement(name, value, type);
        EXPECT_EQ(FirstLine(Go()), std::string(request) + " HTTP/1.1");
        EXPECT_EQ(net->Sends().size(), 1u) << request << ": a query request has no body";
        EXPECT_EQ(http->RequestContentLength(), 0);
    }
}

TEST_F(HttpTest, AddElementAndAddHeaderReplaceInPlaceOrAppend) {
    Prepare("http://h/");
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
    EXPECT_EQ(Go(), Head("GET /?a=3&b=2&A=4&b=5 HTTP/1.1",
                         {"Accept: text/html", "Connection: Close", "Cookie: c=1", "Host: h",
                          "User-Agent: Agent", "X-One: 1", "X-One: 2"}));
}

TEST_F(HttpTest, NamesAndValuesCannotStartLinesOfTheirOwn) {
    Prepare("http://h/").AddHeader("Cookie", "a=1\r\nX-Injected: 1", true);
    http->AddHeader("X-Name\r\nX-Injected", "v\r");
    http->SetUsername("user\r\n");
    const std::string head = Go();
    EXPECT_TRUE(HasLine(head, "Cookie: a=1X-Injected: 1")) << head;
    EXPECT_TRUE(HasLine(head, "X-NameX-Injected: v")) << head;
    EXPECT_EQ(head.find("\r\nX-Injected"), npos) << head;
    EXPECT_EQ(head.find("\r\n\r\n"), head.size() - 4) << "one blank line, at the end";

    // Multipart names are escaped, and a file goes by its own name only.
    QTemporaryDir dir;
    Prepare("http://h/", 0, 1, 2).AddElement("n\"a\r\nme", "v", 0);
    http->AddElement("f\"", WriteFile(dir, "a\"b.txt", "x"), 1);
    Go();
    const std::string sent = net->Sent();
    EXPECT_NE(sent.find("Content-Disposition: form-data; name=\"n%22a%0D%0Ame\"\r\n"), npos);
    EXPECT_NE(sent.find("name=\"f%22\"; filename=\"a%22b.txt\"\r\n"), npos) << sent;
    EXPECT_EQ(http->RequestContentLength(),
              static_cast<int64_t>(sent.size()) - http->RequestHeaderLength());
}

TEST_F(HttpTest, RefererNamesTheFolderOfTheRequest) {
    const std::pair<const char*, const char*> rows[] = {
        {"http://h/a/b/c.php", "http://h/a/b/"},
        {"http://h:8080/a/c.php?x=1", "http://h:8080/a/"},
        {"http://h/", "http://h/"}};
    for (const auto& [url, referer] : rows)
        EXPECT_TRUE(HasLine(Start(url, HttpFlags::SendReferer), std::string("Referer: ") + referer))
            << url;
    EXPECT_EQ(Start("http://h/a/b/c.php").find("Referer"), npos);
    Prepare("http://h/a/b/c.php").AddHeader("Referer", "http://elsewhere/", true);
    EXPECT_TRUE(HasLine(Go(), "Referer: http://elsewhere/")) << "a caller's Referer stays";
}

TEST_F(HttpTest, UrlEncodedPost) {
    const auto formHead = [](const std::string& requestLine, int length) {
        return Head(requestLine, {"Accept: */*", "Content-Length: " + std::to_string(length),
                                  "Content-Type: application/x-www-form-urlencoded",
                                  "Connection: Close", "Host: h", Agent});
    };
    Prepare("http://h/login.php", 0, 1, 1).AddElement("user", "a b", 0);
    http->AddElement("pass", "x&y=z", 1); // the type does not matter here
    Go();
    EXPECT_EQ(net->Sends(), (std::vector<std::string>{formHead("POST /login.php HTTP/1.1", 23),
                                                      "user=a+b&pass=x%26y%3Dz"}));
    EXPECT_EQ(http->RequestContentLength(), 23);
    EXPECT_EQ(States(), "1,2,3,4");
    // Without elements the body is empty and announced as such.
    Prepare("http://h/x.php?a=1", 0, 1, 1);
    Go();
    EXPECT_EQ(net->Sent(), formHead("POST /x.php?a=1 HTTP/1.1", 0));
    net->DrainAll();
    EXPECT_EQ(http->State(), HttpState::Sent);
}

TEST_F(HttpTest, MultipartUploadPiecesOrderAndLength) {
    QTemporaryDir dir;
    std::string content(2500, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + 3);
    Prepare("http://h:8931/upload.php?x=1",
            HttpFlags::DecodeChunked | HttpFlags::NoCache | HttpFlags::SendReferer, 1, 2);
    http->AddHeader("Cookie", "PHPSESSID=abc", true);
    http->AddHeader("X-Extra", "yes");
    http->AddElement("MAX_FILE_SIZE", "100", 0);
    http->AddElement("file", WriteFile(dir, "pic.png", content), 1);
    http->AddElement("none", Path(dir, "missing.txt"), 1);
    const std::string head = Go();

    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        head, match,
        std::regex("^POST /upload.php\\?x=1 HTTP/1.1\r\nAccept: .*\r\nCache-Control: .*\r\n"
                   "Content-Length: .*\r\nContent-Type: multipart/form-data; "
                   "boundary=(-{27}[0-9a-f]{10})\r\nConnection: .*\r\nCookie: .*\r\nHost: .*\r\n"
                   "Pragma: .*\r\nReferer: .*\r\nUser-Agent: .*\r\nX-Extra: yes\r\n\r\n$")))
        << head;
    const std::string delimiter = "--" + match.str(1) + "\r\n";
    const auto disposition = [](const std::string& name, const std::string& file) {
        return "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file +
               "\"\r\n";
    };
    // Each value with its line break goes as one send; the file in pieces of 1,024 bytes.
    const std::vector<std::string> expected = {head,
                                               delimiter,
                                               "Content-Disposition: form-data; "
                                               "name=\"MAX_FILE_SIZE\"\r\n",
                                               "\r\n",
                                               "100\r\n",
                                               delimiter,
                                               disposition("file", "pic.png"),
                                               "Content-Type: image/png\r\n",
                                               "\r\n",
                                               content.substr(0, 1024),
                                               content.substr(1024, 1024),
                                               content.substr(2048),
                                               "\r\n",
                                               delimiter,
                                               disposition("none", "missing.txt"),
                                               "Content-Type: text/plain\r\n",
                                               "\r\n",
                                               "\r\n",
                                               "--" + match.str(1) + "--\r\n"};
    EXPECT_EQ(net->Sends(), expected);
    const int64_t bodyBytes = net->SentTotal() - static_cast<int64_t>(head.size());
    EXPECT_EQ(http->RequestContentLength(), bodyBytes);
    EXPECT_TRUE(HasLine(head, "Content-Length: " + std::to_string(bodyBytes)));
    EXPECT_EQ(States(), "1,2,3,4");
}

TEST_F(HttpTest, SendProgressAndTimesCountFromTheirStamps) {
    EXPECT_EQ(http->RequestTime() + http->Timeout(), 0);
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
    EXPECT_EQ(http->Timeout(), 0) << "send progress is activity";
    net->Drain(1);
    EXPECT_EQ(http->BytesSend(), total);
    EXPECT_EQ(States(), "5");
    EXPECT_EQ(http->ReturnTime(), 0) << "nothing has arrived yet";

    net->Feed("HTTP/1.1 200 OK\r\n");
    clock.Advance(2);
    EXPECT_EQ(http->RequestTime(), 6);
    EXPECT_EQ(http->ReturnTime(), 2);
    EXPECT_EQ(http->Timeout(), 2);
    net->SendProgress(0, 0); // late: cannot move the state back
    EXPECT_EQ(States(), "5,6");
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
    QTemporaryDir dir;
    const std::string file = WriteRandomFile(dir, "big.bin", 6 * 1024 * 1024 + 123, 7);
    StartUpload(file);
    EXPECT_LE(net->SentTotal(), mark) << "the file must not be queued at once";
    for (int64_t step : {int64_t{64 * 1024}, int64_t{1000}, int64_t{3 * 1024 * 1024}})
        for (int i = 0; i < 40; ++i)
            net->Drain(step);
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
    EXPECT_EQ(testsupport::Sha256Hex(body), testsupport::FileSha256Hex(file));
    EXPECT_EQ(sends[sends.size() - 2], "\r\n");
}

// A form value larger than the mark cannot be split; it waits for an empty socket and goes
// alone, and neither it nor the file after it stalls the upload.
TEST_F(HttpTest, ValueLargerThanTheMarkGoesAloneWithoutStalling) {
    QTemporaryDir dir;
    const std::string file = WriteRandomFile(dir, "f.bin", 600 * 1024 + 5, 4);
    const std::string value(300 * 1024, 'v');
    Prepare("http://h/", 0, 1, 2).AddElement("small", "1", 0);
    http->AddElement("big", value, 0);
    http->AddElement("file", file, 1);
    Go();
    EXPECT_EQ(net->Sends().size(), 8u) << "head and the small field; the big value waits";
    // The file measured for the head is the one sent, whatever is put in its place meanwhile.
    const std::string measured = testsupport::ReadAll(file);
    std::filesystem::rename(WriteRandomFile(dir, "other.bin", 600 * 1024 + 5, 5), file);
    net->SetDrainStep(7000);
    net->DrainAll();
    EXPECT_EQ(http->State(), HttpState::Sent);
    EXPECT_EQ(net->SentTotal(), http->RequestHeaderLength() + http->RequestContentLength());
    EXPECT_LE(net->PeakQueued(), static_cast<int64_t>(value.size() + 2));
    EXPECT_EQ(std::count(net->Sends().begin(), net->Sends().end(), value + "\r\n"), 1);
    EXPECT_NE(net->Sent().find(measured), npos);
}

// However a request ends (sent, cancelled, failed, or its object destroyed) no file stays open.
TEST(HttpFiles, EveryEndClosesTheFilesOfTheRequest) {
    const auto openDescriptors = [] {
        namespace fs = std::filesystem;
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    QTemporaryDir dir;
    const std::string upload = WriteRandomFile(dir, "up.bin", 1024 * 1024, 2);
    const auto before = openDescriptors();
    const auto startUpload = [&](HttpHarness& h) {
        h.StartUpload(upload);
        h.net->Drain(100 * 1024); // the file is open now, half sent
    };
    const auto startDownload = [&](HttpHarness& h) {
        h.Prepare("http://h/", HttpFlags::StoreInFile).SetFilePath(Path(dir, "body.bin"));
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

// Anything but an absolute http(s) URL leaves no host: plain http is never sent to a TLS port,
// and nothing goes to a proxy either (it would be sent the cookies and the body).
TEST_F(HttpTest, UnusableActionFailsThroughTheErrorPath) {
    for (const int32_t proxy : {0, HttpFlags::UseProxy})
        for (const char* action :
             {"not a url", "gopher://h/", "ftp://h/pub", "https:///x", "http:///x", "t:"}) {
            SCOPED_TRACE(std::string(action) + (proxy ? " through a proxy" : ""));
            Prepare(action, HttpFlags::SendReferer | proxy).SetProxyHostname("proxy.local");
            http->SetProxyPort(3128);
            http->Submit();
            EXPECT_EQ(net->Host(), "");
            EXPECT_EQ(Count("complete"), 0) << "nothing is raised from inside Submit";
            ASSERT_TRUE(net->DeliverPendingFailure());
            http->Cancel();
            EXPECT_EQ(Trace(), "state:1,state:-3,complete:0");
            EXPECT_EQ(events[1].Text, "Winsock Fehler 11001: Host not found");
            EXPECT_EQ(net->State(), 0);
        }
    // Nor is an unusable redirect sent to the proxy.
    Prepare("http://h/", HttpFlags::FollowRedirects | HttpFlags::UseProxy, 1, 1)
        .SetProxyHostname("proxy.local");
    http->SetProxyPort(3128);
    http->AddHeader("Cookie", "PHPSESSID=secret", true);
    http->AddElement("a", "1", 0);
    Go();
    net->DrainAll();
    net->ClearRecord();
    const int32_t connects = net->ConnectCount();
    Answer({"HTTP/1.1 302\r\nLocation:t:\r\n\r\n"});
    EXPECT_EQ(net->ConnectCount(), connects + 1);
    EXPECT_EQ(net->Host(), "");
    net->Accept();
    EXPECT_TRUE(net->Sends().empty());
    EXPECT_EQ(Last("state").Code, HttpState::Failed);
    EXPECT_EQ(Count("complete"), 1);
}

// A body file that cannot be opened or written, an upload file that cannot be read (a pipe, no
// permission) or that shrinks while it is sent: each fails the request once with the reason.
TEST(HttpFiles, FilesThatCannotBeUsedFailTheRequest) {
    QTemporaryDir dir;
    const std::string fifo = Path(dir, "pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string locked = WriteFile(dir, "locked.bin", "secret");
    ::chmod(locked.c_str(), 0);
    const bool root = ::access(locked.c_str(), R_OK) == 0; // root reads anything
    const std::string shrinking = WriteRandomFile(dir, "data.bin", 1024 * 1024, 3);
    const std::tuple<const char*, std::function<void(HttpHarness&)>, const char*, const char*>
        rows[] = {
            {"body file in no folder",
             [&](HttpHarness& h) {
                 h.Prepare("http://h/", HttpFlags::StoreInFile)
                     .SetFilePath(Path(dir, "no/out.bin"));
                 h.http->Submit();
                 EXPECT_EQ(h.net->ConnectCount(), 0);
                 EXPECT_EQ(h.Last("complete").Text + h.Last("complete").Extra + h.completeMessage,
                           "");
             },
             "state:-3,complete:0", "Fehler 2: "},
            {"pipe", [&](HttpHarness& h) { h.StartUpload(fifo); },
             "state:1,state:2,state:-3,complete:0", "Fehler "},
            {"no permission", [&](HttpHarness& h) { h.StartUpload(root ? fifo : locked); },
             "state:1,state:2,state:-3,complete:0", "Fehler "},
            {"shrinking",
             [&](HttpHarness& h) {
                 h.StartUpload(shrinking);
                 ASSERT_EQ(::truncate(shrinking.c_str(), 300 * 1024), 0);
                 h.events.clear();
                 h.net->DrainAll();
                 EXPECT_LT(h.net->SentTotal(),
                           h.http->RequestHeaderLength() + h.http->RequestContentLength());
             },
             "state:-3,complete:0", "Fehler "},
            {"full disk",
             [&](HttpHarness& h) {
                 h.Prepare("http://h/", HttpFlags::StoreInFile).SetFilePath(Path(dir, "body.bin"));
                 h.Go();
                 h.net->Feed("HTTP/1.1 200 OK\r\n\r\n" + std::string(500, 'a'));
                 h.events.clear();
                 // A file size limit stands in for a full disk.
                 rlimit old{};
                 ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
                 const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
                 rlimit tight = old;
                 tight.rlim_cur = 1000;
                 ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
                 h.net->Feed(std::string(2000, 'b'));
                 ::setrlimit(RLIMIT_FSIZE, &old);
                 std::signal(SIGXFSZ, oldSignal);
             },
             "state:-3,complete:200", "Fehler 27: "} // no chunk: the piece was not stored
        };
    for (const auto& [name, act, trace, details] : rows) {
        SCOPED_TRACE(name);
        HttpHarness h;
        act(h);
        EXPECT_EQ(h.Trace(), trace);
        EXPECT_EQ(h.Last("state").Text.rfind(details, 0), 0u) << h.Last("state").Text;
        EXPECT_EQ(h.net->State(), 0);
        if (std::string(trace).find("state:2") != npos) {
            EXPECT_TRUE(h.net->Sends().empty()) << "no head announcing bytes that cannot be sent";
        }
    }
}
