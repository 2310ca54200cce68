// vostrand-upload end to end: the program runs as a child process against vostrand-service,
// tinyproxy or a scripted server started here; its output, its exit code and what the service
// received are checked.
#include "ChildProcess.h"
#include "FreePort.h"
#include "ScriptedServer.h"
#include "ServiceProcess.h"
#include "TempDir.h"
#include "TestPki.h"
#include "Tinyproxy.h"
#include "cli/RetryDelay.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>

using namespace testsupport;

namespace {

const std::string Program = VOSTRAND_BIN_DIR "/vostrand-upload";
constexpr int Patience = 120000; // ms; only a failing test waits this long

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The string value of a key in one line of --json output; the line must be a JSON object.
std::string Field(const std::string& line, const std::string& key) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_TRUE(error.error == QJsonParseError::NoError && document.isObject()) << line;
    return document.object().value(QString::fromStdString(key)).toString().toStdString();
}

std::string Answer(const std::string& head, const std::string& body) {
    return "HTTP/1.1 " + head + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void ServeInfo(ScriptedServer& server) {
    server.Respond(Answer("200 OK", "size=100\nversion=1.00.0009\n"));
}
// The start page with its upload form; the form posts to action (default: the server itself).
void ServeUploadPage(ScriptedServer& server, const std::string& action = {}) {
    server.Respond(Answer("200 OK\r\nSet-Cookie: PHPSESSID=abc; path=/",
                          "<FORM name=uploadform onsubmit=\"return postIt();\" action=\"" +
                              (action.empty() ? server.BaseUrl() + "upload.php" : action) + "\">"));
}

class CliTest : public ::testing::Test {
protected:
    struct Result {
        int code = -1;
        std::vector<std::string> lines; // stdout (and stderr when merged)
        std::vector<std::string> Objects() const {
            std::vector<std::string> objects;
            for (const auto& line : lines) {
                if (!line.empty() && line.front() == '{') {
                    objects.push_back(line);
                }
            }
            return objects;
        }
        bool Says(const std::string& part) const {
            for (const auto& line : lines) {
                if (Contains(line, part)) {
                    return true;
                }
            }
            return false;
        }
    };

    // No configuration of the build folder, English texts (the name in any letter case), no
    // progress.
    std::vector<std::string> Common() const {
        return {"--config", dir.FilePath("none.ini"), "--language", "english", "--quiet"};
    }

    // No proxy of the test's own environment stands between the program and the servers here.
    Result Run(const std::vector<std::string>& arguments, bool mergeStderr = false,
               const std::vector<std::string>& environment = {}) {
        auto all = Common();
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<std::string> variables = {
            "http_proxy=", "HTTP_PROXY=", "no_proxy=", "NO_PROXY="};
        variables.insert(variables.end(), environment.begin(), environment.end());
        ChildProcess child;
        Result result;
        if (!child.Start(Program, all, variables, mergeStderr)) {
            ADD_FAILURE() << "cannot start " << Program;
            return result;
        }
        while (auto line = child.ReadLine(Patience)) {
            result.lines.push_back(*line);
        }
        result.code = child.Wait(Patience).value_or(-1);
        return result;
    }

    // Downloads url with curl (https checked against caFile); the SHA-256 of what came.
    std::string Download(const std::string& url, const std::string& caFile = {}) {
        ChildProcess curl;
        const std::string target = dir.FilePath("download-" + std::to_string(++m_Downloads));
        std::vector<std::string> arguments = {"-sf", "-o", target, url};
        if (!caFile.empty()) {
            arguments.insert(arguments.end(), {"--cacert", caFile});
        }
        if (!curl.Start("/usr/bin/curl", arguments) || curl.Wait(Patience).value_or(-1) != 0) {
            return "download of " + url + " failed";
        }
        return FileSha256(target);
    }

    TempDir dir;

private:
    int m_Downloads = 0;
};

TEST_F(CliTest, UploadsSeveralFilesThatDownloadBackByteForByte) {
    ServiceProcess service;
    ASSERT_TRUE(service.Ok()) << service.Output();
    const std::vector<std::string> paths = {dir.WriteRandomFile("one.bin", 3 * 1048576 + 17, 7),
                                            dir.WriteRandomFile("two words.txt", 1, 8),
                                            dir.WriteRandomFile("three.dat", 70000, 9)};
    std::vector<std::string> arguments = {"--base-url", service.BaseUrl(), "--log",
                                          dir.FilePath("upload.log")};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    const Result result = Run(arguments);
    ASSERT_EQ(result.code, 0);
    ASSERT_EQ(result.lines.size(), paths.size());
    const std::string log = ReadFile(dir.FilePath("upload.log"));
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(Download(result.lines[i]), FileSha256(paths[i])) << paths[i];
        EXPECT_TRUE(Contains(log, result.lines[i]));
    }
}

