// velk-services-sim: the launcher's outside services on loopback, for a person trying the launcher
// on a machine without them. Runs until SIGINT or SIGTERM.
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <httplib.h>

#include "sim/demo_clients.h"
#include "sim/patch_list.h"
#include "sim/services.h"

namespace {
using velk::sim::AllowList;
using velk::sim::LoginAnswer;
using velk::sim::Maintenance;
using velk::sim::PatchEntry;
using velk::sim::PatchInfo;
using velk::sim::Services;
using velk::sim::User;

// The usage text below repeats this number as plain text, so a change here has to be made there as
// well. Both serving and --announce-client fall back to it when --port is absent.
constexpr int kDefaultPort = 18700;

// Goes to standard output for --help, and to standard error after the message of a UsageError.
// Nothing ties it to parse(), so an option added, renamed or given another default there needs its
// lines here changed by hand.
constexpr char kUsage[] =
    "Usage: velk-services-sim [options]\n"
    "\n"
    "Plays the launcher's outside services on 127.0.0.1, all on one port: the authentication API\n"
    "of each environment (/env/<env>: login, logout, user info, game-start token, patch info, IP\n"
    "check, banner lists), the content host (/content: maintenance state file, allow-list file,\n"
    "banner pictures under /content/banner/, the pages they link to), the chain API\n"
    "(/chain/live and /chain/test: token balance of a wallet), the web-login\n"
    "pages (/web/<env>/launcher?type=google|metamask|searchAccount|signup), download hosts\n"
    "serving folders (/files/<tree>) with generated patch lists (/lists/<tree>.txt), and the\n"
    "error-report ingest (/sentry). Fault switches let a person provoke the launcher's error paths.\n"
    "Game client versions are download trees too; while the program runs, another served client\n"
    "version is announced with --announce-client VERSION from a second shell, or with\n"
    "  curl -d '' 'http://127.0.0.1:18700/control/client?version=VERSION[&env=ENV]'\n"
    "\n"
    "Accounts at the start: player01 with the password Velk!2345 (uid 1024, nickname Velkan) and\n"
    "tester02 with Qa#Tester9 (uid 2048, nickname Tester). The Google and MetaMask pages log in\n"
    "player01 and link back to the launcher; at start the program prints such a link for live.\n"
    "\n"
    "Options:\n"
    "  --port N                 port to listen on (default 18700; 0 takes a free one)\n"
    "  --user ID:PASSWORD:UID:NICKNAME\n"
    "                           add an account, or replace the one with the same ID (repeatable);\n"
    "                           the password may hold \":\"\n"
    "  --login-code CODE:MESSAGE\n"
    "                           every login answers this resCode and resMsg, opens no session\n"
    "  --tree NAME=FOLDER       serve FOLDER under /files/NAME/ and its patch list at\n"
    "                           /lists/NAME.txt (repeatable)\n"
    "  --launcher-version VERSION+BUILD=FOLDER\n"
    "                           serve FOLDER as the launcher VERSION (x.y.z) and announce it as\n"
    "                           VERSION+BUILD in the patch info of every environment\n"
    "  --client-version VERSION=FOLDER\n"
    "                           serve FOLDER as the game client VERSION (digits and dots) and\n"
    "                           announce it in the patch info of every environment (repeatable:\n"
    "                           every one is served, the last one is announced)\n"
    "  --make-clients DIR --game PATH\n"
    "                           write two demo clients, DIR/1.0.0 and DIR/1.0.1 (an update of\n"
    "                           1.0.0), with PATH as the game executable, replacing those two\n"
    "                           folders; then exit without serving\n"
    "  --demo-clients DIR       serve DIR/1.0.0 and DIR/1.0.1 as client versions and announce\n"
    "                           1.0.0 (a --client-version after it is announced instead)\n"
    "  --announce-client VERSION\n"
    "                           tell the program running on --port (default 18700) to announce\n"
    "                           the client VERSION it serves in every environment; then exit\n"
    "  --patch-info ENV=LAUNCHER_LIST_URL,LAUNCHER_VERSION,CLIENT_LIST_URL,CLIENT_VERSION\n"
    "                           patch info of the environment ENV (repeatable). A list address\n"
    "                           \"@NAME\" stands for the generated list of the tree NAME; an entry\n"
    "                           whose address and version are both empty is left out. A\n"
    "                           --launcher-version replaces the launcher entry, a client version\n"
    "                           the client entry\n"
    "  --world-link-code CODE   the game-start token request answers this resCode without a token\n"
    "                           (FL1 or E01: the session has ended; S01: success without a token)\n"
    "  --user-info-code CODE    the user information answers this resCode without a \"result\"\n"
    "                           (FL1, E01 or F01: the session has ended)\n"
    "  --balance WALLET=AMOUNT  the token balance of WALLET, an address or an account's login ID,\n"
    "                           in the token's smallest unit (10^18 make one token; repeatable);\n"
    "                           player01 starts with 1234567500000000000000000, others with 0\n"
    "  --balance-body JSON      every balance request answers this body instead, for example\n"
    "                           '{\"result\":{\"data\":{\"vpw\":{}}}}' (no VELK) or a balance as a\n"
    "                           number\n"
    "  --banners MODE           what the banner lists answer: default (three carousel banners and\n"
    "                           six cards), one-main (a single carousel banner), no-cards (an empty\n"
    "                           card list), missing (404) or result-false (\"result\": false);\n"
    "                           a picture that fails: --status /content/banner/main-2.png=404\n"
    "  --ip-allowed             the IP check answers true to every caller (default false)\n"
    "  --allow-ip IP            the IP check answers true to callers from IP (repeatable)\n"
    "  --allow-uid UID          put UID on the allow-list file (repeatable)\n"
    "  --maintenance ENV[=NOTICE_URL]\n"
    "                           the maintenance state file puts ENV under maintenance, with the\n"
    "                           address of its notice (repeatable)\n"
    "  --status PATH=CODE[xTIMES]\n"
    "                           answer CODE to every request for PATH, or only to the next TIMES\n"
    "                           requests, for example /files/t/a.pak=503x2 (repeatable)\n"
    "  --slow BYTES_PER_SECOND  download bodies trickle at this rate\n"
    "  --round-trip MS          every request of the download hosts (/files/, /lists/) waits MS\n"
    "                           milliseconds before it is answered, as over a real network\n"
    "  --drop PATH=BYTES[xTIMES]\n"
    "                           close the connection after BYTES bytes of the body of PATH, or\n"
    "                           only in the next TIMES answers with a body (repeatable)\n"
    "  --no-range PATH          the file PATH ignores Range and If-Range and goes out whole with\n"
    "                           200, without \"Accept-Ranges\" (repeatable)\n"
    "  --gzip PATH              send the body of PATH gzip-compressed and chunked, without a\n"
    "                           length (repeatable)\n"
    "  --endless PATH           the body of PATH goes on after its last byte with filler, chunked,\n"
    "                           without a length, and never ends (repeatable)\n"
    "  --oversize PATH=LENGTH   the body of PATH claims LENGTH bytes and sends them: its own, then\n"
    "                           filler (repeatable)\n"
    "  --no-last-modified PATH  send the file or patch list PATH without \"Last-Modified\"\n"
    "                           (repeatable)\n"
    "  --launcher-date-304      also answer 304 to an If-Modified-Since in the launcher's own date\n"
    "                           form that equals the file's time (off: it is not an HTTP date)\n"
    "  --lists-without-hashes   patch lists leave out the sha256: field of their entries\n"
    "  --list-signature KIND    what /lists/<tree>.txt.sig answers: good (the default, signed\n"
    "                           with the local TEST key), none (404), bad (one bit flipped),\n"
    "                           other-studio (signed with a TEST key that no build trusts),\n"
    "                           rotated (signed with a third TEST key, named by a key statement\n"
    "                           at /lists/<tree>.txt.keys signed with the local TEST key) or\n"
    "                           rotated-other-studio (the same, the statement signed by the other\n"
    "                           studio's key)\n"
    "  --list-release TREE=SEQUENCE[,EXPIRES]\n"
    "                           the patch list of TREE carries this release sequence and, when\n"
    "                           given, this expiry (2027-01-31T00:00:00Z) instead of the run's\n"
    "                           own: the start in seconds, good for 30 days (repeatable); a client\n"
    "                           VERSION's tree is client-VERSION, a launcher's launcher-VERSION-BUILD\n"
    "  --lists-without-release  patch lists carry no release line, as older release tools wrote them\n"
    "  --help                   show this text\n"
    "\n"
    "PATH is the request path without the query, for example\n"
    "/env/live/vuvoziroz_ad/api/launcher/info/patch.do or /files/client/Data/a.pak.\n";

// Thrown by the parsing helpers, parse() and clientVersionsToServe(), and caught once in main(),
// which prints the message with the usage text and exits with 2. It does not derive from
// std::exception, so a handler for that type does not catch it.
struct UsageError {
    std::string message;
};

// Accepts a text only if all of it is one whole number from 0 up. An empty text or a leading "+"
// or space fails in from_chars, "12a" fails because parsing stops before the end, "-5" fails the
// sign test, and a value beyond long long is reported as out of range.
std::optional<long long> number(std::string_view text)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

// A tree's name ends at the first "=", a path at the last one, so that either side may hold "=".
std::pair<std::string, std::string> splitPair(std::string_view option, std::string_view value, bool nameFirst)
{
    // With nameFirst, "t=/x=y" gives "t" and "/x=y"; without it, "/a=b=503" gives "/a=b" and
    // "503". An empty name is refused, but an empty value passes, so a caller that needs a value
    // has to test for it.
    const auto equals = nameFirst ? value.find('=') : value.rfind('=');
    if (equals == std::string_view::npos || equals == 0) {
        throw UsageError{std::string(option) + " needs NAME=VALUE, got \"" + std::string(value) + "\""};
    }
    return {std::string(value.substr(0, equals)), std::string(value.substr(equals + 1))};
}

// Turns the empty result of number() into a UsageError that names the option, so callers can use
// the value at once and only have to test their own upper or lower limit.
long long numberOf(std::string_view option, std::string_view text)
{
    const auto value = number(text);
    if (!value) {
        throw UsageError{std::string(option) + " needs a number, got \"" + std::string(text) + "\""};
    }
    return *value;
}

// NUMBER or NUMBERxTIMES, TIMES at least 1: a switch that acts on the next TIMES requests only.
std::pair<long long, std::optional<unsigned>> countedNumberOf(std::string_view option, std::string_view text)
{
    // "503x2" gives 503 and 2, while "503" gives 503 and no count, which stands for no limit on
    // the number of requests. The first "x" divides the text, so "0x10" means the number 0 for 10
    // requests and not a hexadecimal value.
    const auto x = text.find('x');
    if (x == std::string_view::npos) {
        return {numberOf(option, text), std::nullopt};
    }
    const long long times = numberOf(option, text.substr(x + 1));
    // The upper limit keeps the cast to unsigned below from changing the count. A count of 0 is
    // refused, as the switch would then act on nothing.
    if (times < 1 || times > std::numeric_limits<unsigned>::max()) {
        throw UsageError{std::string(option) + " needs TIMES from 1 on after \"x\", got \"" +
                         std::string(text) + "\""};
    }
    return {numberOf(option, text.substr(0, x)), static_cast<unsigned>(times)};
}

// One --launcher-version, taken apart by launcherVersionOf(). The build number has already been
// tested to fit an int, and main() hands the three parts to addLauncherVersion().
struct LauncherVersionFlag {
    std::string version;
    int build = 0;
    std::string folder;
};

// ID:PASSWORD:UID:NICKNAME. The ID and the uid cannot hold ":", the nickname is the last field,
// so the password keeps any ":" of its own.
User userOf(std::string_view value)
{
    // The fields are found from both ends. In "a:b:c:7:N" the first colon is at 1, the last at 7
    // and the one before it at 5, which gives the ID "a", the password "b:c", the uid 7 and the
    // nickname "N".
    const auto firstColon = value.find(':');
    const auto lastColon = value.rfind(':');
    // A last colon at position 0 is singled out because lastColon - 1 would then wrap round to
    // npos, and rfind would search the whole text and find the same colon again.
    const auto uidColon = lastColon == std::string_view::npos || lastColon == 0
                              ? std::string_view::npos
                              : value.rfind(':', lastColon - 1);
    // Three separate colons are needed: in "a:7:N" the colon before the uid is also the first one,
    // so the text is refused. The ID must not be empty, while "a::7:N" passes with an empty
    // password.
    if (firstColon == 0 || uidColon == std::string_view::npos || uidColon <= firstColon) {
        throw UsageError{"--user needs ID:PASSWORD:UID:NICKNAME, got \"" + std::string(value) + "\""};
    }
    User user;
    user.id = std::string(value.substr(0, firstColon));
    user.password = std::string(value.substr(firstColon + 1, uidColon - firstColon - 1));
    user.uid = numberOf("--user", value.substr(uidColon + 1, lastColon - uidColon - 1));
    user.nickname = std::string(value.substr(lastColon + 1));
    // A wallet address of the right form that tells the accounts apart.
    char wallet[43];
    // The 43 characters are "0x", 40 hexadecimal digits and the closing zero byte. The uid fills
    // the digits from the right, so 1024 ends in 400 after 37 zeros. numberOf() lets no negative
    // uid through, so the cast keeps its value.
    std::snprintf(wallet, sizeof wallet, "0x%040llx", static_cast<unsigned long long>(user.uid));
    user.baseWallet = wallet;
    return user;
}

LauncherVersionFlag launcherVersionOf(std::string_view value)
{
    // Both marks are looked up from the left, so the folder may hold "+" or "=" itself.
    // "1.2.3+45=/x" gives the version 1.2.3, the build 45 and the folder /x. A "=" ahead of the
    // "+" is refused, as are an empty version and an empty folder; an empty build fails in
    // numberOf().
    const auto plus = value.find('+');
    const auto equals = value.find('=');
    if (plus == std::string_view::npos || plus == 0 || equals == std::string_view::npos || equals < plus ||
        equals + 1 == value.size()) {
        throw UsageError{"--launcher-version needs VERSION+BUILD=FOLDER, got \"" + std::string(value) + "\""};
    }
    const std::string_view version = value.substr(0, plus);
    // The version names a tree, and so a path segment of its patch list's address.
    if (version.find_first_not_of("0123456789.") != std::string_view::npos) {
        throw UsageError{"--launcher-version needs a version of digits and dots, got \"" +
                         std::string(version) + "\""};
    }
    const long long build = numberOf("--launcher-version", value.substr(plus + 1, equals - plus - 1));
    // The limit is 2147483647, the largest value of a 32-bit int, so that the cast in the return
    // statement keeps the number.
    if (build > 0x7fffffff) {
        throw UsageError{"--launcher-version has a build number too large"};
    }
    return {std::string(version), static_cast<int>(build), std::string(value.substr(equals + 1))};
}

// VERSION=FOLDER; the version names a path segment of its tree's address.
std::pair<std::string, std::string> clientVersionOf(std::string_view value)
{
    const auto equals = value.find('=');
    // Without a "=" the position is npos, and substr takes the whole text as the version.
    const std::string version(value.substr(0, equals));
    // The missing "=" needs its own case here: npos + 1 wraps to 0, and the folder would become
    // the whole text. Left empty, it is refused by the test below.
    const std::string folder(equals == std::string_view::npos ? std::string_view()
                                                              : value.substr(equals + 1));
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos || folder.empty()) {
        throw UsageError{"--client-version needs VERSION=FOLDER with a version of digits and dots, got \"" +
                         std::string(value) + "\""};
    }
    return {version, folder};
}

