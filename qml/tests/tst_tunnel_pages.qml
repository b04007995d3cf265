import QtQuick
import QtTest
import Tavrine

// What the tunnel pages show for each state of the settings they read:
// the per-app availability hint, the HTTP inbound locked on in the system
// proxy modes, the TUN provider's note, launch at login outside an
// installed program, masked secrets and the TUN template's answers.
TestCase {
    id: test
    name: "TunnelPages"
    when: windowShown
    width: 900
    height: 760
    visible: true

    Component { id: perAppPage; PerAppSettings { width: test.width; height: test.height } }
    Component { id: inboundsPage; InboundsSettings { width: test.width; height: test.height } }
    Component { id: advancedPage; AdvancedSettings { width: test.width; height: test.height } }

    function init() {
        App.settings.language = "ENGLISH";
        App.settings.desktop_tunnel_mode = "TUN";
        App.settings.desktop_tun_provider = "ENGINE";
        App.settings.desktop_tun_custom = "";
        App.settings.per_app_mode = "OFF";
        App.put("isPackaged", true);
        App.tunProblemAnswer = "";
        App.consumeMessage();
        App.clearCalls();
    }

    function open(component) {
        const page = createTemporaryObject(component, test);
        verify(page);
        verify(TestWaits.frame(page));
        return page;
    }

    function items(root, accept, out) {
        out = out || [];
        if (!root)
            return out;
        if (accept(root))
            out.push(root);
        const kids = root.children || [];
        for (let i = 0; i < kids.length; ++i)
            items(kids[i], accept, out);
        return out;
    }

    function byName(root, name) {
        const found = items(root, (i) => i.objectName === name);
        verify(found.length > 0, name);
        return found[0];
    }

    // Shown: the item and everything above it is visible and not folded.
    function shown(item) {
        for (let i = item; i; i = i.parent) {
            if (!i.visible || i.height === 0)
                return false;
        }
        return true;
    }

    function dialogOf(page, name) {
        const search = (object) => {
            if (!object)
                return null;
            if (object.objectName === name)
                return object;
            const list = object.data || [];
            for (let i = 0; i < list.length; ++i) {
                const found = search(list[i]);
                if (found)
                    return found;
            }
            return null;
        };
        const found = search(page);
        verify(found, name);
        return found;
    }

    function test_perAppHint_data() {
        const provider = "Unavailable with the chosen TUN provider: tun2proxy has no per-program rules. Choose "
                         + Theme.engineTun + " or Sing-box in Advanced settings → TUN.";
        const custom = "Unavailable with a custom TUN configuration: it sets the per-program rules itself.";
        return [
            { tag: "TUN, tun2proxy", mode: "TUN", provider: "TUN2PROXY", custom: "", hint: provider },
            { tag: "MIXED, tun2proxy", mode: "MIXED", provider: "TUN2PROXY", custom: "", hint: provider },
            { tag: "TUN, sing-box custom", mode: "TUN", provider: "SINGBOX", custom: "{\"inbounds\":[]}", hint: custom },
            { tag: "TUN, sing-box blank custom", mode: "TUN", provider: "SINGBOX", custom: " \n ", hint: "" },
            { tag: "TUN, engine", mode: "TUN", provider: "ENGINE", custom: "", hint: "" },
            { tag: "system proxy, tun2proxy", mode: "SYSTEM_PROXY", provider: "TUN2PROXY", custom: "", hint: "" },
            { tag: "proxy only, custom", mode: "PROXY_ONLY", provider: "SINGBOX", custom: "{}", hint: "" }
        ];
    }

    function test_perAppHint(data) {
        const page = open(perAppPage);
        const hint = byName(page, "limitHint");
        verify(!hint.visible);
        // The hint follows the three settings while the page is shown.
        App.settings.desktop_tunnel_mode = data.mode;
        App.settings.desktop_tun_provider = data.provider;
        App.settings.desktop_tun_custom = data.custom;
        tryCompare(hint, "visible", data.hint !== "");
        if (data.hint !== "")
            compare(hint.text, data.hint);
    }

    function test_httpInbound_data() {
        return [
            { tag: "system proxy", mode: "SYSTEM_PROXY", local: false, on: true, locked: true,
              hint: "While the system proxy is on, the HTTP inbound stays on without authorization." },
            { tag: "mixed", mode: "MIXED", local: false, on: true, locked: true,
              hint: "While the system proxy is on, the HTTP inbound stays on without authorization." },
            { tag: "TUN, off", mode: "TUN", local: false, on: false, locked: false, hint: "" },
            { tag: "proxy only, off", mode: "PROXY_ONLY", local: false, on: false, locked: false, hint: "" },
            { tag: "proxy only, on", mode: "PROXY_ONLY", local: true, on: true, locked: false,
              hint: "Authorization isn't applied, so the inbounds are left as they are." }
        ];
    }

    function test_httpInbound(data) {
        App.settings.desktop_tunnel_mode = data.mode;
        App.settings.local_http = data.local;
        App.settings.http_auth = data.locked ? "MANUAL" : "DISABLED";
        const page = open(inboundsPage);
        const toggle = byName(page, "httpSwitch");
        compare(toggle.checked, data.on);
        compare(toggle.enabled, !data.locked);
        tryCompare(byName(page, "httpPortRow"), "visible", data.on);
        const auth = byName(page, "httpAuth");
        compare(byName(auth, "authModeRow").enabled, !data.locked);
        // A typed account never shows while the system proxy keeps HTTP open.
        if (data.locked)
            verify(!shown(byName(auth, "userRow")));
        const hint = byName(page, "httpHint");
        compare(hint.visible, data.hint !== "");
        if (data.hint !== "")
            compare(hint.text, data.hint);
        // A click on the locked switch writes nothing.
        mouseClick(toggle);
        compare(App.settings.local_http, data.locked ? data.local : !data.local);
    }

    function test_secretsMasked() {
        App.settings.socks_auth = "AUTO";
        App.settings.auto_proxy_user = "tavrine_abcdef";
        App.settings.auto_proxy_password = "Pw3456789abcdefghjkm";
        const page = open(inboundsPage);
        const auth = byName(page, "socksAuth");
        const user = byName(auth, "userRow");
        const password = byName(auth, "passwordRow");
        tryVerify(() => shown(password));
        compare(user.value, "tavrine_abcdef");
        compare(user.field.input.echoMode, TextInput.Normal);
        compare(password.value, "Pw3456789abcdefghjkm");
        compare(password.field.input.echoMode, TextInput.Password);
        verify(!byName(user, "revealButton").visible);
        // Copying takes the secret while it stays masked.
        const copy = byName(password, "copyButton");
        mouseClick(copy);
        compare(App.calls, ["copyText|Pw3456789abcdefghjkm"]);
        compare(copy.icon, "Check");
        compare(password.field.input.echoMode, TextInput.Password);
        tryCompare(copy, "icon", "Copy", 3000);
        mouseClick(byName(password, "revealButton"));
        compare(password.field.input.echoMode, TextInput.Normal);
        mouseClick(byName(password, "revealButton"));
        compare(password.field.input.echoMode, TextInput.Password);
    }

    function test_portsNeverEqual() {
        App.settings.local_socks_port = 10808;
        App.settings.local_http_port = 10809;
        App.settings.local_http = false;
        const page = open(inboundsPage);
        const up = items(byName(page, "socksPortRow"), (i) => i.icon === "ChevronUp" && i.step !== undefined)[0];
        mouseClick(up);
        compare(App.settings.local_socks_port, 10808);
        compare(App.message, "SOCKS5 and HTTP need different ports");
    }

    function test_providerNote_data() {
        return [
            { tag: "tun2proxy, per-app on", provider: "TUN2PROXY", perApp: "ON",
              subtitle: "Per-app proxy doesn't work with tun2proxy" },
            { tag: "tun2proxy, per-app bypass", provider: "TUN2PROXY", perApp: "BYPASS",
              subtitle: "Per-app proxy doesn't work with tun2proxy" },
            { tag: "tun2proxy, per-app off", provider: "TUN2PROXY", perApp: "OFF", subtitle: "" },
            { tag: "sing-box, per-app on", provider: "SINGBOX", perApp: "ON", subtitle: "" }
        ];
    }

    function test_providerNote(data) {
        App.settings.desktop_tun_provider = data.provider;
        App.settings.per_app_mode = data.perApp;
        const page = open(advancedPage);
        compare(byName(page, "providerRow").subtitle, data.subtitle);
        compare(shown(byName(page, "tunConfigRow")), data.provider === "SINGBOX");
    }

    function test_providerRowsHiddenWithoutTun_data() {
        return [
            { tag: "TUN", mode: "TUN", shown: true },
            { tag: "MIXED", mode: "MIXED", shown: true },
            { tag: "SYSTEM_PROXY", mode: "SYSTEM_PROXY", shown: false },
            { tag: "PROXY_ONLY", mode: "PROXY_ONLY", shown: false }
        ];
    }

    function test_providerRowsHiddenWithoutTun(data) {
        App.settings.desktop_tunnel_mode = data.mode;
        App.settings.desktop_tun_provider = "SINGBOX";
        App.settings.desktop_tun_dns = true;
        const page = open(advancedPage);
        for (const name of ["providerRow", "tunConfigRow", "tunDnsRow"])
            compare(shown(byName(page, name)), data.shown, name);
        verify(shown(byName(page, "excludedRow")));
    }

    function test_launchAtLogin_data() {
        return [
            { tag: "not installed", packaged: false },
            { tag: "installed", packaged: true }
        ];
    }

    function test_launchAtLogin(data) {
        App.settings.autostart = false;
        App.put("isPackaged", data.packaged);
        const page = open(advancedPage);
        const launch = byName(page, "launchRow");
        compare(launch.enabled, data.packaged);
        compare(launch.subtitle, data.packaged ? "" : "Available in the installed app");
        mouseClick(launch);
        compare(App.calls, data.packaged ? ["launchAtLogin|true"] : []);
        compare(launch.checked, data.packaged);
    }

    function test_tunTemplateAnswers() {
        App.settings.desktop_tun_provider = "SINGBOX";
        const page = open(advancedPage);
        const editor = dialogOf(page, "tunEditor");
        page.editTun();
        compare(App.calls, ["requestTunTemplate"]);
        // A failed request says why and opens nothing.
        App.tunTemplateReady("", "core stopped");
        compare(App.message, "core stopped");
        verify(!editor.visible);
        App.tunTemplateReady("{\"inbounds\":[{\"type\":\"tun\"}]}", "");
        tryCompare(editor, "opened", true);
        editor.close();
        tryCompare(editor, "visible", false);
        // A refused text stays out of the setting for six seconds' note.
        App.tunProblemAnswer = "The experimental section isn't supported";
        page.saveTun("{\"experimental\":{}}");
        compare(App.message, "The experimental section isn't supported");
        compare(App.messageMs, 6000);
        compare(App.settings.desktop_tun_custom, "");
        App.tunProblemAnswer = "";
        page.saveTun("  {\"inbounds\":[{\"type\":\"tun\"}]}\n");
        compare(App.settings.desktop_tun_custom, "{\"inbounds\":[{\"type\":\"tun\"}]}");
        // With a stored configuration the editor opens on it, asking nothing.
        App.clearCalls();
        page.editTun();
        tryCompare(editor, "opened", true);
        compare(App.calls, []);
    }
}