TEST_F(CliTest, JsonReportsEveryFileAndRefusalsEndWithCodeOne) {
    ServiceProcess service({"--max-size-mb", "1"});
    ASSERT_TRUE(service.Ok()) << service.Output();
    const std::string odd = dir.WriteFile("say \"hi\" \\ now.txt", "odd name");
    const std::string big = dir.WriteRandomFile("big.bin", 1048576 + 1);
    const std::string plain = dir.WriteFile("plain.txt", "plain");
    const std::string folder = dir.FilePath("folder");
    std::filesystem::create_directory(folder);
    const std::string description = std::string(59, 'd') + "\xc3\xa9"; // 60 characters
    const Result result =
        Run({"--base-url", service.BaseUrl(), "--json", "--publish", "--description", description,
             odd, big, plain, plain, dir.FilePath("missing.txt"), folder},
            true);
    EXPECT_EQ(result.code, 1);
    const auto objects = result.Objects();
    ASSERT_EQ(objects.size(), 5u); // the repeated path is one file
    EXPECT_EQ(Field(objects[0], "name"), "say \"hi\" \\ now.txt");
    EXPECT_EQ(Field(objects[0], "state"), "COMPLETE");
    EXPECT_EQ(Field(objects[0], "error"), "");
    EXPECT_EQ(Download(Field(objects[0], "download_url")), FileSha256(odd));
    EXPECT_TRUE(Contains(Field(objects[0], "delete_url"), service.BaseUrl()));
    EXPECT_EQ(Field(objects[1], "state"), "REFUSED");
    EXPECT_TRUE(Contains(objects[1], R"("size":1048577)"));
    EXPECT_EQ(Field(objects[1], "download_url"), "");
    EXPECT_EQ(Field(objects[2], "state"), "COMPLETE");
    EXPECT_EQ(Field(objects[3], "state"), "REFUSED");
    EXPECT_EQ(Field(objects[4], "state"), "REFUSED");
    // Each refusal is told on stderr with the path as given, in the language chosen, and its
    // words are the object's error; the repeated path is only a warning.
    EXPECT_TRUE(result.Says("vostrand-upload: " + big + ": ") && result.Says("1 MB"));
    EXPECT_TRUE(Contains(Field(objects[1], "error"), "1 MB"));
    EXPECT_TRUE(result.Says("vostrand-upload: " + folder + ": is a folder (-r"));
    EXPECT_TRUE(result.Says("warning: " + plain + " is the same file as " + plain));

    // The options reached the service: 60 characters (61 bytes) are not cut. Its index keeps
    // them percent-encoded.
    bool stored = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(service.Storage())) {
        const std::string content = entry.is_regular_file() ? ReadFile(entry.path()) : "";
        stored = stored || Contains(content, std::string(59, 'd') + "%C3%A9");
    }
    EXPECT_TRUE(stored) << "no description of 60 characters in " << service.Storage();
}