// One --patch-info. parse() stores it only with exactly four fields, empty ones included, and
// main() relies on that when it reads fields 0 to 3 by index.
struct PatchInfoFlag {
    std::string environment;
    std::vector<std::string> fields; // launcher list, launcher version, client list, client version
};

// What parse() read from the command line, before any of it reaches the services. An empty
// optional means that the option was not given. The lists keep the order of the command line,
// while for a single value the last option given wins.
struct Settings {
    int port = kDefaultPort;
    std::vector<User> users;
    std::optional<LoginAnswer> loginAnswer;
    std::vector<LauncherVersionFlag> launcherVersions;
    std::vector<std::pair<std::string, std::string>> clientVersions; // version, folder
    std::optional<std::string> demoClients;
    std::optional<std::string> makeClients;
    std::optional<std::string> game;
    std::optional<std::string> announceClient;
    std::optional<std::string> worldLinkCode;
    std::optional<std::string> userInfoCode;
    std::vector<std::pair<std::string, std::string>> balances; // wallet or login ID, amount
    std::optional<std::string> balanceBody;
    std::string banners = "default";
    bool ipAllowed = false;
    AllowList allowList;
    std::vector<std::pair<std::string, std::string>> maintenance;
    std::vector<std::string> withoutLastModified;
    std::vector<std::pair<std::string, std::string>> trees;
    std::vector<PatchInfoFlag> patchInfo;
    std::vector<std::tuple<std::string, int, std::optional<unsigned>>> statuses;
    // Handed to setSlowBodies() even when --slow is absent, and then as this 0.
    std::size_t bytesPerSecond = 0;
    std::optional<long long> roundTripMs;
    std::vector<std::tuple<std::string, std::size_t, std::optional<unsigned>>> drops;
    std::vector<std::string> withoutRanges;
    std::vector<std::string> gzipPaths;
    // Holds both --endless and --oversize: a path without a length is an endless body, a path with
    // one claims that many bytes.
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> oversize;
    bool launcherDate304 = false;
    bool listsWithoutHashes = false;
    velk::sim::ListSignature listSignature = velk::sim::ListSignature::good;
    // Tree, sequence and expiry. An empty expiry is filled in by main() from the release that the
    // tree already has.
    std::vector<std::tuple<std::string, long long, std::optional<std::time_t>>> listReleases;
    bool listsWithoutRelease = false;
    bool help = false;
};

