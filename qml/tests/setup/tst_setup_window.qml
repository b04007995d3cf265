import QtQuick
import QtQuick.Window
import QtTest
import Tavrine

// The installer window against a stand-in installer: its size per mode,
// the texts and buttons of every state, the way out (once, never while the
// work runs, waiting for the launched program at most 60 ticks), the
// compact window's own run, and the cross-fading text.
TestCase {
    id: test
    name: "SetupWindow"
    when: windowShown

    property var win: null

    Component {
        id: windowComponent
        SetupWindow {}
    }

    function reset(mode) {
        Setup.put("silent", mode.silent === true);
        Setup.put("uninstalling", mode.uninstalling === true);
        Setup.put("installedVersion", mode.installedVersion || "");
        Setup.put("notice", "");
        Setup.put("error", "");
        Setup.put("status", "");
        Setup.put("progress", 0);
        Setup.put("state", "welcome");
        Setup.desktopShortcut = true;
        Setup.startMenuShortcut = true;
        Setup.resetSettings = false;
        Setup.removeData = false;
        Setup.appShown = false;
        Setup.calls = [];
        Setup.settings.language = mode.language || "ENGLISH";
    }

    function open(mode) {
        reset(mode || {});
        win = createTemporaryObject(windowComponent, test);
        win.show();
        verify(TestWaits.frame(win.contentItem));
        return win;
    }

    function item(name) {
        return findChild(win.contentItem, name);
    }

    function count(call) {
        return Setup.calls.filter(c => c === call).length;
    }

    // Waits until both lines of the headline show their targets.
    function settled() {
        const title = item("setupTitle");
        const status = item("setupStatus");
        tryVerify(() => title.text === title.target && status.text === status.target && title.opacity === 1
                  && status.opacity === 1, 3000);
    }

    function test_size_data() {
        return [
            {tag: "install", mode: {}, height: 560, heroMiddle: 257},
            {tag: "update", mode: {installedVersion: "2.7.20"}, height: 560, heroMiddle: 257},
            {tag: "removal", mode: {uninstalling: true}, height: 410, heroMiddle: 182},
            {tag: "compact", mode: {silent: true}, height: 300, heroMiddle: 124},
            {tag: "compact removal", mode: {silent: true, uninstalling: true}, height: 300, heroMiddle: 124},
        ];
    }

    function test_size(data) {
        open(data.mode);
        compare(win.width, 600);
        compare(win.height, data.height);
        compare(win.minimumHeight, data.height);
        compare(win.maximumHeight, data.height);
        compare(win.minimumWidth, 600);
        compare(win.maximumWidth, 600);
        compare(win.heroMiddle, data.heroMiddle);
        compare(win.heroY, 124);
        verify(win.flags & Qt.FramelessWindowHint);
    }

    function test_states_data() {
        const install = {};
        const update = {installedVersion: "2.7.20"};
        const removal = {uninstalling: true, installedVersion: "2.7.20"};
        const longError = "Can't write /home/user/" + "a-folder-with-a-rather-long-name/".repeat(12)
                          + "Tavrine.AppImage";
        return [
            {tag: "install welcome", mode: install, state: "welcome", title: "Tavrine", status: "Version 2.7.21",
             secondary: "Cancel", primary: "Install", icon: "Download"},
            {tag: "update welcome", mode: update, state: "welcome", title: "Tavrine",
             status: "Update 2.7.20  →  2.7.21", secondary: "Cancel", primary: "Update", icon: "Download"},
            {tag: "removal welcome", mode: removal, state: "welcome", title: "Remove Tavrine?",
             status: "Version 2.7.20", secondary: "Cancel", primary: "Remove", icon: "Trash"},
            {tag: "removal welcome, nothing installed", mode: {uninstalling: true}, state: "welcome",
             title: "Remove Tavrine?", status: "Version 2.7.21", secondary: "Cancel", primary: "Remove", icon: "Trash"},
            {tag: "install installing", mode: install, state: "installing", title: "Installing Tavrine",
             status: "Copying files…", secondary: "", primary: "", icon: ""},
            {tag: "update installing", mode: update, state: "installing", title: "Updating Tavrine",
             status: "Copying files…", secondary: "", primary: "", icon: ""},
            {tag: "removal installing", mode: removal, state: "installing", title: "Removing Tavrine",
             status: "Copying files…", secondary: "", primary: "", icon: ""},
            {tag: "install done", mode: install, state: "done", title: "Tavrine is installed",
             status: "Version 2.7.21", secondary: "Close", primary: "Launch Tavrine", icon: "Power"},
            {tag: "install done with a notice", mode: install, state: "done", notice: "The TUN service isn't installed.",
             title: "Tavrine is installed", status: "The TUN service isn't installed.", secondary: "Close",
             primary: "Launch Tavrine", icon: "Power"},
            {tag: "update done", mode: update, state: "done", title: "Tavrine is updated", status: "Version 2.7.21",
             secondary: "Close", primary: "Launch Tavrine", icon: "Power"},
            {tag: "removal done", mode: removal, state: "done", title: "Tavrine is removed", status: "See you",
             secondary: "", primary: "Done", icon: "Check"},
            {tag: "removal done, service left", mode: removal, state: "done", notice: "The Tavrine service is still installed",
             title: "Tavrine is removed", status: "The Tavrine service is still installed", secondary: "",
             primary: "Done", icon: "Check"},
            {tag: "install failed", mode: install, state: "failed", error: "Can't write /x", title: "Something went wrong",
             status: "Can't write /x", secondary: "Close", primary: "Try again", icon: "Refresh"},
            {tag: "install failed with an error too long for three lines", mode: install, state: "failed",
             error: longError, title: "Something went wrong", status: longError, lines: 3,
             secondary: "Close", primary: "Try again", icon: "Refresh"},
            {tag: "removal failed, in Russian", mode: {uninstalling: true, language: "RUSSIAN"}, state: "failed",
             error: "Не все файлы удалось удалить: /x", title: "Не получилось",
             status: "Не все файлы удалось удалить: /x", secondary: "Закрыть", primary: "Повторить", icon: "Refresh"},
            {tag: "update welcome, in Russian", mode: {installedVersion: "?", language: "RUSSIAN"}, state: "welcome",
             title: "Tavrine", status: "Обновление ?  →  2.7.21", secondary: "Отмена", primary: "Обновить",
             icon: "Download"},
        ];
    }

    function test_states(data) {
        open(data.mode);
        if (data.state !== "welcome") {
            Setup.enter("installing", 0.3, "Copying files…");
            if (data.state !== "installing") {
                Setup.put("notice", data.notice || "");
                Setup.put("error", data.error || "");
                Setup.enter(data.state, data.state === "done" ? 1 : 0.4, data.state === "done" ? "Done" : "");
            }
        }
        settled();
        compare(item("setupTitle").text, data.title);
        compare(item("setupStatus").text, data.status);
        // A long text keeps to its lines and ends in an ellipsis.
        compare(item("setupStatus").lineCount, data.lines || 1);
        compare(item("setupStatus").truncated, data.lines !== undefined);
        const buttons = item("buttons");
        const secondary = item("secondaryButton");
        const primary = item("primaryButton");
        if (data.primary === "") {
            tryCompare(buttons, "visible", false);
            return;
        }
        tryCompare(buttons, "opacity", 1, 3000);
        compare(primary.text, data.primary);
        compare(primary.icon, data.icon);
        compare(secondary.visible, data.secondary !== "");
        if (data.secondary !== "")
            compare(secondary.text, data.secondary);
        compare(item("setupStatus").color, data.state === "failed" ? Theme.error : Theme.inkMuted);
        // At the right end to begin with, in the middle afterwards.
        const row = primary.parent;
        const rightEnd = buttons.width - row.width;
        tryVerify(() => Math.abs(row.x - (data.state === "welcome" ? rightEnd : rightEnd / 2)) < 0.5, 2000);
    }

    function test_options_write_the_installer_and_show_only_in_their_window() {
        open({});
        const options = item("options");
        tryCompare(options, "opacity", 1, 3000);
        verify(!item("removalOptions").visible);
        const rows = [];
        for (let i = 0; i < options.rows.length; ++i) {
            if (options.rows[i].toggled !== undefined)
                rows.push(options.rows[i]);
        }
        compare(rows.map(r => r.title), ["Desktop shortcut", "Application menu entry", "Reset settings"]);
        compare(rows[2].subtitle, "Subscriptions and servers stay");
        mouseClick(rows[0]);
        compare(Setup.desktopShortcut, false);
        mouseClick(rows[2]);
        compare(Setup.resetSettings, true);

        open({uninstalling: true});
        tryCompare(item("removalOptions"), "opacity", 1, 3000);
        verify(!item("options").visible);
        const removal = item("removalOptions").rows[0];
        compare(removal.title, "Also remove subscriptions, servers and settings");
        mouseClick(removal);
        compare(Setup.removeData, true);
    }

    function test_compact_window_runs_by_itself_and_shows_only_the_headline() {
        open({silent: true, installedVersion: "2.7.20"});
        verify(!item("options").visible);
        verify(!item("buttons").visible);
        compare(count("install"), 0);
        tryVerify(() => count("install") === 1, 1000, "the run starts by itself");
        Setup.enter("installing", 0.1, "Closing Tavrine…");
        const doneAt = Date.now();
        Setup.enter("done", 1, "Done");
        tryVerify(() => count("launch") === 1, 3000);
        // Qt Quick's timers run on the animation clock, which on a busy
        // machine can trail the wall clock by several slow frames when the
        // timer starts, so the launch may come that much early: the bound
        // only shows that it waits instead of following "done" at once.
        const waited = Date.now() - doneAt;
        verify(waited >= 550, "the launch waits after done, not " + waited + " ms");
        Setup.appShown = true;
        tryVerify(() => count("quit") === 1, 2000);
        compare(win.heroY, 124, "the compact hero stays in place");
    }

    function test_close_is_refused_while_installing_and_leaves_once_otherwise() {
        open({});
        Setup.enter("installing", 0, "Getting ready…");
        win.close();
        mouseClick(item("closeButton"));
        tryCompare(item("closeButton"), "opacity", 0.3, 1000);
        wait(TestWaits.scaled(500));
        verify(!win.leaving);
        compare(count("quit"), 0);

        Setup.enter("failed", 0.4, "");
        tryCompare(item("closeButton"), "opacity", 1, 1000);
        win.close();
        win.close();
        win.leave(false);
        verify(win.leaving);
        tryVerify(() => count("quit") === 1, 2000);
        wait(TestWaits.scaled(400));
        compare(count("quit"), 1, "one way out");
        compare(count("launch"), 0);
    }

    function test_buttons_take_no_clicks_once_the_work_starts() {
        open({});
        tryCompare(item("buttons"), "opacity", 1, 3000);
        const secondary = item("secondaryButton");
        mouseClick(item("primaryButton"));
        compare(count("install"), 1);
        Setup.enter("installing", 0, "Getting ready…");
        // Still fading out: a click on Cancel must not leave.
        verify(item("buttons").opacity > 0);
        mouseClick(secondary);
        wait(TestWaits.scaled(400));
        verify(!win.leaving);
        compare(count("quit"), 0);
    }

    function test_a_launch_waits_at_most_sixty_ticks_for_the_program() {
        open({});
        Setup.enter("installing", 0.5, "Copying files…");
        Setup.enter("done", 1, "Done");
        tryCompare(item("buttons"), "opacity", 1, 3000);
        mouseClick(item("primaryButton"));
        compare(count("launch"), 1);
        tryVerify(() => count("quit") === 1, 9000);
        compare(count("appWindowShown"), 60);
    }

    function test_done_after_a_removal_leaves_without_launching() {
        open({uninstalling: true});
        Setup.enter("installing", 0.5, "Removing files…");
        Setup.enter("done", 1, "Done");
        tryCompare(item("buttons"), "opacity", 1, 3000);
        mouseClick(item("primaryButton"));
        tryVerify(() => count("quit") === 1, 2000);
        compare(count("launch"), 0);
        compare(count("appWindowShown"), 0);
    }

    function test_the_hero_moves_to_the_middle_while_working() {
        open({});
        Setup.enter("installing", 0, "Getting ready…");
        tryCompare(win, "heroY", 257, 2000);
        compare(item("headline").y, 257 + 84);
        Setup.enter("failed", 0.4, "");
        Setup.enter("installing", 0, "Getting ready…");
        compare(win.heroY, 257, "a new try starts where the last one ended");
    }

    function test_percentage_shows_only_while_working() {
        open({});
        const percent = item("setupPercent");
        compare(percent.width, 0);
        Setup.enter("installing", 0.5, "Copying files…");
        tryCompare(percent, "text", "50%", 3000);
        verify(percent.width > 0);
        Setup.enter("done", 1, "Done");
        compare(percent.width, 0, "gone at once");
    }

    function test_fade_text_ends_a_burst_on_its_last_text() {
        open({});
        const status = item("setupStatus");
        settled();
        const shown = [];
        const record = () => shown.push(status.text);
        status.textChanged.connect(record);
        Setup.enter("installing", 0.03, "Closing Tavrine…");
        Setup.put("progress", 0.05);
        Setup.put("status", "Copying files…");
        Setup.progressChanged();
        Setup.put("status", "Making shortcuts…");
        Setup.progressChanged();
        settled();
        status.textChanged.disconnect(record);
        compare(shown, ["Making shortcuts…"], "one fade-out, then the last text");
    }
}
