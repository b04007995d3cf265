import QtQuick
import QtTest
import Tavrine

// The routes of the routing pages, the rule order labels and the state
// line of a geo file. Runs in a time zone of its own (UTC+5, no summer
// time), so the local time of the state line is fixed.
TestCase {
    name: "RoutingJs"

    function test_routes_data() {
        return [
            { tag: "odd name", page: "routingProfile", parts: ["lib", "0", "My/odd:name %"],
              route: "routingProfile:lib/0/My%2Fodd%3Aname%20%25" },
            { tag: "unescaped characters", page: "routingProfile", parts: ["lib", "0", "a-_.!~*'()Z9"],
              route: "routingProfile:lib/0/a-_.!~*'()Z9" },
            { tag: "empty part", page: "routingProfile", parts: ["lib", "", "x"], route: "routingProfile:lib//x" },
            { tag: "cyrillic", page: "routingTags", parts: ["owner", "0", "Я", "direct", "geoip"],
              route: "routingTags:owner/0/%D0%AF/direct/geoip" },
            { tag: "no parts", page: "routingOwner", parts: [], route: "routingOwner:" },
        ];
    }

    function test_routes(data) {
        const route = Routing.route(data.page, data.parts);
        compare(route, data.route);
        compare(Routing.parts(route.substring(route.indexOf(":") + 1)), data.parts);
    }

    function test_parts_data() {
        return [
            { tag: "empty", argument: "", parts: [] },
            { tag: "missing", argument: undefined, parts: [] },
            { tag: "one", argument: "0", parts: ["0"] },
            { tag: "empty middle", argument: "lib//x", parts: ["lib", "", "x"] },
            // Escapes that route() leaves alone still decode.
            { tag: "stricter encoder", argument: "a%28b%29%21", parts: ["a(b)!"] },
        ];
    }

    function test_parts(data) {
        compare(Routing.parts(data.argument), data.parts);
    }

    function test_orderLabel_data() {
        return [
            { tag: "block-proxy-direct", label: "Block → Proxy → Direct" },
            { tag: "block-direct-proxy", label: "Block → Direct → Proxy" },
            { tag: "proxy-direct-block", label: "Proxy → Direct → Block" },
            { tag: "proxy-block-direct", label: "Proxy → Block → Direct" },
            { tag: "direct-proxy-block", label: "Direct → Proxy → Block" },
            { tag: "direct-block-proxy", label: "Direct → Block → Proxy" },
        ];
    }

    function test_orderLabel(data) {
        compare(Routing.orderLabel(data.tag), data.label);
    }

    function test_orderLabel_empty() {
        compare(Routing.orderLabel(""), "");
        compare(Routing.orderLabel(undefined), "");
    }

    function test_pad() {
        const padded = [];
        for (const n of [0, 9, 10, 59])
            padded.push(Routing.pad(n));
        compare(padded, ["00", "09", "10", "59"]);
    }

    // 3 February 2026, 07:05:09 in UTC+5.
    readonly property real morning: Date.UTC(2026, 1, 3, 2, 5, 9) / 1000

    function test_fileState_data() {
        return [
            { tag: "1 MiB", bytes: 1048576, en: "03.02.2026 07:05:09, size: 1.00 MB",
              ru: "03.02.2026 07:05:09, размер: 1.00 Мб" },
            { tag: "empty", bytes: 0, en: "03.02.2026 07:05:09, size: 0.00 MB",
              ru: "03.02.2026 07:05:09, размер: 0.00 Мб" },
            { tag: "geosite", bytes: 16567910, en: "03.02.2026 07:05:09, size: 15.80 MB",
              ru: "03.02.2026 07:05:09, размер: 15.80 Мб" },
        ];
    }

    function test_fileState(data) {
        compare(Routing.fileState(morning, data.bytes, false), data.en);
        compare(Routing.fileState(morning, data.bytes, true), data.ru);
    }

    function test_fileState_lateInTheYear() {
        // 31 December 2026, 23:59:58 local: two-digit fields, four-digit year.
        compare(Routing.fileState(Date.UTC(2026, 11, 31, 18, 59, 58) / 1000, 2097152, false),
                "31.12.2026 23:59:58, size: 2.00 MB");
    }
}
