// vostrand-upload against vostrand-service, tinyproxy or a raw server started here.
#include "support/Support.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>

using namespace testsupport;

namespace {

constexpr int Patience = 120000; // ms; only a failing test waits this long
using Strings = std::vector<std::string>;

Strings operator+(Strings list, const Strings& more) {
    list.insert(list.end(), more.begin(), more.end());
    return list;
}
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
QStringList Q(const Strings& items) {
    QStringList list;
    for (const auto& item : items)
        list << QString::fromStdString(item);
    return list;
}
std::string Get(const QJsonObject& object, const char* key) {
    return object.value(key).toString().toStdString();
}

const std::string Info = HttpAnswer("200 OK", "size=100\nversion=1.00.0009\n");
// The start page whose form posts to action (default: the server itself).
std::string Page(const RawServer& server, const std::string& action = {}) {
    return HttpAnswer("200 OK\r\nSet-Cookie: PHPSESSID=abc; path=/",
                      "<FORM name=uploadform onsubmit=\"return postIt();\" action=\"" +
                          (action.empty() ? server.BaseUrl() + "upload.php" : action) + "\">");
}

// The service's records of stored files, percent-decoded, each as "\tkey=value\t...\t".
Strings Stored(const Service& service) {
    Strings records;
    const auto index = QString::fromStdString(ReadAll(service.Storage() + "/index.log"));
    for (const QString& line : index.split('\n'))
        if (line.startsWith("add\t"))
            records.push_back(QUrl::fromPercentEncoding(line.mid(3).toUtf8()).toStdString() + "\t");
    return records;
}

struct Result {
    int code = -1;
    std::string out, err;
    // --json: every stdout line must be one JSON object.
    std::vector<QJsonObject> Objects() const {
        std::vector<QJsonObject> objects;
        for (const QString& line : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts)) {
            const auto document = QJsonDocument::fromJson(line.toUtf8());
            EXPECT_TRUE(document.isObject()) << line.toStdString();
            objects.push_back(document.object());
        }
        return objects;
    }
    // One key of every object, each value followed by "|".
    std::string Column(const char* key) const {
        std::string joined;
        for (const auto& object : Objects())
            joined += Get(object, key) + "|";
        return joined;
    }
    bool Says(const std::string& part) const { return Contains(err, part); }
};

class CliTest : public ::testing::Test {
protected:
    // No configuration, no proxy or password of the test's environment; during() once started.
    Result Run(const Strings& arguments, const Strings& environment = {},
               const std::function<void(QProcess&)>& during = {}) {
        QProcess process;
        QProcessEnvironment env;
        env.insert("PATH", qEnvironmentVariable("PATH"));
        for (const QString& variable : Q(environment))
            env.insert(variable.section('=', 0, 0), variable.section('=', 1));
        process.setProcessEnvironment(env);
        process.start(QString::fromStdString(BinPath("vostrand-upload")),
                      Q(Strings{"--config", Path("none.ini"), "--language", "english", "--quiet"} +
                        arguments));
        if (during)
            during(process);
        EXPECT_TRUE(Until([&] { return process.state() == QProcess::NotRunning; }, Patience));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }

