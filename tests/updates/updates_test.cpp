// The update service's checks: minisign signatures made by the real minisign tool, semantic versions,
// manifests and addresses, and the check and download over a fake HTTP GET.

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <map>

#include "support/temp_env.h"
#include "updates/minisign.h"
#include "updates/release.h"
#include "updates/updater.h"

namespace quillet {
namespace {

using test::read_file;
using test::TempEnv;
using test::write_file;

// A key pair and signed files made by the minisign tool in the test's own folder.
struct Signer {
    // Declared before dir, because members are initialised in order and dir is taken from
    // env.work().
    TempEnv env;
    std::filesystem::path dir = env.work();

    // -W makes a key without a password, so the tool does not stop to prompt, and -f lets it
    // overwrite an existing pair.
    void keys(const std::string& name) {
        std::filesystem::create_directories(dir);
        run("minisign -G -W -f -p " + q(dir / (name + ".pub")) + " -s " + q(dir / (name + ".key")) +
            " >/dev/null");
    }
    // Signs `bytes`, answering the signature file's text.
    std::string sign(const std::string& key, const std::string& bytes, bool legacy = false) {
        // Every call reuses this one file and its .minisig, so the signature text is read back
        // before the next call replaces it.
        const auto file = dir / "artefact.bin";
        write_file(file, bytes);
        // -l asks for the legacy signature made over the file itself; otherwise the tool signs a
        // hash of it. The -t text becomes the trusted comment, which one case below alters.
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(dir / (key + ".key")) +
            " -t 'release 9.9.9' -m " + q(file) + " >/dev/null");
        return read_file(dir / "artefact.bin.minisig");
    }
    std::string pub(const std::string& key) { return read_file(dir / (key + ".pub")); }

    // Single quotes keep spaces and shell characters literal; the path itself must not contain a
    // single quote.
    static std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
    // A failed ASSERT marks the test as failed but returns only from run(), so keys() and sign()
    // carry on after it.
    static void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
};

// Counts lines from zero and leaves the newline in place. The text needs at least `index`
// newlines. A last line without a newline works too: end is then npos and replace() stops at the
// end of the text.
std::string replace_line(std::string text, int index, const std::string& with) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i)
        start = text.find('\n', start) + 1;
    const auto end = text.find('\n', start);
    return text.replace(start, end - start, with);
}

std::string base64(const std::string& s) {
    // The encoded length includes a terminating NUL: 3 bytes give 4 characters plus the NUL, so 5
    // are reserved and the resize below leaves 4.
    std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

// Joins key parsing, signature parsing and verification into one result, so a case may fail at any
// of the three steps and the error text tells which.
std::expected<void, std::string> check(const std::string& pub, const std::string& sig,
                                       const std::string& data) {
    auto key = parse_minisign_key(pub);
    if (!key)
        return std::unexpected(key.error());
    auto s = parse_minisign_signature(sig);
    if (!s)
        return std::unexpected(s.error());
    return verify_minisign(*key, *s, data);
}

TEST(Minisign, VerifiesWhatTheKeySignedAndNothingElse) {
    Signer m;
    m.keys("release");
    m.keys("other");
    const std::string data = "package bytes\n";
    const std::string prehashed = m.sign("release", data);
    const std::string legacy = m.sign("release", data, true);
    const std::string by_other = m.sign("other", data);
    const std::string pub = m.pub("release");
    // Stops here if signing produced nothing, since replace_line below relies on the signature's
    // line breaks.
    ASSERT_NE(prehashed.find("\n"), std::string::npos);

    struct Case {
        const char* name;
        std::string pub, sig, data;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"prehashed (ED)", pub, prehashed, data, true},
        {"legacy (Ed)", pub, legacy, data, true},
        {"key and signature as the base64 of their files", base64(pub), base64(prehashed), data, true},
        {"the key's base64 line alone", pub.substr(pub.find('\n') + 1), prehashed, data, true},
        {"a changed file", pub, prehashed, "package bytes!\n", false},
        {"a changed legacy file", pub, legacy, "Package bytes\n", false},
        {"a changed trusted comment", pub, replace_line(prehashed, 2, "trusted comment: release 9.9.10"),
         data, false},
        {"another key", pub, by_other, data, false},
        {"a signature line that is not base64", pub, replace_line(prehashed, 1, "@@not base64@@"), data,
         false},
        {"a truncated signature", pub, prehashed.substr(0, prehashed.size() / 2), data, false},
        {"a key that is not base64", "untrusted comment: x\n%%%%", prehashed, data, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.pub, c.sig, c.data).has_value(), c.ok) << c.name;
    // The table checks only success or failure; this pins the message, so a foreign key is told
    // apart from damaged data.
    EXPECT_EQ(check(pub, by_other, data).error(), "the update was signed with another key");
}