// Walks the arguments once, from left to right, and throws a UsageError at the first one it cannot
// use. Nothing is served, written or sent from here; main() acts on the result.
Settings parse(int argc, char* argv[])
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // Options without a value are handled first and go on to the next argument. A new one of
        // this kind belongs above the test for a following argument, or it would fail as the last
        // option and swallow its neighbour elsewhere.
        if (option == "--help" || option == "-h") {
            settings.help = true;
            continue;
        }
        if (option == "--launcher-date-304") {
            settings.launcherDate304 = true;
            continue;
        }
        if (option == "--lists-without-hashes") {
            settings.listsWithoutHashes = true;
            continue;
        }
        if (option == "--lists-without-release") {
            settings.listsWithoutRelease = true;
            continue;
        }
        if (option == "--ip-allowed") {
            settings.ipAllowed = true;
            continue;
        }
        // At the end of the line an unknown option and one that lacks its value look the same
        // here, which is why the message names both cases.
        if (i + 1 >= argc) {
            throw UsageError{"unknown option or missing value: " + std::string(option)};
        }
        // Takes the next argument whatever it looks like, so in "--tree --slow" the text "--slow"
        // is the value of --tree. The step of i keeps the loop from reading it again as an option.
        const std::string_view value = argv[++i];
        if (option == "--port") {
            const long long port = numberOf(option, value);
            // Only the upper end needs a test, as numberOf() has refused negative numbers. 0 goes
            // through and asks for a free port.
            if (port > 65535) {
                throw UsageError{"--port must be at most 65535"};
            }
            settings.port = static_cast<int>(port);
        } else if (option == "--user") {
            settings.users.push_back(userOf(value));
        } else if (option == "--login-code") {
            // Splits at the first colon, so the message may hold colons of its own. The message
            // may be empty, the code may not.
            const auto colon = value.find(':');
            if (colon == std::string_view::npos || colon == 0) {
                throw UsageError{"--login-code needs CODE:MESSAGE, got \"" + std::string(value) + "\""};
            }
            settings.loginAnswer =
                LoginAnswer{std::string(value.substr(0, colon)), std::string(value.substr(colon + 1))};
        } else if (option == "--launcher-version") {
            settings.launcherVersions.push_back(launcherVersionOf(value));
        } else if (option == "--client-version") {
            settings.clientVersions.push_back(clientVersionOf(value));
        } else if (option == "--demo-clients") {
            settings.demoClients = std::string(value);
        } else if (option == "--make-clients") {
            settings.makeClients = std::string(value);
        } else if (option == "--game") {
            settings.game = std::string(value);
        } else if (option == "--announce-client") {
            // announceClient() puts this text into a request address as it is. Digits and dots
            // need no escaping there, so widening the accepted characters would call for escaping
            // in that function.
            if (value.empty() || value.find_first_not_of("0123456789.") != std::string_view::npos) {
                throw UsageError{"--announce-client needs a version of digits and dots, got \"" +
                                 std::string(value) + "\""};
            }
            settings.announceClient = std::string(value);
        } else if (option == "--world-link-code") {
            if (value.empty()) {
                throw UsageError{"--world-link-code needs a resCode"};
            }
            settings.worldLinkCode = std::string(value);
        } else if (option == "--user-info-code") {
            if (value.empty()) {
                throw UsageError{"--user-info-code needs a resCode"};
            }
            settings.userInfoCode = std::string(value);
        } else if (option == "--balance") {
            auto [wallet, amount] = splitPair(option, value, true);
            // The amount is tested digit by digit and kept as text, since balances in the smallest
            // unit outgrow a long long: that type ends at 19 digits, and the starting balance of
            // player01 in the usage text is longer.
            if (amount.empty() || amount.find_first_not_of("0123456789") != std::string::npos) {
                throw UsageError{
                    "--balance needs WALLET=AMOUNT with a whole number of smallest units, got \"" +
                    std::string(value) + "\""};
            }
            settings.balances.emplace_back(std::move(wallet), std::move(amount));
        } else if (option == "--balance-body") {
            settings.balanceBody = std::string(value);
        } else if (option == "--banners") {
            // main() depends on this list of names: after the ones it tests for, it takes whatever
            // is left to be no-cards. A mode added here needs its own branch there.
            if (value != "default" && value != "one-main" && value != "no-cards" && value != "missing" &&
                value != "result-false") {
                throw UsageError{
                    "--banners needs default, one-main, no-cards, missing or result-false, got \"" +
                    std::string(value) + "\""};
            }
            settings.banners = std::string(value);
        } else if (option == "--allow-ip") {
            settings.allowList.ips.emplace_back(value);
        } else if (option == "--allow-uid") {
            settings.allowList.uids.push_back(numberOf(option, value));
        } else if (option == "--maintenance") {
            // "live" alone gives an empty notice, since substr up to npos takes the whole text as
            // the environment, and "live=" gives the same. The first "=" divides, so a notice
            // address may hold more of them in its query.
            const auto equals = value.find('=');
            if (value.empty() || equals == 0) {
                throw UsageError{"--maintenance needs ENV or ENV=NOTICE_URL"};
            }
            const std::string_view notice =
                equals == std::string_view::npos ? std::string_view() : value.substr(equals + 1);
            settings.maintenance.emplace_back(value.substr(0, equals), notice);
        } else if (option == "--no-last-modified") {
            settings.withoutLastModified.emplace_back(value);
        } else if (option == "--tree") {
            settings.trees.push_back(splitPair(option, value, true));
        } else if (option == "--patch-info") {
            // The first "=" ends the environment, so the list addresses may contain "=". The split
            // is done here and not by splitPair() so that the message can show the whole expected
            // form.
            const auto equals = value.find('=');
            if (equals == std::string_view::npos || equals == 0) {
                throw UsageError{"--patch-info needs "
                                 "ENV=LAUNCHER_LIST_URL,LAUNCHER_VERSION,CLIENT_LIST_URL,CLIENT_VERSION"};
            }
            PatchInfoFlag flag{std::string(value.substr(0, equals)), {}};
            std::string_view rest = value.substr(equals + 1);
            // Cuts off one field per round and also keeps the last one, which has no comma after
            // it. "qa=,,@c,1.0.1" gives two empty fields, "@c" and "1.0.1": no launcher entry, and
            // a client entry with the generated list of the tree c.
            while (true) {
                const auto comma = rest.find(',');
                flag.fields.emplace_back(rest.substr(0, comma));
                if (comma == std::string_view::npos) {
                    break;
                }
                rest.remove_prefix(comma + 1);
            }
            // A comma inside an address makes a fifth field and is refused here, as are too few
            // fields.
            if (flag.fields.size() != 4) {
                throw UsageError{"--patch-info needs four comma-separated fields after ENV="};
            }
            settings.patchInfo.push_back(std::move(flag));
        } else if (option == "--status") {
            // The last "=" divides, because the path may hold one and the code cannot.
            // "/files/t/a.pak=503x2" becomes the path, the code 503 and a count of 2.
            auto [path, code] = splitPair(option, value, false);
            const auto [status, times] = countedNumberOf(option, code);
            // Tested while still a long long, so that a huge number is refused and not cut down to
            // an int that happens to lie in the range.
            if (status < 100 || status > 599) {
                throw UsageError{"--status needs a code from 100 to 599"};
            }
            settings.statuses.emplace_back(std::move(path), static_cast<int>(status), times);
        } else if (option == "--slow") {
            settings.bytesPerSecond = static_cast<std::size_t>(numberOf(option, value));
        } else if (option == "--round-trip") {
            settings.roundTripMs = numberOf(option, value);
        } else if (option == "--drop") {
            auto [path, bytes] = splitPair(option, value, false);
            // A limit of 0 is accepted, unlike the lengths of --oversize, which start at 1.
            const auto [limit, times] = countedNumberOf(option, bytes);
            settings.drops.emplace_back(std::move(path), static_cast<std::size_t>(limit), times);
        } else if (option == "--no-range") {
            settings.withoutRanges.emplace_back(value);
        } else if (option == "--list-signature") {
            // Maps the words of the usage text to the enum values. An unknown word is an error, so
            // a typing mistake does not quietly leave the lists with a good signature.
            if (value == "good") {
                settings.listSignature = velk::sim::ListSignature::good;
            } else if (value == "none") {
                settings.listSignature = velk::sim::ListSignature::missing;
            } else if (value == "bad") {
                settings.listSignature = velk::sim::ListSignature::bad;
            } else if (value == "other-studio") {
                settings.listSignature = velk::sim::ListSignature::otherStudio;
            } else if (value == "rotated") {
                settings.listSignature = velk::sim::ListSignature::rotated;
            } else if (value == "rotated-other-studio") {
                settings.listSignature = velk::sim::ListSignature::rotatedByOtherStudio;
            } else {
                throw UsageError{"--list-signature takes good, none, bad, other-studio, rotated or "
                                 "rotated-other-studio"};
            }
        } else if (option == "--list-release") {
            // "client-1.0.1=5,2027-01-31T00:00:00Z" splits at the first "=" into the tree
            // client-1.0.1 and the rest, and at the comma into the sequence 5 and the expiry.
            auto [tree, release] = splitPair(option, value, true);
            const auto comma = release.find(',');
            std::optional<std::time_t> expires;
            if (comma != std::string::npos) {
                expires = velk::sim::parseIsoUtc(std::string_view(release).substr(comma + 1));
                if (!expires) {
                    throw UsageError{"--list-release needs an expiry such as 2027-01-31T00:00:00Z, got \"" +
                                     release.substr(comma + 1) + "\""};
                }
            }
            // Without a comma the position is npos, and substr hands the whole text to numberOf()
            // as the sequence.
            settings.listReleases.emplace_back(std::move(tree), numberOf(option, release.substr(0, comma)),
                                               expires);
        } else if (option == "--gzip") {
            settings.gzipPaths.emplace_back(value);
        } else if (option == "--endless") {
            // The empty length is what tells an endless body from the fixed length that --oversize
            // puts into the same list.
            settings.oversize.emplace_back(value, std::nullopt);
        } else if (option == "--oversize") {
            auto [path, length] = splitPair(option, value, false);
            const long long claimed = numberOf(option, length);
            if (claimed < 1) {
                throw UsageError{"--oversize needs a length of at least one byte"};
            }
            settings.oversize.emplace_back(std::move(path), static_cast<std::uint64_t>(claimed));
        } else {
            throw UsageError{"unknown option: " + std::string(option)};
        }
    }
    // True when exactly one of the two is given, so --game alone is refused as well. main() can
    // therefore read the game path without a test once it sees makeClients.
    if (settings.makeClients.has_value() != settings.game.has_value()) {
        throw UsageError{"--make-clients DIR and --game PATH go together"};
    }
    return settings;
}