// -r: the regular files of the folder and its subfolders in name order; a linked folder is not
// entered (it would loop) and a named pipe is no file.
TEST_F(CliTest, RecursiveUploadsTheFilesOfAFolderInNameOrder) {
    ServiceProcess service;
    ASSERT_TRUE(service.Ok()) << service.Output();
    const std::string top = dir.FilePath("top");
    std::filesystem::create_directories(top + "/b-sub/inner");
    const std::vector<std::string> expected = {
        dir.WriteFile("top/a.txt", "a"), dir.WriteFile("top/b-sub/inner/deep.txt", "deep"),
        dir.WriteFile("top/b-sub/z.txt", "z"), dir.WriteFile("top/c.txt", "c")};
    std::filesystem::create_directory_symlink(top, top + "/b-sub/loop");
    ASSERT_EQ(::mkfifo((top + "/pipe").c_str(), 0600), 0);

    const Result result = Run({"--base-url", service.BaseUrl(), "--json", "-r", top});
    EXPECT_EQ(result.code, 0);
    std::vector<std::string> files;
    for (const auto& object : result.Objects()) {
        files.push_back(Field(object, "file"));
        EXPECT_EQ(Field(object, "state"), "COMPLETE") << object;
    }
    EXPECT_EQ(files, expected);
}

// Short of descriptors for its interrupt pipe the program says so and ends before it sends.
TEST_F(CliTest, NoRoomForTheInterruptPipeFailsClearly) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer runtimes fail on their own when short of descriptors";
#endif
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
    const std::string file = dir.WriteFile("a.txt", "a");
    bool said = false;
    for (int limit = 3; limit <= 16 && !said; ++limit) {
        SCOPED_TRACE("descriptors " + std::to_string(limit));
        std::vector<std::string> arguments = {"--nofile=" + std::to_string(limit), Program};
        for (const std::string& argument : Common()) {
            arguments.push_back(argument);
        }
        arguments.insert(arguments.end(), {"--base-url", nowhere, file});
        ChildProcess child;
        ASSERT_TRUE(child.Start("/usr/bin/prlimit", arguments, {}, true));
        while (auto line = child.ReadLine(Patience)) {
            said = said || Contains(*line, "vostrand-upload: cannot watch for interrupts");
        }
        // Fewer descriptors still may stop the loader or the runtime first, in their own way.
        const int code = child.Wait(Patience).value_or(-1);
        if (said) {
            EXPECT_EQ(code, 1);
        }
    }
    EXPECT_TRUE(said);
}

TEST(RetryDelay, DoublesUpToAMinute) {
    const std::pair<int32_t, int32_t> rows[] = {{1, 2}, {2, 4}, {5, 32}, {6, 60}, {20, 60}};
    for (const auto& [attempt, seconds] : rows) {
        EXPECT_EQ(RetryDelaySeconds(attempt), seconds) << attempt;
    }
}

// A service with a certificate from a private authority: refused with the reason until the
// authority is trusted, by --ca-file or by ca_file in the configuration.
TEST_F(CliTest, HttpsServiceIsTrustedOnlyWithItsAuthority) {
    TestPki pki;
    ASSERT_TRUE(pki.Ok()) << pki.Error();
    ServiceProcess service(pki.ServiceArguments(TestPki::Good));
    ASSERT_TRUE(service.Ok()) << service.Output();
    const std::string file = dir.WriteRandomFile("tls.bin", 1048576 + 3, 5);

    const Result refused = Run({"--base-url", service.BaseUrl(), "--json", file}, true);
    EXPECT_EQ(refused.code, 3);
    EXPECT_TRUE(refused.Says("The certificate of 127.0.0.1 cannot be trusted: The issuer"));
    ASSERT_EQ(refused.Objects().size(), 1u);
    EXPECT_EQ(Field(refused.Objects()[0], "download_url"), "");

    const std::string config =
        dir.WriteFile("tls.ini", "[Service]\nca_file=\"" + pki.CaFile() + "\"\n");
    for (const auto& trust :
         std::vector<std::vector<std::string>>{{"--ca-file", pki.CaFile()}, {"--config", config}}) {
        SCOPED_TRACE(trust.front());
        auto arguments = trust;
        arguments.insert(arguments.end(), {"--base-url", service.BaseUrl(), "--json", file});
        const Result result = Run(arguments);
        EXPECT_EQ(result.code, 0);
        ASSERT_EQ(result.Objects().size(), 1u);
        EXPECT_EQ(Field(result.Objects()[0], "state"), "COMPLETE");
        EXPECT_EQ(Download(Field(result.Objects()[0], "download_url"), pki.CaFile()),
                  FileSha256(file));
    }
}