    // curl's status code and the SHA-256 of what came: "200 <sha256>".
    std::string Fetch(const std::string& url, const QStringList& more = {}) {
        const QString target = dir.filePath("download");
        QProcess curl;
        curl.start("curl", QStringList{"-s", "-o", target, "-w", "%{http_code}"} + more +
                               QStringList{QString::fromStdString(url)});
        Until([&] { return curl.state() == QProcess::NotRunning; }, Patience);
        return curl.readAllStandardOutput().toStdString() + " " +
               FileSha256Hex(target.toStdString());
    }
    static std::string Good(const std::string& path) { return "200 " + FileSha256Hex(path); }
    std::string Path(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    QTemporaryDir dir;
};

// -r adds regular files in name order, not entering a linked folder. 3 MiB at 1 MiB/s cannot take
// less than 2 s. The service answers the file post with a script; the log keeps every entry.
TEST_F(CliTest, UploadsFilesAndFoldersThatDownloadBackByteForByte) {
    Service service({"--upload-answer", "script"});
    ASSERT_TRUE(service.Ok()) << service.Output();
    const std::string odd = "Bericht \"Q4\" – Größe & Maß.txt", top = Path("top");
    std::filesystem::create_directories(top + "/b/inner");
    Strings paths = {WriteRandomFile(dir, "one.bin", 3 * 1048576 + 17, 7),
                     WriteFile(dir, "empty.txt", ""), WriteFile(dir, odd, odd)};
    for (const std::string name : {"top/a", "top/b/inner/deep", "top/b/z", "top/c"})
        paths.push_back(WriteFile(dir, name, name));
    std::filesystem::create_directory_symlink(top, top + "/b/loop");
    ASSERT_EQ(::mkfifo((top + "/pipe").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    const Result result =
        Run({"--base-url", service.BaseUrl(), "--json", "--limit-rate", "1M", "--log",
             Path("upload.log"), paths[0], paths[1], paths[2], "-r", top});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(result.code, 0) << result.err;
    Strings files;
    for (const auto& object : result.Objects()) {
        files.push_back(Get(object, "file"));
        EXPECT_EQ(Fetch(Get(object, "download_url")), Good(files.back()));
        EXPECT_TRUE(Contains(ReadAll(Path("upload.log")), Get(object, "download_url")));
    }
    EXPECT_EQ(files, paths);
    // Quotes travel as %22 inside the quoted file name, the way browsers send them.
    const QString stored = QString::fromStdString(Stored(service).at(2)).replace("%22", "\"");
    EXPECT_TRUE(stored.contains(QString::fromStdString("\tname=" + odd + "\t")))
        << stored.toStdString();
}

// The premium account's password from the environment; a wrong one ends before any file is sent.
TEST_F(CliTest, JsonReportsEveryFileAndRefusalsEndWithCodeOne) {
    Service service({"--max-size-mb", "1", "--premium", "anna:Geheim 42"});
    ASSERT_TRUE(service.Ok()) << service.Output();
    const std::string odd = WriteFile(dir, "say \"hi\" \\ now.txt", "odd name"),
                      big = WriteRandomFile(dir, "big.bin", 1048576 + 1),
                      plain = WriteFile(dir, "plain.txt", "plain"), folder = Path("folder");
    std::filesystem::create_directory(folder);
    // 60 characters (62 bytes) are not cut.
    const std::string description = std::string(37, 'd') + "Quartal & Jahr: Größe 1";
    const Result result =
        Run({"--base-url", service.BaseUrl(), "--json", "--publish", "--description", description,
             "--bin-layer-id", "BL-4711", "--password", "s3 cr&t", "--premium", "anna", odd, big,
             plain, plain, Path("missing.txt"), folder},
            {"VOSTRAND_PREMIUM_PASSWORD=Geheim 42"});
    EXPECT_EQ(result.code, 1);
    const auto objects = result.Objects();
    ASSERT_EQ(objects.size(), 5u); // the repeated path is one file
    EXPECT_EQ(result.Column("state"), "COMPLETE|REFUSED|COMPLETE|REFUSED|REFUSED|");
    EXPECT_EQ(Get(objects[0], "name") + "|" + Get(objects[0], "error"), "say \"hi\" \\ now.txt|");
    EXPECT_TRUE(Contains(Get(objects[0], "delete_url"), service.BaseUrl()));
    EXPECT_EQ(objects[1].value("size").toInteger(), 1048577);
    EXPECT_TRUE(result.Says("vostrand-upload: " + big + ": " + Get(objects[1], "error")) &&
                Contains(Get(objects[1], "error"), "1 MB") &&
                result.Says("vostrand-upload: " + folder + ": is a folder (-r") &&
                result.Says("warning: " + plain + " is the same file as " + plain))
        << result.err;
    const auto stored = Stored(service);
    ASSERT_EQ(stored.size(), 2u);
    for (const std::string& field : Strings{"search=1", "referal=BL-4711", "descr=" + description,
                                            "password=s3 cr&t", "user=anna"})
        EXPECT_TRUE(Contains(stored[0], "\t" + field + "\t")) << field << " in " << stored[0];
    const std::string link = Get(objects[0], "download_url");
    EXPECT_EQ(Fetch(link).substr(0, 4), "403 ");
    EXPECT_EQ(Fetch(link, {"-G", "--data-urlencode", "password=s3 cr&t"}), Good(odd));
    const Result wrong =
        Run({"--base-url", service.BaseUrl(), "--premium", "anna", "--retries", "0", plain},
            {"VOSTRAND_PREMIUM_PASSWORD=falsch"});
    EXPECT_EQ(wrong.code, 1);
    EXPECT_EQ(Stored(service).size(), 2u);
}

// https goes through the proxy in a CONNECT tunnel (tinyproxy refuses wrong credentials with 401).
// A failure already hits the information query: exit code 3, and nothing is stored.
TEST_F(CliTest, HttpsWithAPrivateAuthorityDirectlyAndThroughTheProxysTunnel) {
    Pki pki;
    ASSERT_TRUE(pki.Ok()) << pki.Error();
    const std::string file = WriteRandomFile(dir, "tls.bin", 1048576 + 3, 5), ca = pki.CaFile();
    const std::string config = WriteFile(dir, "tls.ini", "[Service]\nca_file=\"" + ca + "\"\n");
    const std::string untrusted = "The certificate of 127.0.0.1 cannot be trusted: The ";
    const struct {
        Pki::Kind certificate;
        Strings trust;
        std::string proxy;  // "": none; "open"; else the password given for the proxy's user
        std::string reason; // "" when it passes
    } rows[] = {
        {Pki::Good, {"--ca-file", ca}, "", ""},
        {Pki::Good, {"--config", config}, "", ""},
        {Pki::Good, {}, "", untrusted + "issuer certificate"},
        {Pki::OtherName, {"--ca-file", ca}, "", untrusted + "host name did not match"},
        {Pki::Expired, {"--ca-file", ca}, "", untrusted + "certificate has expired"},
        {Pki::Good, {"--ca-file", ca}, "open", ""},
        {Pki::Good, {"--ca-file", ca}, "pr0xy", ""},
        {Pki::Good, {"--ca-file", ca}, "nein", "Unauthorized (the proxy refused the tunnel"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.certificate) + " " + row.proxy);
        Service service(pki.ServiceArguments(row.certificate));
        ASSERT_TRUE(service.Ok()) << service.Output();
        std::optional<Proxy> proxy;
        Strings via;
        if (!row.proxy.empty()) {
            const std::string user = row.proxy == "open" ? "" : "max";
            proxy.emplace(user, user.empty() ? "" : "pr0xy");
            ASSERT_TRUE(proxy->Ok()) << proxy->Log();
            via = {"--proxy=127.0.0.1:" + std::to_string(proxy->Port()), "--proxy-user=" + user};
        }
        const std::string base = service.BaseUrl(), hostPort = base.substr(8, base.size() - 9);
        const Result result = Run(row.trust + via + Strings{"--base-url", base, "--json", file},
                                  {"VOSTRAND_PROXY_PASSWORD=" + row.proxy});
        const auto objects = result.Objects();
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_TRUE(!proxy || Contains(proxy->Log(), "CONNECT " + hostPort)) << proxy->Log();
        const bool passes = row.reason.empty();
        EXPECT_EQ(result.code, passes ? 0 : 3);
        EXPECT_TRUE(result.Says(row.reason)) << result.err;
        const std::string link = Get(objects[0], "download_url");
        EXPECT_EQ(passes ? Fetch(link, {"--cacert", QString::fromStdString(ca)})
                         : link + std::to_string(Stored(service).size()),
                  passes ? Good(file) : "0");
    }
}

TEST_F(CliTest, EachFailureNamesItsCause) {
    Proxy proxy("user", "secret");
    ASSERT_TRUE(proxy.Ok()) << proxy.Log();
    // Large enough that a reset meets the body still being sent.
    const std::string file = WriteRandomFile(dir, "failing.bin", 4 * 1048576);
    const struct {
        std::string page; // the form's action, or "503" for a failing page
        Script post;
        Strings more;
        int code;
        std::string cause; // how the cause begins
    } rows[] = {
        // clang-format off
        {"http://127.0.0.1:1/upload.php", {}, {}, 1, "connection refused (127.0.0.1:1)"},
        {"", {Step::Reset()}, {}, 1, "connection reset by 127.0.0.1:"},
        {"", {Step::Stall()}, {"--timeout", "2"}, 1, "timed out after 2 s without an answer from"},
        {"503", {}, {}, 1, "HTTP 503 Service Unavailable from http://127.0.0.1:"},
        // Exit code 3: the proxy already refuses the service information.
        {"", {}, {"--proxy", "127.0.0.1:" + std::to_string(proxy.Port())}, 3,
         "HTTP 407 Proxy Authentication Required from the proxy 127.0.0.1:"}};
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cause);
        RawServer server;
        server.Respond(Info)
            .Respond(row.page == "503" ? HttpAnswer("503 Service Unavailable", "busy")
                                       : Page(server, row.page))
            .Add(row.post);
        const Result result = Run(
            row.more + Strings{"--base-url", server.BaseUrl(), "--retries", "0", "--json", file});
        const auto objects = result.Objects();
        ASSERT_EQ(objects.size(), 1u);
        const std::string error = Get(objects[0], "error");
        EXPECT_EQ(result.code, row.code);
        EXPECT_TRUE(result.Says(row.cause) &&
                    result.Says("vostrand-upload: " + file + ": " + error))
            << result.err;
        EXPECT_TRUE(row.code != 1 || error.rfind(row.cause, 0) == 0) << error;
    }
}