// The client versions to serve, in the order they are added: the last one is announced.
std::vector<std::pair<std::string, std::string>> clientVersionsToServe(const Settings& settings)
{
    // Puts the demo clients first and the --client-version entries after them, whatever their
    // order on the command line. main() adds them in this order, so with --demo-clients and
    // "--client-version 2.0=/c" the order is 1.0.1, 1.0.0, 2.0, and 2.0 is announced.
    std::vector<std::pair<std::string, std::string>> versions;
    if (settings.demoClients) {
        const std::filesystem::path folder = *settings.demoClients;
        // The update first, so that the first version is the one announced.
        for (auto version = velk::sim::kDemoClientVersions.rbegin();
             version != velk::sim::kDemoClientVersions.rend(); ++version) {
            versions.emplace_back(*version, (folder / *version).string());
        }
    }
    versions.insert(versions.end(), settings.clientVersions.begin(), settings.clientVersions.end());
    for (const auto& [version, folder] : versions) {
        std::error_code error;
        // The form with an error code returns false for a folder that cannot be looked up and does
        // not throw, so that case also ends as a UsageError with a readable message. It happens
        // before the services start.
        if (!std::filesystem::is_directory(folder, error)) {
            throw UsageError{"the client " + version + " has no folder " + folder +
                             (settings.demoClients
                                  ? " (write the demo clients with --make-clients DIR --game PATH)"
                                  : "")};
        }
    }
    return versions;
}