struct UsageCase {
    std::string name;
    std::vector<std::string> arguments;
    std::string says; // part of the message
};

class CliUsageTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

// Refused before anything is sent: exit code 2 and a message that names the option.
TEST_P(CliUsageTest, EndsWithCodeTwo) {
    const Result result = Run(GetParam().arguments, true);
    EXPECT_EQ(result.code, 2);
    EXPECT_TRUE(result.Says("vostrand-upload: " + GetParam().says))
        << ::testing::PrintToString(result.lines);
}

const std::string SixtyOne(61, 'x');
INSTANTIATE_TEST_SUITE_P(
    CommandLines, CliUsageTest,
    ::testing::Values(
        UsageCase{"NoFile", {}, "no file given"},
        UsageCase{"UnknownOption", {"--fast", "a"}, "Unknown option 'fast'"},
        UsageCase{"MissingValue", {"a", "--timeout"}, "Missing value after '--timeout'"},
        UsageCase{"TimeoutOutOfRange", {"--timeout", "0", "a"}, "--timeout wants"},
        UsageCase{"ValueForASwitch", {"--json=yes", "a"}, "Unexpected value after '--json'"},
        UsageCase{"LongPassword", {"--password", SixtyOne, "a"}, "--password takes 60"},
        UsageCase{"LongDescription", {"--description", SixtyOne, "a"}, "--description takes 60"},
        UsageCase{"LongBinLayerId", {"--bin-layer-id", SixtyOne, "a"}, "--bin-layer-id takes 60"},
        UsageCase{"ProxyWithoutPort", {"--proxy", "nohost", "a"}, "--proxy wants"},
        UsageCase{"ProxyWithAPath", {"--proxy", "http://host:3128/path", "a"}, "--proxy wants"},
        UsageCase{"ProxyOfAnotherKind", {"--proxy", "socks5://host:1080", "a"}, "--proxy wants"},
        UsageCase{"LogInAMissingFolder",
                  {"--log", "/nonexistent-folder/upload.log", "a"},
                  "--log /nonexistent-folder/upload.log: the folder /nonexistent-folder does"},
        UsageCase{"LogThatIsAFolder", {"--log", "/", "a"}, "--log /: is a folder"},
        UsageCase{"UnknownLanguage",
                  {"--language", "Klingon", "a"},
                  "--language Klingon: no such language; available: Deutsch, English"},
        UsageCase{"UnreadableRate", {"--limit-rate", "fast", "a"}, "--limit-rate wants"},
        UsageCase{"MissingCaFile", {"--ca-file", "/no/such.pem", "a"}, "cannot read the CA file"}),
    [](const auto& info) { return info.param.name; });

// Every cause of a failure, told on stderr with the file as given and in the JSON error.
struct FailureCase {
    std::string name;
    // Starts what the case needs in the servers given; the arguments of the run.
    std::function<std::vector<std::string>(std::optional<ScriptedServer>&,
                                           std::optional<Tinyproxy>&)>
        arrange;
    int code;
    std::string cause; // how the cause begins
};