TEST_F(CliTest, BadCommandLinesEndWithCodeTwo) {
    const std::string x61(61, 'x');
    const std::string folder = "/nonexistent-folder", log = folder + "/upload.log";
    const std::pair<Strings, std::string> rows[] = {
        // clang-format off
        {{}, "no file given"}, {{"--fast", "a"}, "Unknown option 'fast'"},
        {{"a", "--timeout"}, "Missing value after '--timeout'"},
        {{"--timeout", "0", "a"}, "--timeout wants"},
        {{"--json=yes", "a"}, "Unexpected value after '--json'"},
        {{"--password", x61, "a"}, "--password takes 60"},
        {{"--description", x61, "a"}, "--description takes 60"},
        {{"--bin-layer-id", x61, "a"}, "--bin-layer-id takes 60"},
        {{"--proxy", "nohost", "a"}, "--proxy wants"},
        {{"--proxy", "http://h:3128/path", "a"}, "--proxy wants"},
        {{"--proxy", "socks5://host:1080", "a"}, "--proxy wants"},
        {{"--limit-rate", "fast", "a"}, "--limit-rate wants"},
        {{"--log", log, "a"}, "--log " + log + ": the folder " + folder + " does"},
        {{"--log", "/", "a"}, "--log /: is a folder"},
        {{"--ca-file", "/no/such.pem", "a"}, "cannot read the CA file"},
        {{"--language", "Klingon", "a"},
         "--language Klingon: no such language; available: Deutsch, English"}};
    // clang-format on
    for (const auto& [arguments, says] : rows) {
        const Result result = Run(arguments);
        EXPECT_EQ(result.code, 2) << says;
        EXPECT_TRUE(result.Says("vostrand-upload: " + says)) << result.err;
    }
}