// Asks the program running on the port to announce another client version.
int announceClient(int port, const std::string& version)
{
    // Talks to another running process and starts no services of its own. The limits of 5 seconds
    // to connect and 10 to read keep the command from hanging on a port that takes the connection
    // but does not answer.
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(10, 0);
    // Names no environment in the query, which is how the announcement comes to apply to all of
    // them.
    const auto result = client.Post("/control/client?version=" + version, "", "text/plain");
    // An empty result means that no HTTP answer came at all. An answer with an error status gets
    // past this test, and its text is shown below.
    if (!result) {
        std::cerr << "velk-services-sim: no local game services answer on 127.0.0.1:" << port << "\n";
        return 1;
    }
    (result->status == 200 ? std::cout : std::cerr)
        << result->body << (result->body.ends_with('\n') ? "" : "\n");
    // Follows the same test as the choice of stream above: the text of a 200 goes to standard
    // output with exit status 0, any other to standard error with 1, so a script can go by either.
    return result->status == 200 ? 0 : 1;
}

// Builds one half of a PatchInfo from two fields of --patch-info. Only a pair that is empty on
// both sides is left out; with just an address or just a version, the entry is made with the other
// part empty.
std::optional<PatchEntry> entryOf(const Services& services, const std::string& list,
                                  const std::string& version)
{
    if (list.empty() && version.empty()) {
        return std::nullopt;
    }
    // "@c" becomes the address of the generated list of the tree c; anything else is passed on
    // unchanged as an address. The mark is cut off before the tree is looked up.
    const bool tree = list.starts_with("@");
    return PatchEntry{tree ? services.patchListUrl(list.substr(1)) : list, version};
}