class CliFailureTest : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailureTest, NamesTheCause) {
    std::optional<ScriptedServer> server;
    std::optional<Tinyproxy> proxy;
    auto arguments = GetParam().arrange(server, proxy);
    // Large enough that a reset meets the body still being sent.
    const std::string file = dir.WriteRandomFile("failing.bin", 4 * 1048576);
    for (const std::string& more :
         {std::string("--retries"), std::string("0"), std::string("--json"), file}) {
        arguments.push_back(more);
    }
    const Result result = Run(arguments, true);
    EXPECT_EQ(result.code, GetParam().code);
    EXPECT_TRUE(result.Says(GetParam().cause)) << ::testing::PrintToString(result.lines);
    ASSERT_EQ(result.Objects().size(), 1u);
    const std::string error = Field(result.Objects()[0], "error");
    EXPECT_TRUE(result.Says("vostrand-upload: " + file + ": " + error));
    if (GetParam().code == 1) {
        EXPECT_EQ(error.rfind(GetParam().cause, 0), 0u) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CliFailureTest,
    ::testing::Values(
        FailureCase{"ConnectionRefused",
                    [](auto& server, auto&) -> std::vector<std::string> {
                        server.emplace();
                        ServeInfo(*server);
                        ServeUploadPage(*server, "http://127.0.0.1:" + std::to_string(FreePort()) +
                                                     "/upload.php");
                        return {"--base-url", server->BaseUrl()};
                    },
                    1, "connection refused (127.0.0.1:"},
        FailureCase{"ConnectionReset",
                    [](auto& server, auto&) -> std::vector<std::string> {
                        server.emplace();
                        ServeInfo(*server);
                        ServeUploadPage(*server);
                        server->Add({Step::ReadUntil("\r\n\r\n"), Step::Reset()});
                        return {"--base-url", server->BaseUrl()};
                    },
                    1, "connection reset by 127.0.0.1:"},
        FailureCase{"Timeout",
                    [](auto& server, auto&) -> std::vector<std::string> {
                        server.emplace();
                        ServeInfo(*server);
                        ServeUploadPage(*server);
                        server->Add({Step::ReadUntil("\r\n\r\n"), Step::Hang()});
                        return {"--base-url", server->BaseUrl(), "--timeout", "2"};
                    },
                    1, "timed out after 2 s without an answer from 127.0.0.1:"},
        FailureCase{"HttpStatusOfThePage",
                    [](auto& server, auto&) -> std::vector<std::string> {
                        server.emplace();
                        ServeInfo(*server);
                        server->Respond(Answer("503 Service Unavailable", "busy"));
                        return {"--base-url", server->BaseUrl()};
                    },
                    1, "HTTP 503 Service Unavailable from http://127.0.0.1:"},
        // Exit code 3: the proxy already refuses the service information.
        FailureCase{"ProxyAuthentication",
                    [](auto&, auto& proxy) -> std::vector<std::string> {
                        proxy.emplace("user", "secret");
                        return {"--base-url", "http://127.0.0.1:1/", "--proxy",
                                "http://127.0.0.1:" + std::to_string(proxy->Port()) + "/"};
                    },
                    3, "HTTP 407 Proxy Authentication Required from the proxy 127.0.0.1:"}),
    [](const auto& info) { return info.param.name; });
TEST_F(CliTest, RetryRecoversFromAFailedFirstAttempt) {
    ScriptedServer server;
    ServeInfo(server);
    server.Respond(Answer("503 Service Unavailable", "busy")); // the first attempt
    ServeUploadPage(server);                                   // the retry
    const std::string base = server.BaseUrl();
    server.Respond(Answer("302 Found\r\nLocation: " + base + "done.php", ""));
    server.Respond(Answer("200 OK", "ok"));
    server.Respond(Answer("200 OK", "<A id=downloadhref href=\"" + base +
                                        "d/late\">x</A><A id=filedelhref href=\"" + base +
                                        "del/late\">y</A>"));
    const Result result =
        Run({"--base-url", base, "--retries", "1", dir.WriteFile("late.txt", "late")});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.lines, std::vector<std::string>{base + "d/late"});
}

