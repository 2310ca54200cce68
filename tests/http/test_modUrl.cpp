#include "http/modUrl.h"

#include <gtest/gtest.h>

using namespace modUrl;

namespace {

struct Row {
    const char* input;
    const char* expected;
};

// RFC 3986 §5.4 against its base "http://a/b/c/d;p?q". One deliberate difference: an empty path
// after an authority becomes "/" ("//g" gives "http://g/"), as every request needs a path.
const Row ResolutionExamples[] = {
    // normal examples
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g/"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    // abnormal examples
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

} // namespace

TEST(CombineUrl, ResolvesTheReferenceExamples) {
    for (const Row& row : ResolutionExamples)
        EXPECT_EQ(CombineUrl("http://a/b/c/d;p?q", row.input), row.expected) << row.input;
}

TEST(CombineUrl, HandlesRedirectLocations) {
    const std::string base = "http://127.0.0.1:8931/upload/index.php?x=1";
    const Row rows[] = {
        {"done.php?id=7", "http://127.0.0.1:8931/upload/done.php?id=7"},
        {"/files/a b.txt", "http://127.0.0.1:8931/files/a%20b.txt"},
        {"  /trimmed \r\n", "http://127.0.0.1:8931/trimmed"},
        {"https://other.example:8443/x", "https://other.example:8443/x"},
        {"//mirror.example/y", "http://mirror.example/y"},
        // The base's fragment is never inherited.
        {"?q", "http://127.0.0.1:8931/upload/index.php?q"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CombineUrl(base, row.input), row.expected) << row.input;
    EXPECT_EQ(CombineUrl("http://h/a#frag", ""), "http://h/a");
    EXPECT_EQ(CombineUrl("http://h", "x"), "http://h/x");
}

TEST(CombineUrl, FailsWithoutAnAbsoluteBaseOrBeyondTheLengthLimit) {
    EXPECT_EQ(CombineUrl("relative/path", "g"), "");
    EXPECT_EQ(CombineUrl("", "g"), "");
    const std::string base = "http://h/";
    EXPECT_EQ(CombineUrl(base, std::string(MaxUrlLength - base.size(), 'x')).size(), MaxUrlLength);
    EXPECT_EQ(CombineUrl(base, std::string(MaxUrlLength - base.size() + 1, 'x')), "");
}

TEST(CanonicalizeUrl, ResolvesDotSegmentsThenEncodesSpacesOrDecodesEscapes) {
    constexpr auto Spaces = CanonicalizeMode::SpacesOnly;
    constexpr auto Decode = CanonicalizeMode::Decode;
    const std::string prefix = "http://h/";
    const std::string fits = prefix + std::string(MaxUrlLength - prefix.size(), 'x');
    struct ModeRow {
        CanonicalizeMode mode;
        std::string input, expected;
    };
    const ModeRow rows[] = {
        {Spaces, "http://host/a b/./c/../d?x y#z z", "http://host/a%20b/d?x%20y#z%20z"},
        // Existing escapes and other characters stay as they are.
        {Spaces, "http://host/%41%zz/ä~\"<>?q=%20", "http://host/%41%zz/ä~\"<>?q=%20"},
        // Dot segments in the query are data.
        {Spaces, "http://host/p?a=../b", "http://host/p?a=../b"},
        {Spaces, "http://host/../../x", "http://host/x"},
        // A path left starting with "//" must not become an authority.
        {Spaces, "http:/..//evil/", "http:/.//evil/"},
        {Spaces, "http:/a/..//evil/x", "http:/.//evil/x"},
        {Spaces, "http://host", "http://host/"},
        {Spaces, "http://host?q", "http://host/?q"},
        {Spaces, "HTTP://Host:81/A", "HTTP://Host:81/A"},
        {Spaces, "mailto:a b@example.com", "mailto:a%20b@example.com"},
        {Spaces, fits, fits},
        // Encoding spaces may push a text over the limit.
        {Spaces, fits.substr(0, fits.size() - 1) + " ", ""},
        {Decode, "http://host/a%20b%2fc?q=%C3%A4&r=a b", "http://host/a b/c?q=ä&r=a b"},
        // Broken or cut-off escapes stay literal; a NUL is never produced.
        {Decode, "http://host/%zz%4", "http://host/%zz%4"},
        {Decode, "http://host/x%", "http://host/x%"},
        {Decode, "http://host/%00", "http://host/%00"},
        // Decoding happens after dot segments are resolved, so "%2e%2e" is not one of them.
        {Decode, "http://host/a/%2e%2e/b", "http://host/a/../b"},
    };
    for (const ModeRow& row : rows)
        EXPECT_EQ(CanonicalizeUrl(row.input, row.mode), row.expected) << row.input;
    // Not URLs, or too long: no result in either mode.
    const std::string failing[] = {"", "no scheme here", "/path/only",
                                   prefix + std::string(MaxUrlLength, 'x')};
    for (auto mode : {Spaces, Decode})
        for (const std::string& text : failing)
            EXPECT_EQ(CanonicalizeUrl(text, mode), "") << text;
}

TEST(CrackUrl, SplitsComponentsAndFillsDefaultPorts) {
    struct CrackRow {
        const char* url;
        UrlParts parts;
    };
    const CrackRow rows[] = {
        {"http://host/path/f.php?a=1#top", {"http", "", "", "host", 80, "/path/f.php", "?a=1#top"}},
        {"https://host/", {"https", "", "", "host", 443, "/", ""}},
        {"ftp://host/pub", {"ftp", "", "", "host", 21, "/pub", ""}},
        {"HTTP://Host:8080", {"http", "", "", "Host", 8080, "", ""}},
        {"http://user:pa:ss@host:81/x", {"http", "user", "pa:ss", "host", 81, "/x", ""}},
        {"http://user@host/", {"http", "user", "", "host", 80, "/", ""}},
        {"http://a@b@host/", {"http", "a@b", "", "host", 80, "/", ""}},
        {"http://host:/x", {"http", "", "", "host", 80, "/x", ""}},
        {"http://[::1]:8931/", {"http", "", "", "[::1]", 8931, "/", ""}},
        {"http://host?q", {"http", "", "", "host", 80, "", "?q"}},
        {"gopher://host/", {"gopher", "", "", "host", 0, "/", ""}},
    };
    for (const CrackRow& row : rows)
        EXPECT_EQ(CrackUrl(row.url), row.parts) << row.url;
}

TEST(CrackUrl, UnusableUrlsGiveTheEmptyRecord) {
    for (const char* url :
         {"", "x://", "://host/", "http://", "http:///path", "http://user@/", "http:host/x",
          "host/path", "http://host:0/", "http://host:65536/", "http://host:99999999999/",
          "http://host:-1/", "http://host:8a/", "http://ho st/", "http://[::1/", "http://[::1]x/",
          "http://host::080/", "http://::1/", "http:/.//evil/"})
        EXPECT_EQ(CrackUrl(url), UrlParts{}) << url;
    EXPECT_EQ(CrackUrl("http://" + std::string(257, 'h') + "/"), UrlParts{});
    EXPECT_EQ(CrackUrl("http://" + std::string(256, 'h') + "/").HostName.size(), 256u);
}

TEST(CrackUrl, EnforcesComponentLimits) {
    const std::string host = "http://h";
    EXPECT_EQ(CrackUrl(host + "/" + std::string(2047, 'p')).UrlPath.size(), 2048u);
    EXPECT_EQ(CrackUrl(host + "/" + std::string(2048, 'p')), UrlParts{});
    EXPECT_EQ(CrackUrl(host + "/?" + std::string(2047, 'q')).ExtraInfo.size(), 2048u);
    EXPECT_EQ(CrackUrl(host + "/?" + std::string(2048, 'q')), UrlParts{});
    EXPECT_EQ(CrackUrl("http://" + std::string(129, 'u') + "@h/"), UrlParts{});
    EXPECT_EQ(CrackUrl("http://u:" + std::string(129, 'p') + "@h/"), UrlParts{});
    EXPECT_EQ(CrackUrl(std::string(33, 's') + "://h/"), UrlParts{});
    EXPECT_EQ(CrackUrl(std::string(32, 's') + "://h/").Scheme.size(), 32u);
}

TEST(CreateUrl, ComposesLeavingOutTheDefaultPortOrFails) {
    const char* roundTrips[] = {
        "http://host/path?a=1#f", "https://host/",    "http://user:secret@host:8080/x",
        "http://user@host/",      "https://host:80/", "http://[::1]:8931/a",
        "http://a@b:c@d@host/",
    };
    for (const char* url : roundTrips) {
        EXPECT_EQ(CreateUrl(CrackUrl(url)), url);
        EXPECT_EQ(CrackUrl(CreateUrl(CrackUrl(url))), CrackUrl(url)) << url;
    }
    // Parts that would be read back as other parts are not written.
    const UrlParts unwritable[] = {
        {"http", "", "", "host:", 80, "/", ""},   {"http", "", "", "a@b", 80, "/", ""},
        {"http", "", "", "h/x", 80, "/", ""},     {"http", "u:v", "", "host", 80, "/", ""},
        {"http", "", "p/q", "host", 80, "/", ""}, {"http", "", "", "host", 80, "x", ""},
        {"http", "", "", "host", 80, "/a?b", ""}, {"http", "", "", "host", 80, "/", "q"},
    };
    for (const UrlParts& parts : unwritable)
        EXPECT_EQ(CreateUrl(parts), "") << parts.HostName << parts.UrlPath << parts.ExtraInfo;
    EXPECT_EQ(CreateUrl(CrackUrl("http://host:80/x")), "http://host/x");
    EXPECT_EQ(CreateUrl(CrackUrl("https://host:443")), "https://host");
    EXPECT_EQ(CreateUrl({"http", "", "secret", "host", 80, "/", ""}), "http://:secret@host/");
    // Port 0 means "none given".
    EXPECT_EQ(CreateUrl({"http", "", "", "host", 0, "/r/", ""}), "http://host/r/");
    // Unusable records and overlong results give no URL.
    EXPECT_EQ(CreateUrl(UrlParts{}), "");
    EXPECT_EQ(CreateUrl({"http", "", "", "", 80, "/", ""}), "");
    EXPECT_EQ(CreateUrl({"", "", "", "host", 80, "/", ""}), "");
    EXPECT_EQ(CreateUrl({"http", "", "", "host", 70000, "/", ""}), "");
    const std::string prefix = "http://host";
    UrlParts parts{"http", "", "", "host", 80, "/", ""};
    parts.UrlPath = "/" + std::string(MaxUrlLength - prefix.size() - 1, 'x');
    EXPECT_EQ(CreateUrl(parts).size(), MaxUrlLength);
    parts.UrlPath += "x";
    EXPECT_EQ(CreateUrl(parts), "");
}

TEST(UrlEncode, KeepsTheSafeSetAndEscapesEveryOtherByte) {
    const Row rows[] = {
        {"a b&c", "a+b%26c"},
        {"AZaz09*-.@_", "AZaz09*-.@_"},
        {"~+%=/?#", "%7E%2B%25%3D%2F%3F%23"},
        {"\r\n\t", "%0D%0A%09"},
        {"\xC3\xA4\xFF", "%C3%A4%FF"},
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(UrlEncode(row.input), row.expected) << row.input;
    EXPECT_EQ(UrlEncode(std::string("a\0b", 3)), "a%00b");
    // Form values are not URLs: no length limit.
    EXPECT_EQ(UrlEncode(std::string(5000, ' ')), std::string(5000, '+'));
}