// Ctrl+C while the body is on its way: the next file is not started, the summary still comes.
TEST_F(CliTest, RetryRecoversFromAFailedFirstAttempt) {
    RawServer server;
    const std::string base = server.BaseUrl();
    // The first attempt gets 503 for the page; the retry goes through.
    server.Respond(Info)
        .Respond(HttpAnswer("503 Service Unavailable", "busy"))
        .Respond(Page(server));
    server.Respond(HttpAnswer("302 Found\r\nLocation: " + base + "done.php", ""))
        .Respond(HttpAnswer("200 OK", "ok"))
        .Respond(HttpAnswer("200 OK", "<A id=downloadhref href=\"" + base +
                                          "d/late\">x</A><A id=filedelhref href=\"" + base +
                                          "del/late\">y</A>"));
    const Result result =
        Run({"--base-url", base, "--retries", "1", WriteFile(dir, "late.txt", "late")});
    EXPECT_EQ(std::to_string(result.code) + " " + result.out, "0 " + base + "d/late\n")
        << result.err;
}

TEST_F(CliTest, InterruptCancelsTheRunningUploadAndStillReports) {
    RawServer server;
    server.Respond(Info).Respond(Page(server)).Add({Step::Stall()});
    const Result result =
        Run({"--json", "--base-url", server.BaseUrl(),
             WriteRandomFile(dir, "first.bin", 8 * 1048576), WriteFile(dir, "second.txt", "")},
            {}, [&](QProcess& child) {
                EXPECT_TRUE(Until([&] {
                    return server.Connections() == 3 && server.Requests()[2]->BodyLength > 0;
                }));
                ::kill(static_cast<pid_t>(child.processId()), SIGINT);
            });
    EXPECT_EQ(result.code, 130);
    EXPECT_EQ(result.Column("state") + result.Column("error") + result.Column("status"),
              "IDLE|IDLE|cancelled|not started: interrupted|Cancelled|Waiting|");
    EXPECT_EQ(server.Connections(), 3);
}

