// clsHTTP, request side: the exact bytes handed to the socket, the send accounting and the
// failures of the sending phase.
#include "support/TempDir.h"
#include "test_clsHTTP_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

using httptest::DefaultAgent;
using httptest::HttpTest;

namespace {

std::string Head(const std::string& requestLine, const std::vector<std::string>& lines) {
    std::string head = requestLine + "\r\n";
    for (const std::string& line : lines)
        head += line + "\r\n";
    return head + "\r\n";
}

// The header names of a request head, in order.
std::vector<std::string> HeaderNames(const std::string& head) {
    std::vector<std::string> names;
    std::size_t pos = head.find("\r\n") + 2;
    while (pos < head.size()) {
        const auto end = head.find("\r\n", pos);
        if (end == pos)
            break;
        names.push_back(head.substr(pos, head.find(':', pos) - pos));
        pos = end + 2;
    }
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

    const std::string expected = Head("GET /dir/index.php HTTP/1.1",
                                      {"Accept: */*", "Connection: Close", "Host: example.com",
                                       std::string("User-Agent: ") + DefaultAgent});
    ASSERT_EQ(net->Sends().size(), 1u);
    EXPECT_EQ(net->Sends()[0], expected);
    EXPECT_EQ(http->RequestHeader(), expected);
    EXPECT_EQ(http->RequestHeaderLength(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(http->RequestContentLength(), 0);
    EXPECT_EQ(States(), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(events[1].Text, "example.com");
    EXPECT_EQ(events[2].Text, "example.com");
    EXPECT_EQ(net->SendsWhileNotConnected(), 0);

    // HTTP/1.0 and HEAD change only the request line.
    events.clear();
    http->Reset();
    http->SetAction("http://example.com/");
    http->SetProtocol(0);
    http->SetMethod(2);
    http->Submit();
    net->ClearRecord();
    net->Accept();
    ASSERT_EQ(net->Sends().size(), 1u);
    EXPECT_EQ(net->Sends()[0].substr(0, net->Sends()[0].find("\r\n")), "HEAD / HTTP/1.0");
}

TEST_F(HttpTest, PortAndProxyFormWithProxyAuthorization) {
    Start("http://example.com:8080/a/b.php?x=1");
    EXPECT_EQ(net->Port(), 8080);
    EXPECT_EQ(net->Sends().at(0),
              Head("GET /a/b.php?x=1 HTTP/1.1",
                   {"Accept: */*", "Connection: Close", "Host: example.com:8080",
                    std::string("User-Agent: ") + DefaultAgent}));

    events.clear();
    net->ClearRecord();
    http->Reset();
    http->SetAction("http://example.com:8080/a/b.php?x=1");
    http->SetFlags(HttpFlags::UseProxy);
    http->SetProxyHostname("proxy.local");
    http->SetProxyPort(3128);
    http->SetProxyUsername("Aladdin");
    http->SetProxyPassword("open sesame");
    http->Submit();
    EXPECT_EQ(net->Host(), "proxy.local");
    EXPECT_EQ(net->Port(), 3128);
    net->Accept();
    EXPECT_EQ(net->Sends().at(0),
              Head("GET http://example.com:8080/a/b.php?x=1 HTTP/1.1",
                   {"Accept: */*", "Connection: Close", "Host: example.com:8080",
                    "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==",
                    "Proxy-Connection: Close", std::string("User-Agent: ") + DefaultAgent}));
    // The state details name the server asked for, not the proxy.
    EXPECT_EQ(events.at(1).Text, "example.com");
}

struct AuthRow {
    const char* url;
    const char* username;
    const char* password;
    const char* expected; // Authorization value, "" when absent
};

TEST_F(HttpTest, BasicAuthorizationFromUrlAndProperties) {
    const AuthRow rows[] = {
        {"http://h/", "", "", ""},
        {"http://h/", "user", "pass", "Basic dXNlcjpwYXNz"}, // no padding
        {"http://h/", "ab", "cd", "Basic YWI6Y2Q="},         // one "="
        {"http://h/", "Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"http://user:pass@h/", "", "", "Basic dXNlcjpwYXNz"},  // from the URL
        {"http://x:pass@h/", "user", "", "Basic dXNlcjpwYXNz"}, // property replaces URL user
        {"http://h/", "", "pw", "Basic OnB3"},                  // password alone
    };
    for (const AuthRow& row : rows) {
        SCOPED_TRACE(std::string(row.url) + " " + row.username + ":" + row.password);
        net->ClearRecord();
        http->Reset();
        http->SetAction(row.url);
        http->SetUsername(row.username);
        http->SetPassword(row.password);
        http->Submit();
        net->Accept();
        const std::string head = net->Sends().at(0);
        const std::string line = std::string("\r\nAuthorization: ") + row.expected + "\r\n";
        if (*row.expected)
            EXPECT_NE(head.find(line), std::string::npos) << head;
        else
            EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
        EXPECT_EQ(net->Host(), "h");
    }
}

struct QueryRow {
    const char* name;
    const char* url;
    int32_t method;
    int32_t encType;
    std::vector<std::tuple<std::string, std::string, int32_t>> elements;
    const char* requestLine;
};

TEST_F(HttpTest, QueryStringsFromElements) {
    const QueryRow rows[] = {
        {"extends the query of the URL",
         "http://h/p.php?x=1",
         0,
         0,
         {{"a", "1", 0}, {"b", "2", 0}},
         "GET /p.php?x=1&a=1&b=2 HTTP/1.1"},
        {"starts a query",
         "http://h/p.php",
         0,
         0,
         {{"a", "1", 0}, {"b", "2", 0}},
         "GET /p.php?a=1&b=2 HTTP/1.1"},
        {"leaves the fragment out",
         "http://h/p.php?x=1#part",
         0,
         0,
         {{"a", "1", 0}},
         "GET /p.php?x=1&a=1 HTTP/1.1"},
        {"type 2 replaces everything",
         "http://h/p.php?x=1",
         0,
         0,
         {{"q", "p=1&q=2", 2}, {"a", "1", 0}},
         "GET /p.php?p=1&q=2 HTTP/1.1"},
        {"type 2 only counts first",
         "http://h/p.php",
         0,
         0,
         {{"a", "1", 0}, {"q", "p=1", 2}},
         "GET /p.php?a=1&q=p%3D1 HTTP/1.1"},
        {"names and values are encoded",
         "http://h/p.php",
         0,
         0,
         {{"a b", "a b&c", 0}},
         "GET /p.php?a+b=a+b%26c HTTP/1.1"},
        {"file element as its path",
         "http://h/",
         0,
         0,
         {{"f", "/tmp/x.txt", 1}},
         "GET /?f=%2Ftmp%2Fx.txt HTTP/1.1"},
        {"POST without body encoding is a GET",
         "http://h/p.php",
         1,
         0,
         {{"a", "1", 0}},
         "GET /p.php?a=1 HTTP/1.1"},
        {"unknown method is a GET",
         "http://h/p.php",
         7,
         1,
         {{"a", "1", 0}},
         "GET /p.php?a=1 HTTP/1.1"},
        {"HEAD keeps the query",
         "http://h/p.php",
         2,
         0,
         {{"a", "1", 0}},
         "HEAD /p.php?a=1 HTTP/1.1"},
        {"spaces of the URL", "http://h/a b/c.php", 0, 0, {}, "GET /a%20b/c.php HTTP/1.1"},
    };
    for (const QueryRow& row : rows) {
        SCOPED_TRACE(row.name);
        net->ClearRecord();
        http->Reset();
        http->SetAction(row.url);
        http->SetMethod(row.method);
        http->SetEncType(row.encType);
        for (const auto& [name, value, type] : row.elements)
            http->AddElement(name, value, type);
        http->Submit();
        net->Accept();
        ASSERT_EQ(net->Sends().size(), 1u) << "a query request has no body";
        EXPECT_EQ(net->Sends()[0].substr(0, net->Sends()[0].find("\r\n")), row.requestLine);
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
    http->Submit();
    net->Accept();
    EXPECT_EQ(net->Sends().at(0), Head("GET /?a=3&b=2&A=4&b=5 HTTP/1.1",
                                       {"Accept: text/html", "Connection: Close", "Cookie: c=1",
                                        "Host: h", "User-Agent: Agent", "X-One: 1", "X-One: 2"}));
}

TEST_F(HttpTest, HeaderValuesCannotStartLinesOfTheirOwn) {
    http->SetAction("http://h/");
    http->AddHeader("Cookie", "a=1\r\nX-Injected: 1", true);
    http->AddHeader("X-Name\r\nX-Injected", "v\r");
    http->SetUsername("user\r\n");
    http->Submit();
    net->Accept();
    const std::string head = net->Sends().at(0);
    EXPECT_NE(head.find("\r\nCookie: a=1X-Injected: 1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-NameX-Injected: v\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\nX-Injected"), std::string::npos) << head;
    // The head has exactly one blank line, at its end.
    EXPECT_EQ(head.find("\r\n\r\n"), head.size() - 4);

    // A ready-made query goes into the request line as it is, but for line breaks.
    net->ClearRecord();
    http->Reset();
    http->SetAction("http://h/p.php");
    http->AddElement("q", "a=1\r\nX-Injected: 1\r\n", 2);
    http->Submit();
    net->Accept();
    const std::string get = net->Sends().at(0);
    EXPECT_EQ(get.substr(0, get.find("\r\n")), "GET /p.php?a=1X-Injected: 1 HTTP/1.1");
}

struct RefererRow {
    const char* url;
    const char* referer;
};

TEST_F(HttpTest, RefererNamesTheFolderOfTheRequest) {
    const RefererRow rows[] = {
        {"http://h/a/b/c.php", "http://h/a/b/"},
        {"http://h:8080/a/c.php?x=1", "http://h:8080/a/"},
        {"http://h/", "http://h/"},
    };
    for (const RefererRow& row : rows) {
        SCOPED_TRACE(row.url);
        net->ClearRecord();
        Start(row.url, HttpFlags::SendReferer);
        EXPECT_NE(net->Sends().at(0).find(std::string("\r\nReferer: ") + row.referer + "\r\n"),
                  std::string::npos)
            << net->Sends().at(0);
    }
    net->ClearRecord();
    Start("http://h/a/b/c.php", 0);
    EXPECT_EQ(net->Sends().at(0).find("Referer"), std::string::npos);
    // A caller's Referer stays in its place unless the flag asks for the folder.
    net->ClearRecord();
    http->Reset();
    http->SetAction("http://h/a/b/c.php");
    http->AddHeader("Referer", "http://elsewhere/", true);
    http->Submit();
    net->Accept();
    EXPECT_NE(net->Sends().at(0).find("\r\nReferer: http://elsewhere/\r\n"), std::string::npos);
}

// --- bodies ------------------------------------------------------------------------------------

TEST_F(HttpTest, UrlEncodedPost) {
    http->SetAction("http://h/login.php");
    http->SetMethod(1);
    http->SetEncType(1);
    http->AddElement("user", "a b", 0);
    http->AddElement("pass", "x&y=z", 1); // the type does not matter here
    http->Submit();
    net->Accept();
    const std::string body = "user=a+b&pass=x%26y%3Dz";
    ASSERT_EQ(net->Sends().size(), 2u);
    EXPECT_EQ(net->Sends()[0],
              Head("POST /login.php HTTP/1.1",
                   {"Accept: */*", "Content-Length: 23",
                    "Content-Type: application/x-www-form-urlencoded", "Connection: Close",
                    "Host: h", std::string("User-Agent: ") + DefaultAgent}));
    EXPECT_EQ(net->Sends()[1], body);
    EXPECT_EQ(http->RequestContentLength(), static_cast<int64_t>(body.size()));
    EXPECT_EQ(States(), (std::vector<int32_t>{1, 2, 3, 4}));

    // Without elements the body is empty and announced as such.
    events.clear();
    net->ClearRecord();
    http->Reset();
    http->SetAction("http://h/x.php?a=1");
    http->SetMethod(1);
    http->SetEncType(1);
    http->Submit();
    net->Accept();
    EXPECT_EQ(
        net->Sent(),
        Head("POST /x.php?a=1 HTTP/1.1",
             {"Accept: */*", "Content-Length: 0", "Content-Type: application/x-www-form-urlencoded",
              "Connection: Close", "Host: h", std::string("User-Agent: ") + DefaultAgent}));
    net->DrainAll();
    EXPECT_EQ(http->State(), HttpState::Sent);
}

TEST_F(HttpTest, MultipartWithOneFieldHasFiveLines) {
    http->SetAction("http://h/up.php");
    http->SetMethod(1);
    http->SetEncType(2);
    http->AddElement("a", "1", 0);
    http->Submit();
    net->Accept();
    const std::string head = net->Sends().at(0);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(head, match,
                                  std::regex("Content-Type: multipart/form-data; boundary=(-{27}"
                                             "[0-9a-f]{10})\r\n")))
        << head;
    const std::string boundary = match[1];
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"a\"\r\n" + "\r\n1\r\n--" +
                             boundary + "--\r\n";
    EXPECT_EQ(net->Sent().substr(head.size()), body);
    EXPECT_EQ(http->RequestContentLength(), static_cast<int64_t>(body.size()));
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    // The value and its line break go as one send.
    EXPECT_EQ(net->Sends().at(4), "1\r\n");
}

TEST_F(HttpTest, MultipartUploadPiecesOrderAndLength) {
    testsupport::TempDir dir;
    std::string content(2500, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + 3);
    const std::string file = dir.WriteFile("pic.png", content);
    const std::string missing = dir.FilePath("missing.txt");

    // What the upload of this program sets.
    http->SetAction("http://h:8931/upload.php?x=1");
    http->SetFlags(20 | HttpFlags::SendReferer);
    http->SetMethod(1);
    http->SetEncType(2);
    http->AddHeader("Cookie", "PHPSESSID=abc", true);
    http->AddHeader("X-Extra", "yes");
    http->AddElement("MAX_FILE_SIZE", "100", 0);
    http->AddElement("file", file, 1);
    http->AddElement("none", missing, 1);
    http->Submit();
    net->Accept();

    const std::string head = net->Sends().at(0);
    EXPECT_EQ(HeaderNames(head),
              (std::vector<std::string>{"Accept", "Cache-Control", "Content-Length", "Content-Type",
                                        "Connection", "Cookie", "Host", "Pragma", "Referer",
                                        "User-Agent", "X-Extra"}));
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /upload.php?x=1 HTTP/1.1");

    const std::string boundary = head.substr(head.find("boundary=") + 9, 37);
    const std::string delimiter = "--" + boundary + "\r\n";
    const std::vector<std::string> expected = {
        head,
        delimiter,
        "Content-Disposition: form-data; name=\"MAX_FILE_SIZE\"\r\n",
        "\r\n",
        "100\r\n",
        delimiter,
        "Content-Disposition: form-data; name=\"file\"; filename=\"" + file + "\"\r\n",
        "Content-Type: image/png\r\n",
        "\r\n",
        content.substr(0, 1024),
        content.substr(1024, 1024),
        content.substr(2048),
        "\r\n",
        delimiter,
        "Content-Disposition: form-data; name=\"none\"; filename=\"" + missing + "\"\r\n",
        "Content-Type: text/plain\r\n",
        "\r\n",
        "\r\n",
        "--" + boundary + "--\r\n",
    };
    EXPECT_EQ(net->Sends(), expected);
    EXPECT_EQ(net->Sends().at(11).size(), 452u);
    const int64_t bodyBytes = net->SentTotal() - static_cast<int64_t>(head.size());
    EXPECT_EQ(http->RequestContentLength(), bodyBytes);
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(States(), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(HttpTest, MultipartNamesCannotBreakTheirQuotes) {
    testsupport::TempDir dir;
    const std::string file = dir.WriteFile("a\"b.txt", "x");
    http->SetAction("http://h/");
    http->SetMethod(1);
    http->SetEncType(2);
    http->AddElement("n\"a\r\nme", "v", 0);
    http->AddElement("f\"", file, 1);
    http->Submit();
    net->Accept();
    const std::string sent = net->Sent();
    EXPECT_NE(sent.find("Content-Disposition: form-data; name=\"n%22a%0D%0Ame\"\r\n"),
              std::string::npos);
    const std::string quotedPath = dir.Path() + "/a%22b.txt";
    EXPECT_NE(sent.find("name=\"f%22\"; filename=\"" + quotedPath + "\"\r\n"), std::string::npos);
    EXPECT_EQ(http->RequestContentLength(),
              static_cast<int64_t>(sent.size()) - http->RequestHeaderLength());
}

// --- accounting --------------------------------------------------------------------------------

TEST_F(HttpTest, SendProgressCountsBytesAndEndsWithStateFive) {
    http->SetAction("http://h/");
    http->SetMethod(1);
    http->SetEncType(1);
    http->AddElement("a", "1", 0);
    http->Submit();
    net->Accept();
    const int64_t total = http->RequestHeaderLength() + http->RequestContentLength();
    events.clear();
    net->Drain(total - 1);
    EXPECT_EQ(http->BytesSend(), total - 1);
    EXPECT_EQ(http->State(), HttpState::SendingBody);
    EXPECT_TRUE(events.empty());
    clock.Advance(3);
    EXPECT_EQ(http->Timeout(), 3);
    net->Drain(1);
    EXPECT_EQ(http->BytesSend(), total);
    EXPECT_EQ(http->Timeout(), 0) << "send progress is activity";
    EXPECT_EQ(States(), (std::vector<int32_t>{5}));
    // Once the response has begun, late progress reports cannot move the state back.
    net->Feed("HTTP/1.1 200 OK\r\n");
    net->SendProgress(0, 0);
    EXPECT_EQ(States(), (std::vector<int32_t>{5, 6}));
}

TEST_F(HttpTest, TimesCountWholeSecondsFromTheirStamps) {
    EXPECT_EQ(http->RequestTime(), 0);
    EXPECT_EQ(http->ReturnTime(), 0);
    EXPECT_EQ(http->Timeout(), 0);
    Start("http://h/");
    clock.Advance(4);
    EXPECT_EQ(http->RequestTime(), 4);
    EXPECT_EQ(http->Timeout(), 4);
    EXPECT_EQ(http->ReturnTime(), 0) << "nothing has arrived yet";
    net->Feed("HTTP/1.1 200 OK\r\n");
    clock.Advance(2);
    EXPECT_EQ(http->RequestTime(), 6);
    EXPECT_EQ(http->ReturnTime(), 2);
    EXPECT_EQ(http->Timeout(), 2);
    net->PeerClose();
    // The return stamp survives a new Submit, not a Reset.
    http->Submit();
    EXPECT_EQ(http->RequestTime(), 0);
    EXPECT_EQ(http->ReturnTime(), 2);
    http->Reset();
    EXPECT_EQ(http->ReturnTime(), 0);
    EXPECT_EQ(http->RequestTime(), 0);
}

// The socket never holds more than the high-water mark, however large the file, and the pieces
// still arrive whole and in order.
TEST_F(HttpTest, LargeUploadIsFedWithinTheHighWaterMark) {
    constexpr int64_t mark = 256 * 1024;
    static_assert(clsHTTP::SendHighWater == mark);
    testsupport::TempDir dir;
    const int64_t size = 6 * 1024 * 1024 + 123;
    const std::string file = dir.WriteRandomFile("big.bin", size, 7);
    http->SetAction("http://h/");
    http->SetMethod(1);
    http->SetEncType(2);
    http->AddElement("file", file, 1);
    http->Submit();
    net->Accept();
    EXPECT_LE(net->SentTotal(), mark) << "the file must not be queued at once";

    // The network takes varying amounts; the client refills on each report.
    for (int64_t step : {int64_t{64 * 1024}, int64_t{1000}, int64_t{3 * 1024 * 1024}}) {
        for (int i = 0; i < 40; ++i)
            net->Drain(step);
        EXPECT_LE(net->BytesQueued(), mark);
    }
    net->SetDrainStep(50 * 1024);
    net->DrainAll();

    const int64_t headLength = http->RequestHeaderLength();
    EXPECT_LE(net->PeakQueued(), mark);
    EXPECT_EQ(http->State(), HttpState::Sent);
    EXPECT_EQ(http->BytesSend(), headLength + http->RequestContentLength());
    EXPECT_EQ(net->SentTotal(), http->BytesSend());

    // Pieces 5.. are the file: at most 1,024 bytes each, and together the file, in order.
    const auto& sends = net->Sends();
    std::string body;
    const std::size_t first = 5, last = sends.size() - 3;
    for (std::size_t i = first; i <= last; ++i) {
        ASSERT_LE(sends[i].size(), 1024u) << i;
        body += sends[i];
    }
    EXPECT_EQ(static_cast<int64_t>(body.size()), size);
    EXPECT_EQ(testsupport::Sha256(body), testsupport::FileSha256(file));
    EXPECT_EQ(sends[last + 1], "\r\n");
}

// A form value larger than the mark cannot be split; it waits for an empty socket and goes
// alone, and neither it nor the file after it stalls the upload.
TEST_F(HttpTest, ValueLargerThanTheMarkGoesAloneWithoutStalling) {
    testsupport::TempDir dir;
    const std::string file = dir.WriteRandomFile("f.bin", 600 * 1024 + 5, 4);
    const std::string value(300 * 1024, 'v');
    http->SetAction("http://h/");
    http->SetMethod(1);
    http->SetEncType(2);
    http->AddElement("small", "1", 0);
    http->AddElement("big", value, 0);
    http->AddElement("file", file, 1);
    http->Submit();
    net->Accept();
    EXPECT_EQ(net->Sends().size(), 8u) << "head and the small field; the big value waits";
    net->SetDrainStep(7000);
    net->DrainAll();

    EXPECT_EQ(http->State(), HttpState::Sent);
    EXPECT_EQ(net->SentTotal(), http->RequestHeaderLength() + http->RequestContentLength());
    EXPECT_LE(net->PeakQueued(), static_cast<int64_t>(value.size() + 2));
    const auto& sends = net->Sends();
    const auto big = std::find(sends.begin(), sends.end(), value + "\r\n");
    ASSERT_NE(big, sends.end()) << "the value and its line break as one send";
}

namespace {
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}
} // namespace

// However a request ends (sent, cancelled, failed, or its object destroyed) no file stays open.
TEST(HttpFiles, EveryEndClosesTheFilesOfTheRequest) {
    testsupport::TempDir dir;
    const std::string upload = dir.WriteRandomFile("up.bin", 1024 * 1024, 2);
    const std::string body = dir.FilePath("body.bin");
    const int before = OpenDescriptors();
    const auto startUpload = [&](httptest::HttpHarness& h) {
        h.http->Reset();
        h.http->SetAction("http://h/");
        h.http->SetMethod(1);
        h.http->SetEncType(2);
        h.http->AddElement("file", upload, 1);
        h.http->Submit();
        h.net->Accept();
        h.net->Drain(100 * 1024); // the file is open now, half sent
    };
    const auto startDownload = [&](httptest::HttpHarness& h) {
        h.http->Reset();
        h.http->SetAction("http://h/");
        h.http->SetFlags(HttpFlags::StoreInFile);
        h.http->SetFilePath(body);
        h.http->Submit();
        h.net->Accept();
        h.net->Feed("HTTP/1.1 200 OK\r\n\r\npart");
    };
    {
        httptest::HttpHarness h;
        startUpload(h);
        h.net->DrainAll();
        h.net->Feed("HTTP/1.1 200 OK\r\n\r\n");
        h.net->PeerClose();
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
        EXPECT_EQ(h.Count("complete"), 6);
    }
    {
        httptest::HttpHarness h;
        startDownload(h);
    }
    {
        httptest::HttpHarness h;
        ASSERT_EQ(::truncate(upload.c_str(), 1024 * 1024), 0);
        startUpload(h);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// --- failures of the sending phase -----------------------------------------------------------

// Anything but an absolute http URL leaves no host: plain http is never sent to a TLS port.
TEST_F(HttpTest, UnusableActionFailsThroughTheErrorPath) {
    for (const char* action : {"not a url", "https://h/", "ftp://h/pub", "http:///x"}) {
        SCOPED_TRACE(action);
        http->Reset();
        events.clear();
        http->SetAction(action);
        http->SetFlags(HttpFlags::SendReferer);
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
    http->SetAction("http://h/");
    http->SetFlags(HttpFlags::StoreInFile);
    http->SetFilePath(dir.FilePath("no/such/folder/out.bin"));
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

TEST_F(HttpTest, UploadFileThatCannotBeReadFails) {
    testsupport::TempDir dir;
    const std::string fifo = dir.FilePath("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string locked = dir.WriteFile("locked.bin", "secret");
    ::chmod(locked.c_str(), 0);
    const bool canReadLocked = ::access(locked.c_str(), R_OK) == 0; // root reads anything

    for (const std::string& path : {fifo, locked}) {
        if (path == locked && canReadLocked)
            continue;
        SCOPED_TRACE(path);
        events.clear();
        net->ClearRecord();
        http->Reset();
        http->SetAction("http://h/");
        http->SetMethod(1);
        http->SetEncType(2);
        http->AddElement("file", path, 1);
        http->Submit();
        net->Accept();
        EXPECT_EQ(States(), (std::vector<int32_t>{0, 1, 2, -3}));
        EXPECT_EQ(Last("state")->Text.rfind("Fehler ", 0), 0u) << Last("state")->Text;
        EXPECT_EQ(Count("complete"), 1);
        EXPECT_TRUE(net->Sends().empty()) << "no head announcing bytes that cannot be sent";
        EXPECT_EQ(net->State(), 0);
    }
}

TEST_F(HttpTest, FileThatShrinksWhileSentFails) {
    testsupport::TempDir dir;
    const std::string file = dir.WriteRandomFile("data.bin", 1024 * 1024, 3);
    http->SetAction("http://h/");
    http->SetMethod(1);
    http->SetEncType(2);
    http->AddElement("file", file, 1);
    http->Submit();
    net->Accept();
    ASSERT_EQ(::truncate(file.c_str(), 300 * 1024), 0);
    net->DrainAll();
    EXPECT_EQ(Last("state")->Code, HttpState::Failed);
    EXPECT_EQ(Last("state")->Text.rfind("Fehler ", 0), 0u);
    EXPECT_EQ(Count("complete"), 1);
    EXPECT_EQ(net->State(), 0);
    EXPECT_LT(net->SentTotal(), http->RequestHeaderLength() + http->RequestContentLength());
    net->Fail(10054, "reset", true);
    http->Cancel();
    EXPECT_EQ(Count("complete"), 1);
}
