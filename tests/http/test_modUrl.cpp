#include "http/modUrl.h"

#include <gtest/gtest.h>

#include <functional>

using namespace modUrl;

namespace {

// "scheme|user|password|host|port|path|extra", or "" for the empty record.
std::string Parts(const UrlParts& p) {
    return p == UrlParts{} ? ""
                           : p.Scheme + "|" + p.UserName + "|" + p.Password + "|" + p.HostName +
                                 "|" + std::to_string(p.Port) + "|" + p.UrlPath + "|" + p.ExtraInfo;
}

struct Row {
    std::string input, expected;
};

void Check(const std::function<std::string(const std::string&)>& f, const std::vector<Row>& rows) {
    for (const Row& row : rows)
        EXPECT_EQ(f(row.input), row.expected) << row.input;
}

const std::string Long(std::size_t n, char c = 'x') {
    return std::string(n, c);
}

} // namespace

// RFC 3986 §5.4 against its base, with one difference: an empty path after an authority becomes
// "/" ("//g" gives "http://g/"), as every request needs a path. Then redirect locations.
TEST(CombineUrl, ResolvesReferences) {
    const auto rfc = [](const std::string& r) { return CombineUrl("http://a/b/c/d;p?q", r); };
    const std::string a = "http://a/", c = "http://a/b/c/";
    Check(rfc, {{"g:h", "g:h"},
                {"g", c + "g"},
                {"./g", c + "g"},
                {"g/", c + "g/"},
                {"/g", a + "g"},
                {"//g", "http://g/"},
                {"?y", c + "d;p?y"},
                {"g?y", c + "g?y"},
                {"#s", c + "d;p?q#s"},
                {"g#s", c + "g#s"},
                {"g?y#s", c + "g?y#s"},
                {";x", c + ";x"},
                {"g;x", c + "g;x"},
                {"g;x?y#s", c + "g;x?y#s"},
                {"", c + "d;p?q"},
                {".", c},
                {"./", c},
                {"..", a + "b/"},
                {"../", a + "b/"},
                {"../g", a + "b/g"},
                {"../..", a},
                {"../../", a},
                {"../../g", a + "g"},
                {"../../../g", a + "g"},
                {"../../../../g", a + "g"},
                {"/./g", a + "g"},
                {"/../g", a + "g"},
                {"g.", c + "g."},
                {".g", c + ".g"},
                {"g..", c + "g.."},
                {"..g", c + "..g"},
                {"./../g", a + "b/g"},
                {"./g/.", c + "g/"},
                {"g/./h", c + "g/h"},
                {"g/../h", c + "h"},
                {"g;x=1/./y", c + "g;x=1/y"},
                {"g;x=1/../y", c + "y"},
                {"g?y/./x", c + "g?y/./x"},
                {"g?y/../x", c + "g?y/../x"},
                {"g#s/./x", c + "g#s/./x"},
                {"g#s/../x", c + "g#s/../x"},
                {"http:g", "http:g"}});
    const std::string h = "http://127.0.0.1:8931/";
    const auto redirect = [&](const std::string& r) {
        return CombineUrl(h + "upload/i.php?x=1", r);
    };
    Check(redirect,
          {{"done.php?id=7", h + "upload/done.php?id=7"},
           {"/files/a b.txt", h + "files/a%20b.txt"},
           {"  /trimmed \r\n", h + "trimmed"},
           {"https://other.example:8443/x", "https://other.example:8443/x"},
           {"//mirror.example/y", "http://mirror.example/y"},
           {"?q", h + "upload/i.php?q"},
           {Long(MaxUrlLength - h.size() - 7), h + "upload/" + Long(MaxUrlLength - h.size() - 7)},
           {Long(MaxUrlLength - h.size() - 6), ""}});
    // The base's fragment is never inherited; a base must be absolute.
    EXPECT_EQ(CombineUrl("http://h/a#frag", ""), "http://h/a");
    EXPECT_EQ(CombineUrl("http://h", "x"), "http://h/x");
    EXPECT_EQ(CombineUrl("relative/path", "g") + CombineUrl("", "g"), "");
}

TEST(CanonicalizeUrl, ResolvesDotSegmentsThenEncodesSpacesOrDecodesEscapes) {
    const std::string fits = "http://h/" + Long(MaxUrlLength - 9);
    const auto spaces = [](const std::string& u) {
        return CanonicalizeUrl(u, CanonicalizeMode::SpacesOnly);
    };
    Check(spaces, {{"http://host/a b/./c/../d?x y#z z", "http://host/a%20b/d?x%20y#z%20z"},
                   {"http://host/%41%zz/ä~\"<>?q=%20", "http://host/%41%zz/ä~\"<>?q=%20"},
                   {"http://host/p?a=../b", "http://host/p?a=../b"}, // the query is data
                   {"http://host/../../x", "http://host/x"},
                   // A path left starting with "//" must not become an authority.
                   {"http:/..//evil/", "http:/.//evil/"},
                   {"http:/a/..//evil/x", "http:/.//evil/x"},
                   {"http://host", "http://host/"},
                   {"http://host?q", "http://host/?q"},
                   {"HTTP://Host:81/A", "HTTP://Host:81/A"},
                   {"mailto:a b@example.com", "mailto:a%20b@example.com"},
                   {fits, fits},
                   {fits.substr(0, fits.size() - 1) + " ", ""}}); // %20 pushes it over
    const auto decode = [](const std::string& u) {
        return CanonicalizeUrl(u, CanonicalizeMode::Decode);
    };
    // Broken or cut-off escapes stay literal, a NUL is never produced, and decoding comes after
    // dot segments are resolved.
    Check(decode, {{"http://host/a%20b%2fc?q=%C3%A4&r=a b", "http://host/a b/c?q=ä&r=a b"},
                   {"http://host/%zz%4", "http://host/%zz%4"},
                   {"http://host/x%", "http://host/x%"},
                   {"http://host/%00", "http://host/%00"},
                   {"http://host/a/%2e%2e/b", "http://host/a/../b"}});
    for (const auto mode : {CanonicalizeMode::SpacesOnly, CanonicalizeMode::Decode})
        Check([mode](const std::string& u) { return CanonicalizeUrl(u, mode); },        {{"", ""}, {"no scheme here", ""}, {"/path/only", ""}, {fits + "x", ""}});
}