TEST(Release, ComparesSemanticVersions) {
    // The number is the expected order of the first version against the second. Numeric parts
    // compare as numbers, so 1.2.0 is below 1.10.0 and beta.2 below beta.11. A pre-release ranks
    // below its release, a numeric identifier below a word, and build metadata does not count.
    const std::vector<std::tuple<const char*, const char*, int>> cases = {
        {"1.0.0", "1.0.1", -1},
        {"1.2.0", "1.10.0", -1},
        {"2.0.0", "1.99.99", 1},
        {"v0.1.48", "0.1.48", 0},
        {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.beta", "1.0.0-beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0-beta.11", 1},
        {"1.0.0-1", "1.0.0-alpha", -1},
        {"1.0.0+build.7", "1.0.0", 0},
    };
    for (const auto& [a, b, order] : cases) {
        const auto va = parse_semver(a), vb = parse_semver(b);
        ASSERT_TRUE(va && vb) << a << " " << b;
        const auto c = compare_semver(*va, *vb);
        // Folds the comparison result to -1, 0 or 1 so it can be matched with the table.
        EXPECT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, order) << a << " vs " << b;
    }
    // Covers missing and surplus parts, leading zeros (also in a numeric pre-release identifier),
    // empty identifiers and surrounding space.
    for (const char* bad :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3-a..b", " 1.2.3"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(Release, ReadsTheManifestForThisPlatform) {
    const std::string target = "linux-x86_64";
    // The entry for the target wins over the top-level url and signature, while the notes still
    // come from the top level.
    auto own = parse_release_manifest(
        R"({"version":"0.2.0","notes":"n","url":"https://x/any","signature":"s0",
            "platforms":{"linux-x86_64":{"url":"https://x/linux","signature":"s1"},"windows-x86_64":{"url":"w","signature":"w"}}})",
        target);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->url, "https://x/linux");
    EXPECT_EQ(own->signature, "s1");
    EXPECT_EQ(own->notes, "n");
    // Without a platforms table the top-level url and signature are used.
    auto flat = parse_release_manifest(R"({"version":"0.2.0","url":"https://x/a","signature":"s"})", target);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->url, "https://x/a");
    // Rejected inputs include a version that does not parse, a platforms table lacking this target
    // with no top-level url to fall back on, and a missing signature.
    for (const char* bad :
         {"[]", "not json", R"({"url":"u","signature":"s"})", R"({"version":"x","url":"u","signature":"s"})",
          R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
          R"({"version":"1.0.0","url":"u"})"})
        EXPECT_FALSE(parse_release_manifest(bad, target)) << bad;
    EXPECT_EQ(expand_endpoint("https://u/{{target}}/latest.json?p={{target}}", target),
              "https://u/linux-x86_64/latest.json?p=linux-x86_64");
}

TEST(Release, FetchesOnlyHttpsOrTheLoopbackTestServer) {
    const std::vector<std::tuple<const char*, bool, bool>> cases = {
        {"https://updates.example/latest.json", false, true},
        {"HTTPS://updates.example/x", false, true},
        {"http://updates.example/x", true, false},
        {"http://127.0.0.1:8080/x", false, false},
        {"http://127.0.0.1:8080/x", true, true},
        {"http://127.0.0.1.evil.example/x", true, false},
        {"http://127.0.0.1:80@evil.example/x", true, false},
        {"http://localhost:8080/x", true, false},
        {"file:///etc/passwd", true, false},
        {"https:///nohost", false, false},
    };
    for (const auto& [url, loopback, allowed] : cases)
        EXPECT_EQ(update_url_allowed(url, loopback), allowed) << url << " loopback=" << loopback;
}

// A fake server: answers by URL.
HttpGet fake_get(std::map<std::string, HttpReply> replies, std::vector<std::string>* asked = nullptr) {
    // The closure owns the replies but only points to `asked`, so that vector must outlive it. A
    // URL not in the map gives a transport error, not an HTTP status.
    return [replies = std::move(replies),
            asked](const std::string& url, std::uint64_t,
                   const ChunkReport& report) -> std::expected<HttpReply, std::string> {
        if (asked)
            asked->push_back(url);
        auto it = replies.find(url);
        if (it == replies.end())
            return std::unexpected(std::string("the update server could not be reached: refused"));
        // Reports the total twice, first with nothing received and then with everything: for the
        // 15-byte package below, (15, 0) and then (15, 15).
        report(it->second.body.size(), 0);
        report(it->second.body.size(), it->second.body.size());
        return it->second;
    };
}

