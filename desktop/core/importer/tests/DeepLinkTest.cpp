/*
 * Runs literal links through DeepLink::parse and checks both what it returns and when it returns
 * nothing. The first test compares the kind, the payload and the two flags of each parsed link
 * with a table row. The second lists near misses that must yield no result. Neither test keeps
 * state, so a row can be added to either table on its own.
 */
#include "importer/DeepLink.h"
#include "TestPrinters.h"

#include <gtest/gtest.h>

using namespace tavrine;

namespace {

TEST(DeepLink, Kinds)
{
    // The last three members have defaults, so a row that names only a kind still asserts an empty
    // payload, activate false and showUi true. The open_without_ui row relies on this: it expects
    // showUi to stay true, unlike the other "_without_ui" rows.
    const struct {
        const char *link;
        DeepLink::Kind kind;
        const char *payload = "";
        bool activate = false;
        bool showUi = true;
    } cases[] = {
        {"tavrine://connect", DeepLink::Connect},
        {"  TAVRINE://CONNECT/  ", DeepLink::Connect},
        {"tavrine://connect?from=tray", DeepLink::Connect},
        {"tavrine://connect_without_ui", DeepLink::Connect, "", false, false},
        {"happ://Disconnect_Without_UI/", DeepLink::Disconnect, "", false, false},
        {"tavrine://toggle_without_ui", DeepLink::Toggle, "", false, false},
        {"tavrine://close_without_ui", DeepLink::Close, "", false, false},
        {"tavrine://open_without_ui", DeepLink::Open},
        {"happ://scan", DeepLink::Scan},
        {"tavrine://add/https://sub.example/x?a=1#frag", DeepLink::Add, "https://sub.example/x?a=1#frag"},
        {"tavrine://add/https%3A%2F%2Fsub.example%2Fx%3Fa%3D1+b", DeepLink::Add, "https://sub.example/x?a=1+b"},
        {"happ://add/vless%3a%2f%2fid%40h%3A443", DeepLink::Add, "vless://id@h:443"},
        {"tavrine://routing/off", DeepLink::RoutingOff},
        {"tavrine://routing/OFF/anything/else", DeepLink::RoutingOff},
        {"happ://routing/add/eyJ9", DeepLink::RoutingAdd, "eyJ9"},
        {"tavrine://routing/onadd/eyJ9", DeepLink::RoutingAdd, "eyJ9", true},
        {"happ://crypt5/AbCdEf%3A", DeepLink::Encrypted},
        {"happ://CRYPT", DeepLink::Encrypted},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        const auto link = DeepLink::parse(QString::fromUtf8(c.link));
        // ASSERT, not EXPECT: the lines below dereference the result, so a link that fails to
        // parse ends the test here.
        ASSERT_TRUE(link);
        EXPECT_EQ(link->kind, c.kind);
        EXPECT_EQ(link->payload, QString::fromUtf8(c.payload));
        EXPECT_EQ(link->activate, c.activate);
        EXPECT_EQ(link->showUi, c.showUi);
    }
}

TEST(DeepLink, NoResult)
{
    // A payload of nothing but spaces counts as missing, and "tavrine:connect" fails for want of
    // the two slashes.
    const char *links[] = {
        "tavrine://add/",
        "tavrine://add/   ",
        "tavrine://add",
        "tavrine://routing",
        "tavrine://routing/add/",
        "tavrine://routing/onadd/  ",
        "tavrine://routing/replace/eyJ9",
        "happ://decrypt",
        "happ://something",
        "vless://connect",
        "tavrine:connect",
        "",
    };
    for (const char *link : links) {
        SCOPED_TRACE(link);
        EXPECT_FALSE(DeepLink::parse(QString::fromUtf8(link)));
    }
}

} // namespace