// Reads accounts, trees and addresses back from the services, so main() calls it after all
// settings are in. The two tree lists pair a version label with the tree name that the services
// returned for it.
void printAddresses(Services& services, const Settings& settings,
                    const std::vector<std::pair<std::string, std::string>>& launcherTrees,
                    const std::vector<std::pair<std::string, std::string>>& clientTrees)
{
    std::cout << "Local game services on " << services.baseUrl() << "\n";
    for (const char* environment : {"live", "liveqa", "qa", "dev"}) {
        std::cout << "  authentication API " << environment << ": " << services.authUrl(environment) << "\n";
    }
    for (const char* environment : {"live", "liveqa", "qa", "dev"}) {
        std::cout << "  web-login pages " << environment << ": " << services.webLoginUrl(environment)
                  << "/launcher?type=google|metamask|searchAccount|signup\n";
    }
    std::cout << "  content host: " << services.contentUrl() << "\n";
    std::cout << "  maintenance state file: " << services.maintenanceFileUrl() << "\n";
    std::cout << "  allow-list file: " << services.allowListFileUrl() << "\n";
    std::cout << "  banner pictures: " << services.bannerImageUrl("") << " (maintenance "
              << services.bannerImageUrl("banner_inspect.png") << ", side "
              << services.bannerImageUrl("/bannerSideRight.png") << ")\n";
    std::cout << "  chain API live: " << services.chainUrl("live") << ", test: " << services.chainUrl("test")
              << "\n";
    // Login IDs only: the passwords stay out of the output.
    std::cout << "  accounts:";
    const char* separator = " ";
    // Asks the services and not the settings, as the built-in accounts are listed too and main()
    // has moved the users out of the settings by now.
    for (const User& user : services.users()) {
        std::cout << separator << user.id << " (uid " << user.uid << ")";
        separator = ", ";
    }
    std::cout << "\n";
    for (const auto& [version, tree] : launcherTrees) {
        std::cout << "  launcher " << version << ": " << services.treeUrl(tree) << " (patch list "
                  << services.patchListUrl(tree) << ")\n";
    }
    for (const auto& [version, tree] : clientTrees) {
        std::cout << "  client " << version << ": " << services.treeUrl(tree) << " (patch list "
                  << services.patchListUrl(tree) << ")\n";
    }
    if (!clientTrees.empty()) {
        // The last entry is the announced one because main() fills this list in the order of
        // clientVersionsToServe(). Sorting it on the way would print the wrong version.
        const std::string& announced = clientTrees.back().first;
        // Prints the port of the services and not the one from the settings, which is still 0 when
        // a free port was asked for.
        std::cout << "  client announced: " << announced << "; to announce another one served here:\n"
                  << "    velk-services-sim --port " << services.port() << " --announce-client VERSION\n";
    }
    for (const auto& [name, folder] : settings.trees) {
        std::cout << "  download tree " << name << ": " << services.treeUrl(name) << " (patch list "
                  << services.patchListUrl(name) << ")\n";
    }
    std::cout << "  error reports: " << services.sentryUrl() << " (DSN " << services.sentryDsn("key", "1")
              << ")\n";
    for (const PatchInfoFlag& flag : settings.patchInfo) {
        std::cout << "  patch info " << flag.environment << ": " << services.patchInfoUrl(flag.environment)
                  << "\n";
    }
    // The simulator's keys and tokens guard nothing, so a ready link is worth printing.
    std::cout << "Login link for " << velk::sim::kDefaultUserId
              << " in live: " << services.issueLoginLink("live", velk::sim::kDefaultUserId) << "\n";
    // std::endl flushes, so the whole list reaches a pipe or log file before the program settles
    // down to wait.
    std::cout << "Ctrl+C ends it." << std::endl;
}
} // namespace