TEST(Updater, ChecksTheEndpointAndDownloadsOnlyWhatVerifies) {
    Signer m;
    m.keys("release");
    const std::string package = "the new package";
    const std::string sig = m.sign("release", package);
    UpdateConfig config{
        {"http://127.0.0.1:9/{{target}}.json"}, m.pub("release"), "0.1.48", "linux-x86_64", true};
    const std::string manifest_url = "http://127.0.0.1:9/linux-x86_64.json";
    // Every manifest carries the same genuine signature, so the version is the only thing that
    // differs between the checks.
    const auto manifest = [&](const char* version) {
        return nlohmann::json{{"version", version}, {"url", "http://127.0.0.1:9/q.deb"}, {"signature", sig}}
            .dump();
    };

    std::vector<std::string> asked;
    auto found = find_update(config, fake_get({{manifest_url, {200, manifest("0.2.0")}}}, &asked));
    // The outer value says the check worked, the inner one that there is a newer version.
    ASSERT_TRUE(found && *found);
    // Shows that {{target}} was expanded and that checking fetches the manifest alone, not the
    // package.
    EXPECT_EQ(asked, std::vector<std::string>{manifest_url});
    EXPECT_EQ((*found)->version, "0.2.0");
    // No update is a success with an empty inner value. 0.1.48-rc.1 belongs here because a
    // pre-release is older than the installed 0.1.48.
    for (const char* same_or_older : {"0.1.48", "0.1.47", "0.1.48-rc.1"}) {
        auto none = find_update(config, fake_get({{manifest_url, {200, manifest(same_or_older)}}}));
        ASSERT_TRUE(none) << same_or_older;
        EXPECT_FALSE(*none) << same_or_older;
    }
    // An unreachable server and a 500 reply must both be errors, so they can't be mistaken for
    // being up to date.
    EXPECT_FALSE(find_update(config, fake_get({}))) << "a stopped server is a failure";
    EXPECT_FALSE(find_update(config, fake_get({{manifest_url, {500, ""}}})));

    std::vector<std::string> events;
    const auto record = [&](nlohmann::json e) { events.push_back(e["event"].get<std::string>()); };
    auto good =
        download_verified(config, **found, fake_get({{"http://127.0.0.1:9/q.deb", {200, package}}}), record);
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(*good, package);
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));

    // record keeps appending to the same vector, so the first download's events have to go.
    events.clear();
    // The server answers 200 with one extra byte, so the transfer itself succeeds and only the
    // signature check can reject it. Finished must then be absent: it stands for a verified
    // package, not merely a complete one.
    auto changed = download_verified(config, **found,
                                     fake_get({{"http://127.0.0.1:9/q.deb", {200, package + "!"}}}), record);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "the update's signature does not verify");
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress"}));
}

TEST(Updater, WithoutAKeyOrEndpointUpdatesAreNotSetUp) {
    // This server refuses every URL with a different message, so getting kUpdatesNotSetUp shows
    // the configuration was judged first.
    const auto get = fake_get({});
    // The three cases are no endpoint, an empty key and a key that does not parse; all give the
    // same error.
    for (UpdateConfig c : {UpdateConfig{{}, "key", "0.1.48", "t", false},
                           UpdateConfig{{"https://u"}, "", "0.1.48", "t", false},
                           UpdateConfig{{"https://u"}, "not a key", "0.1.48", "t", false}}) {
        auto r = find_update(c, get);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kUpdatesNotSetUp);
    }
}

TEST(Updater, KeepsThePackageUnderAPlainName) {
    // The name is the last path segment without the query. An encoded slash, an empty segment or a
    // leading dot gives the fixed name instead, so the address can't steer the file into another
    // folder or hide it.
    EXPECT_EQ(package_file_name("https://u/releases/quillet_0.2.0_amd64.deb?sig=1"),
              "quillet_0.2.0_amd64.deb");
    EXPECT_EQ(package_file_name("https://u/releases/..%2f..%2fx"), "quillet-update");
    EXPECT_EQ(package_file_name("https://u/releases/"), "quillet-update");
    EXPECT_EQ(package_file_name("https://u/.hidden"), "quillet-update");
}

} // namespace
} // namespace quillet