TEST_F(CliTest, InterruptCancelsTheRunningUploadAndStillReports) {
    ScriptedServer server;
    ServeInfo(server);
    ServeUploadPage(server);
    server.Add({Step::ReadUntil("\r\n\r\n"), Step::Hang()});
    auto arguments = Common();
    for (const std::string& more :
         {std::string("--json"), std::string("--base-url"), server.BaseUrl(),
          dir.WriteFile("first.txt", "first"), dir.WriteFile("second.txt", "second")}) {
        arguments.push_back(more);
    }
    ChildProcess child;
    ASSERT_TRUE(child.Start(Program, arguments));
    // The file post has arrived and hangs.
    ASSERT_TRUE(server.WaitForConnections(3, Patience));
    ASSERT_TRUE(child.Signal(SIGINT));
    std::vector<std::string> lines;
    while (auto line = child.ReadLine(Patience)) {
        lines.push_back(*line);
    }
    EXPECT_EQ(child.Wait(Patience).value_or(-1), 130);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Field(lines[0], "state"), "IDLE");
    EXPECT_EQ(Field(lines[0], "status"), "Cancelled");
    EXPECT_EQ(Field(lines[0], "error"), "cancelled");
    EXPECT_EQ(Field(lines[1], "state"), "IDLE");
    EXPECT_EQ(Field(lines[1], "error"), "not started: interrupted");
    EXPECT_EQ(server.ConnectionCount(), 3); // the second file was not started
}

TEST_F(CliTest, ProxyPasswordComesFromTheEnvironmentThenTheConfiguration) {
    ServiceProcess service;
    ASSERT_TRUE(service.Ok()) << service.Output();
    Tinyproxy proxy("user", "secret");
    ASSERT_TRUE(proxy.Ok()) << proxy.Log();
    const std::string file = dir.WriteRandomFile("via-proxy.bin", 200000);
    const std::string secret = "VOSTRAND_PROXY_PASSWORD=secret";

    const Result given =
        Run({"--base-url", service.BaseUrl(), "--proxy",
             "127.0.0.1:" + std::to_string(proxy.Port()), "--proxy-user", "user", file},
            false, {secret});
    ASSERT_EQ(given.code, 0) << proxy.Log();
    ASSERT_EQ(given.lines.size(), 1u);
    EXPECT_EQ(Download(given.lines[0]), FileSha256(file));
    EXPECT_TRUE(Contains(proxy.Log(), "upload.php")) << proxy.Log();

    // The configured proxy user with a wrong stored password: the environment's wins; without it
    // the proxy refuses. Finished rows stay for the summary although the configuration removes
    // them, and config.ini is read, never written.
    const std::string content =
        "[Service]\r\nbase_url=" + service.BaseUrl() +
        "\r\n[Proxy]\r\nuse=1\r\nhostname=127.0.0.1\r\nport=" + std::to_string(proxy.Port()) +
        "\r\nusername=user\r\npassword=wrong\r\n"
        "[Upload]\r\nremove_complete_files=1\r\n";
    const std::string config = dir.WriteFile("config.ini", content);
    const Result configured = Run({"--config", config, file}, false, {secret});
    EXPECT_EQ(configured.code, 0);
    ASSERT_EQ(configured.lines.size(), 1u);
    EXPECT_EQ(configured.lines[0].rfind(service.BaseUrl(), 0), 0u) << configured.lines[0];
    EXPECT_EQ(Run({"--config", config, file}).code, 3);
    EXPECT_EQ(Run({"--config", config, "--no-proxy", file}).code, 0);
    EXPECT_EQ(ReadFile(config), content);
}