TEST(CrackUrl, SplitsComponentsFillsDefaultPortsOrFails) {
    Check([](const std::string& u) { return Parts(CrackUrl(u)); },
          {{"http://host/path/f.php?a=1#top", "http|||host|80|/path/f.php|?a=1#top"},
           {"https://host/", "https|||host|443|/|"},
           {"ftp://host/pub", "ftp|||host|21|/pub|"},
           {"HTTP://Host:8080", "http|||Host|8080||"},
           {"http://user:pa:ss@host:81/x", "http|user|pa:ss|host|81|/x|"},
           {"http://user@host/", "http|user||host|80|/|"},
           {"http://a@b@host/", "http|a@b||host|80|/|"},
           {"http://host:/x", "http|||host|80|/x|"},
           {"http://[::1]:8931/", "http|||[::1]|8931|/|"},
           {"http://host?q", "http|||host|80||?q"},
           {"gopher://host/", "gopher|||host|0|/|"},
           {"http://" + Long(256, 'h') + "/", "http|||" + Long(256, 'h') + "|80|/|"},
           {"http://h/" + Long(2047, 'p'), "http|||h|80|/" + Long(2047, 'p') + "|"},
           {"http://h/?" + Long(2047, 'q'), "http|||h|80|/|?" + Long(2047, 'q')},
           {Long(32, 's') + "://h/", Long(32, 's') + "|||h|0|/|"},
           {"http://" + Long(257, 'h') + "/", ""},
           {"http://h/" + Long(2048, 'p'), ""},
           {"http://h/?" + Long(2048, 'q'), ""},
           {"http://" + Long(129, 'u') + "@h/", ""},
           {"http://u:" + Long(129, 'p') + "@h/", ""},
           {Long(33, 's') + "://h/", ""},
           {"", ""},
           {"x://", ""},
           {"://host/", ""},
           {"http://", ""},
           {"http:///path", ""},
           {"http://user@/", ""},
           {"http:host/x", ""},
           {"host/path", ""},
           {"http://host:0/", ""},
           {"http://host:65536/", ""},
           {"http://host:99999999999/", ""},
           {"http://host:-1/", ""},
           {"http://host:8a/", ""},
           {"http://ho st/", ""},
           {"http://[::1/", ""},
           {"http://[::1]x/", ""},
           {"http://host::080/", ""},
           {"http://::1/", ""},
           {"http:/.//evil/", ""}});
}

TEST(CreateUrl, ComposesLeavingOutTheDefaultPortOrFails) {
    for (const char* url :
         {"http://host/path?a=1#f", "https://host/", "http://user:secret@host:8080/x",
          "http://user@host/", "https://host:80/", "http://[::1]:8931/a", "http://a@b:c@d@host/"})
        EXPECT_EQ(CreateUrl(CrackUrl(url)), url);
    const std::string longPath = "/" + Long(MaxUrlLength - 12);
    const std::pair<UrlParts, std::string> rows[] = {
        {CrackUrl("http://host:80/x"), "http://host/x"},
        {CrackUrl("https://host:443"), "https://host"},
        {{"http", "", "secret", "host", 80, "/", ""}, "http://:secret@host/"},
        {{"http", "", "", "host", 0, "/r/", ""}, "http://host/r/"}, // port 0: none given
        {{"http", "", "", "host", 80, longPath, ""}, "http://host" + longPath},
        {{"http", "", "", "host", 80, longPath + "x", ""}, ""},
        // Parts that would be read back as other parts are not written.
        {{"http", "", "", "host:", 80, "/", ""}, ""},
        {{"http", "", "", "a@b", 80, "/", ""}, ""},
        {{"http", "", "", "h/x", 80, "/", ""}, ""},
        {{"http", "u:v", "", "host", 80, "/", ""}, ""},
        {{"http", "", "p/q", "host", 80, "/", ""}, ""},
        {{"http", "", "", "host", 80, "x", ""}, ""},
        {{"http", "", "", "host", 80, "/a?b", ""}, ""},
        {{"http", "", "", "host", 80, "/", "q"}, ""},
        {{}, ""},
        {{"http", "", "", "", 80, "/", ""}, ""},
        {{"", "", "", "host", 80, "/", ""}, ""},
        {{"http", "", "", "host", 70000, "/", ""}, ""}};
    for (const auto& [parts, url] : rows)
        EXPECT_EQ(CreateUrl(parts), url) << Parts(parts);
}

TEST(UrlEncode, KeepsTheSafeSetAndEscapesEveryOtherByte) {
    Check(UrlEncode, {{"a b&c", "a+b%26c"},
                      {"AZaz09*-.@_", "AZaz09*-.@_"},
                      {"~+%=/?#", "%7E%2B%25%3D%2F%3F%23"},
                      {"\r\n\t", "%0D%0A%09"},
                      {"\xC3\xA4\xFF", "%C3%A4%FF"},
                      {std::string("a\0b", 3), "a%00b"},
                      {"", ""},
                      {Long(5000, ' '), Long(5000, '+')}}); // form values have no length limit
}