// The environment's proxy password wins over the configuration's; http_proxy's credentials are
// percent-encoded. config.ini is never written, and rows it removes stay for the summary.
TEST_F(CliTest, ProxyFromTheOptionsTheConfigurationOrTheEnvironment) {
    Service service;
    ASSERT_TRUE(service.Ok()) << service.Output();
    Proxy proxy("user", "secret");
    ASSERT_TRUE(proxy.Ok()) << proxy.Log();
    const std::string file = WriteRandomFile(dir, "via-proxy.bin", 200000);
    const std::string base = service.BaseUrl(), port = std::to_string(proxy.Port());
    const std::string pw = "VOSTRAND_PROXY_PASSWORD=secret";
    const std::string variable = "http_proxy=http://user:se%63ret@127.0.0.1:" + port;
    const std::string content = "[Service]\r\nbase_url=" + base +
                                "\r\n[Proxy]\r\nuse=1\r\nhostname=127.0.0.1\r\nport=" + port +
                                "\r\nusername=user\r\npassword=wrong\r\n"
                                "[Upload]\r\nremove_complete_files=1\r\n";
    const std::string config = WriteFile(dir, "config.ini", content);
    const struct {
        Strings arguments, environment;
        int code;
        bool proxied;
    } rows[] = {
        // clang-format off
        {{"--base-url", base, "--proxy", "127.0.0.1:" + port, "--proxy-user", "user"}, {pw}, 0, 1},
        {{"--config", config}, {pw}, 0, true},
        {{"--config", config}, {}, 3, true},
        {{"--config", config, "--no-proxy"}, {}, 0, false},
        {{"--base-url", base}, {variable}, 0, true},
        {{"--base-url", base}, {variable, "no_proxy=localhost, .example.org,127.0.0.1"}, 0, false}};
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments) + (row.proxied ? " proxied" : ""));
        const std::string before = proxy.Log();
        const Result result = Run(row.arguments + Strings{"-v", "--json", file}, row.environment);
        EXPECT_EQ(result.code, row.code) << result.err;
        const std::string added = proxy.Log().substr(before.size());
        EXPECT_EQ(!added.empty(), row.proxied) << added;
        if (row.code == 0) {
            EXPECT_EQ(Fetch(Get(result.Objects().at(0), "download_url")), Good(file));
            EXPECT_EQ(Contains(added, "POST " + base + "upload.php"), row.proxied) << added;
            EXPECT_TRUE(
                result.Says(row.proxied ? "> POST " + base + "upload.php" : "> POST /upload.php") &&
                result.Says("< HTTP/1.1 302 Found"))
                << result.err;
        }
    }
    EXPECT_EQ(ReadAll(config), content);
}

} // namespace