// Without --proxy and a configured one, http_proxy is used as curl uses it, its credentials
// (percent-encoded) included, unless no_proxy names the service's host.
TEST_F(CliTest, ProxyOfTheEnvironmentUnlessNoProxyNamesTheHost) {
    ServiceProcess service;
    ASSERT_TRUE(service.Ok()) << service.Output();
    Tinyproxy proxy("user", "secret");
    ASSERT_TRUE(proxy.Ok()) << proxy.Log();
    const std::string file = dir.WriteFile("env.txt", "through the environment's proxy");
    const std::string variable =
        "http_proxy=http://user:se%63ret@127.0.0.1:" + std::to_string(proxy.Port());

    // --verbose shows each request line and status line as they happen.
    const Result through = Run({"--base-url", service.BaseUrl(), "-v", file}, true, {variable});
    EXPECT_EQ(through.code, 0);
    EXPECT_TRUE(through.Says("> POST " + service.BaseUrl() + "upload.php"));
    EXPECT_TRUE(through.Says("< HTTP/1.1 302 Found"));
    EXPECT_TRUE(Contains(proxy.Log(), "upload.php")) << proxy.Log();

    const std::string before = proxy.Log();
    const Result direct = Run({"--base-url", service.BaseUrl(), file}, false,
                              {variable, "no_proxy=localhost, .example.org,127.0.0.1"});
    EXPECT_EQ(direct.code, 0);
    ASSERT_EQ(direct.lines.size(), 1u);
    EXPECT_EQ(Download(direct.lines[0]), FileSha256(file));
    EXPECT_EQ(proxy.Log(), before);
}

// The body goes no faster than --limit-rate: 300 000 bytes at 100 KiB/s take about 2.9 s.
TEST_F(CliTest, LimitRateSlowsTheUploadDown) {
    ServiceProcess service;
    ASSERT_TRUE(service.Ok()) << service.Output();
    const std::string file = dir.WriteRandomFile("slow.bin", 300000);
    const auto start = std::chrono::steady_clock::now();
    const Result result = Run({"--base-url", service.BaseUrl(), "--limit-rate", "100K", file});
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(result.code, 0);
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(Download(result.lines[0]), FileSha256(file));
    EXPECT_GE(seconds.count(), 2.0);
}

TEST_F(CliTest, PremiumLoginTakesItsPasswordFromTheEnvironment) {
    ServiceProcess service({"--premium", "alice:wonder"});
    ASSERT_TRUE(service.Ok()) << service.Output();
    const std::string file = dir.WriteFile("premium.txt", "premium");
    for (const std::string password : {"wonder", "nope"}) {
        const Result result =
            Run({"--base-url", service.BaseUrl(), "--premium", "alice", "--retries", "0", file},
                false, {"VOSTRAND_PREMIUM_PASSWORD=" + password});
        EXPECT_EQ(result.code, password == "wonder" ? 0 : 1) << password;
    }
}

// The progress line on a terminal 40 columns wide (script(1) gives the program one): redrawn in
// place, so never wider than the terminal and free of the control characters a name may hold.
TEST_F(CliTest, ProgressLineFitsTheTerminal) {
    ServiceProcess service;
    ASSERT_TRUE(service.Ok()) << service.Output();
    const std::string file = dir.WriteRandomFile(std::string(70, 'n') + "\x1b[2J\t.bin", 300000);
    std::string command = "stty cols 40 rows 24; exec";
    for (const auto& argument :
         {Program, std::string("--config"), dir.FilePath("none.ini"), std::string("--language"),
          std::string("English"), std::string("--base-url"), service.BaseUrl(), file}) {
        command += " '" + argument + "'";
    }
    ChildProcess child;
    ASSERT_TRUE(child.Start("/usr/bin/script", {"-qec", command + " >/dev/null", "/dev/null"}));
    std::string output;
    while (auto line = child.ReadLine(Patience)) {
        output += *line + "\n";
    }
    child.Wait(Patience);

    const std::string redraw = "\r\033[K";
    int drawn = 0;
    for (size_t at = output.find(redraw); at != std::string::npos; at = output.find(redraw, at)) {
        at += redraw.size();
        const std::string line = output.substr(at, output.find_first_of("\r\n", at) - at);
        ++drawn;
        EXPECT_LT(line.size(), 40u) << line;
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](unsigned char c) {
            return c >= 0x20;
        })) << line;
    }
    EXPECT_GT(drawn, 0) << output;
    EXPECT_TRUE(Contains(output, "%")) << "no percent shown: " << output;
}

} // namespace