int main(int argc, char* argv[])
{
    // Declared ahead of the try block because the rest of main() works on them. When several modes
    // are asked for at once, --help comes before --make-clients, and that before
    // --announce-client; each of them returns before any service exists.
    Settings settings;
    std::vector<std::pair<std::string, std::string>> clientVersions;
    try {
        settings = parse(argc, argv);
        // The client folders are examined only when the program is going to serve. --make-clients
        // may be the very run that creates them, and --announce-client needs no folder on its own
        // side.
        if (!settings.help && !settings.makeClients && !settings.announceClient) {
            clientVersions = clientVersionsToServe(settings);
        }
    } catch (const UsageError& error) {
        std::cerr << "velk-services-sim: " << error.message << "\n\n" << kUsage;
        // 2 stands for a wrong command line, 1 for a run that failed, such as demo clients that
        // could not be written or services that did not start.
        return 2;
    }
    if (settings.help) {
        std::cout << kUsage;
        return 0;
    }
    if (settings.makeClients) {
        try {
            // The game path is set whenever makeClients is, which parse() enforces.
            velk::sim::makeDemoClients(*settings.makeClients, *settings.game);
        } catch (const std::exception& error) {
            std::cerr << "velk-services-sim: " << error.what() << "\n";
            return 1;
        }
        for (const char* version : velk::sim::kDemoClientVersions) {
            std::cout << "client " << version << ": "
                      << (std::filesystem::path(*settings.makeClients) / version).string() << "\n";
        }
        return 0;
    }
    if (settings.announceClient) {
        // The port here is the one of the program already running, from --port or the default.
        return announceClient(settings.port, *settings.announceClient);
    }

    // Blocked before any thread starts, so that every thread inherits the mask and the signals
    // wait for sigwait() below.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    // Done only now, so Ctrl+C still ends the one-off modes in the usual way. From here on a
    // signal that arrives during the set-up is held back and ends the program at sigwait(), after
    // the addresses have been printed.
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    // Each log line is flushed as it is written, so that a person following the output through a
    // pipe sees the requests as they come.
    Services services(
        {.port = settings.port, .log = [](const std::string& line) { std::cout << line << std::endl; }});
    try {
        // An exception from here is printed and gives exit status 1 before any of the settings
        // below are applied.
        services.start();
    } catch (const std::exception& error) {
        std::cerr << "velk-services-sim: " << error.what() << "\n";
        return 1;
    }
    for (const auto& [name, folder] : settings.trees) {
        services.addTree(name, folder);
    }
    // Comes before the launcher and client versions are added, because these replace the matching
    // entry of the patch info. In the other order a --patch-info would overwrite the announced
    // version.
    for (const PatchInfoFlag& flag : settings.patchInfo) {
        // The first two fields make the launcher entry and the last two the client entry. Either
        // may be empty, which leaves it out of the answer.
        services.setPatchInfo(flag.environment, PatchInfo{entryOf(services, flag.fields[0], flag.fields[1]),
                                                          entryOf(services, flag.fields[2], flag.fields[3])});
    }
    std::vector<std::pair<std::string, std::string>> launcherTrees;
    for (const LauncherVersionFlag& flag : settings.launcherVersions) {
        // Pairs the label for the printed list, such as "1.2.3+45", with the tree name that
        // addLauncherVersion() returns.
        launcherTrees.emplace_back(flag.version + "+" + std::to_string(flag.build),
                                   services.addLauncherVersion(flag.version, flag.build, flag.folder));
    }
    std::vector<std::pair<std::string, std::string>> clientTrees;
    // The order matters: the version added last is the one announced, and printAddresses() counts
    // on the same order in clientTrees.
    for (const auto& [version, folder] : clientVersions) {
        clientTrees.emplace_back(version, services.addClientVersion(version, folder));
    }
    // Taken by plain reference so that the accounts can be moved into the services. The entries of
    // settings.users are used up afterwards, and later code has to ask services.users().
    for (User& user : settings.users) {
        services.addUser(std::move(user));
    }
    // After the accounts, so that a login ID names the wallet of an account added by --user.
    for (const auto& [wallet, amount] : settings.balances) {
        // Starts as the text that was given. If it equals the ID of an account, that account's
        // wallet takes its place; if no account matches, the text itself is used as the wallet
        // address.
        std::string address = wallet;
        for (const User& user : services.users()) {
            if (user.id == wallet) {
                address = user.baseWallet;
            }
        }
        services.setBalance(address, amount);
    }
    // Both calls are made even without their options, and then pass on false and an empty list.
    services.setIpAllowed(settings.ipAllowed);
    services.setAllowList(settings.allowList);
    for (const auto& [environment, notice] : settings.maintenance) {
        services.setMaintenance(environment, Maintenance{1, notice});
    }
    // A reference to the switches inside the services: the calls below act on the running program,
    // not on a copy.
    auto& faults = services.faults();
    for (const auto& [path, status, times] : settings.statuses) {
        // An empty count applies the code to each request for the path, a number only to that
        // many.
        faults.setStatus(path, status, times);
    }
    faults.setSlowBodies({.bytesPerSecond = settings.bytesPerSecond});
    // Unlike the slow bodies, the waiting time is set only when asked for.
    if (settings.roundTripMs) {
        faults.setDownloadRoundTrip(std::chrono::milliseconds(*settings.roundTripMs));
    }
    for (const auto& [path, bytes, times] : settings.drops) {
        faults.setDropAfter(path, bytes, times);
    }
    for (const std::string& path : settings.withoutRanges) {
        faults.setIgnoreRange(path, true);
    }
    for (const std::string& path : settings.gzipPaths) {
        faults.setGzipWithoutLength(path, true);
    }
    for (const auto& [path, claimed] : settings.oversize) {
        // The length goes on as it was parsed, and an empty one asks for the endless body.
        faults.setOversizeBody(path, velk::sim::OversizeBody{claimed});
    }
    faults.setAnswerLauncherDateForm(settings.launcherDate304);
    faults.setListsWithoutHashes(settings.listsWithoutHashes);
    faults.setListSignature(settings.listSignature);
    for (const auto& [tree, sequence, expires] : settings.listReleases) {
        faults.setListRelease(
            tree, velk::sim::ListRelease{.sequence = sequence,
                                         .expires = expires.value_or(services.listRelease(tree)->expires)});
    }
    faults.setListsWithoutRelease(settings.listsWithoutRelease);
    for (const std::string& path : settings.withoutLastModified) {
        faults.setWithoutLastModified(path, true);
    }
    // The four optional answers are handed over as they are. One that is empty carries no
    // replacement, so the usual answer stands.
    faults.setLoginAnswer(settings.loginAnswer);
    faults.setWorldLinkCode(settings.worldLinkCode);
    faults.setUserInfoCode(settings.userInfoCode);
    faults.setBalanceBody(settings.balanceBody);
    // The modes work in two ways: missing and result-false switch the answer to a fault, while
    // one-main and no-cards change the content that is sent. With default nothing is set.
    if (settings.banners == "missing") {
        faults.setBannerFault(velk::sim::BannerFault::notFound);
    } else if (settings.banners == "result-false") {
        faults.setBannerFault(velk::sim::BannerFault::resultFalse);
    } else if (settings.banners != "default") {
        // Starts from the default lists and alters one of them, so the other keeps its usual
        // entries: one-main keeps the first carousel banner and all cards.
        velk::sim::Banners banners = services.defaultBanners();
        if (settings.banners == "one-main") {
            banners.main->resize(1);
        } else {
            // Empties the list but keeps it present, so the answer has a card list without cards
            // and not a missing one.
            banners.list->clear();
        }
        services.setBanners(std::move(banners));
    }
    printAddresses(services, settings, launcherTrees, clientTrees);

    int received = 0;
    // Holds the main thread here while the services answer on other threads. Both signals end the
    // program in the same way, so the number stored in received is not looked at.
    sigwait(&endSignals, &received);
    // The two signals are still blocked at this point, so a second Ctrl+C does not cut the
    // stopping short.
    services.stop();
    std::cout << "Stopped." << std::endl;
    return 0;
}
